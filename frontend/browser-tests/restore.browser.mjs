// A restart restores the saved tabs in their order and activates the launched repository's tab,
// however the launch folder names it: a relative path, a subfolder, a symlink, a linked worktree.

import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync } from 'node:fs';
import { join, relative } from 'node:path';
import { Repo, tempDir } from './repos.mjs';
import { eventually } from './page-tools.mjs';

const tabNames = (page) => page.locator('[role="tab"] .name').allTextContents().then((t) => t.map((s) => s.trim()));
const activeTab = (page) => page.locator('[role="tab"][aria-selected="true"] .name').textContent().then((s) => s.trim());

export default async function restore(t) {
  const a = Repo.init(join(tempDir(), 'alpha'));
  a.commit('Alpha');
  const b = Repo.init(join(tempDir(), 'beta'));
  b.commit('Beta', { 'sub/dir/file.txt': 'x\n' });
  const linkDir = tempDir('vyn-link-');
  symlinkSync(b.dir, join(linkDir, 'beta-link'));
  const worktree = join(tempDir('vyn-wt-'), 'beta-linked');
  b.git('worktree', 'add', '-q', '-b', 'side', worktree);

  // One session saved with both tabs, the first one active.
  const config = tempDir('vyn-saved-config-');
  const env = { VYN_CONFIG_DIR: config };
  {
    const { server, page } = await t.open(a.dir, env);
    await page.waitForSelector('[data-repo-panel] [role="row"][data-hash]');
    page.once('dialog', (d) => d.accept(b.dir));
    await page.keyboard.press('Control+o');
    await eventually(async () => (await tabNames(page)).length === 2, 'two tabs');
    await page.keyboard.press('Control+1');
    await eventually(async () => {
      const state = await page.evaluate(
        async (token) =>
          (
            await fetch('/invoke', {
              method: 'POST',
              headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
              body: '{"cmd":"get_app_state","args":{}}',
            })
          ).json(),
        server.token,
      );
      return state.ok.session.active === a.dir && state.ok.session.tabs.length === 2;
    }, 'the session saved');
    await server.stop();
  }

  const cases = [
    ['a relative path', relative(process.cwd(), b.dir), 'beta'],
    ['a subfolder', join(b.dir, 'sub', 'dir'), 'beta'],
    ['a symlink', join(linkDir, 'beta-link'), 'beta'],
  ];
  for (const [what, launch, expected] of cases) {
    const { server, page } = await t.open(launch, env);
    await eventually(async () => (await tabNames(page)).length === 2 && (await activeTab(page)) === expected, `${what}: the launched tab active`);
    assert.deepEqual(await tabNames(page), ['alpha', 'beta'], what);
    await page.waitForTimeout(300);
    assert.deepEqual(await tabNames(page), ['alpha', 'beta'], `${what}: still one tab each`);
    await server.stop();
  }

  // A linked worktree of a saved repository: that repository's tab, showing the worktree.
  mkdirSync(join(worktree, 'more'), { recursive: true });
  {
    const { page } = await t.open(worktree, env);
    await eventually(async () => (await tabNames(page)).length >= 2 && (await activeTab(page)) === 'beta', 'a linked worktree: its repository active');
    assert.equal((await tabNames(page))[0], 'alpha');
  }
}
