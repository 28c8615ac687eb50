// What a user does, end to end, on real repositories: create a branch from the context menu,
// check it out by double-clicking its label, commit two of three changed files, merge with a
// conflict and see the banner, abort, reset hard with both confirmations, push to a local bare
// remote and see the rejection hint once the remote has moved, stash and pop, add and remove a
// worktree, read each in the command log, and switch tabs by keyboard.
//
// The page itself never commits and never adds or removes worktrees: those steps send the
// run_op requests from the page's origin, as another client of the same back end would, and the
// page is checked for what follows.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { Repo, tempDir } from './repos.mjs';
import { dangerArmed, eventually, rowOf } from './page-tools.mjs';

export default async function walk(t) {
  const remote = Repo.bare().dir;
  const repo = Repo.init();
  const root = repo.commit('Root commit', { 'a.txt': 'one\n', 'conflict.txt': 'base\n' });
  repo.git('remote', 'add', 'origin', remote);
  repo.git('push', '-q', '-u', 'origin', 'main');

  const { server, page } = await t.open(repo.dir);
  await page.waitForSelector(`[data-repo-panel] [role="row"][data-hash="${root}"]`);

  // A client of the same server: open_repo answers the repository's id and snapshot.
  let seq = 0;
  const invoke = (cmd, args) =>
    page.evaluate(
      async ([cmd, args, token]) =>
        (
          await fetch('/invoke', {
            method: 'POST',
            headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
            body: JSON.stringify({ cmd, args }),
          })
        ).json(),
      [cmd, args, server.token],
    );
  const snapshot = async () => (await invoke('open_repo', { path: repo.dir })).ok;
  const runOp = async (request) => {
    // The request is made for the head on disk: wait until the back end has caught up with it
    // (the refresh after a page's operation can trail the operation's own git commands).
    const disk = repo.git('rev-parse', 'HEAD');
    const s = await eventually(async () => {
      const now = await snapshot();
      return now.head.hash === disk ? now : null;
    }, 'the snapshot at the head on disk');
    const reply = await invoke('run_op', {
      repoId: s.repoId,
      // A commit names the head it was made for; the worktree requests do not.
      request: request.op === 'commit' ? { ...request, expectHead: { branch: s.head.branch, hash: s.head.hash } } : request,
      confirmed: [],
      clientId: 'walk-test',
      clientSeq: ++seq,
    });
    assert.equal(reply.ok?.status, 'done', JSON.stringify({ ...reply, ok: { ...reply.ok, snapshot: undefined } }));
    return reply.ok;
  };
  // Waits until the back end's snapshot has `branch` checked out (a disk check alone can run
  // ahead of the refresh that follows an operation).
  const onBranch = (branch) =>
    eventually(async () => (await snapshot()).head.branch?.replace(/^refs\/heads\//, '') === branch, `${branch} checked out`);
  const grid = page.locator('[data-repo-panel] [role="grid"]');
  const refresh = async () => {
    await grid.focus();
    await page.keyboard.press('Control+r');
  };
  const head = () => repo.git('rev-parse', '--abbrev-ref', 'HEAD');
  const chip = (name) => page.locator(`[data-repo-panel] [role="row"] [data-chip-name="${name}"]`).first();
  const subjectAt = (index) =>
    page.locator(`[data-repo-panel] [role="row"][data-index="${index}"] .subject`).textContent().then((s) => s.trim());
  // Waits for the page to show `subject` at row `index` (untracked c.txt keeps the uncommitted
  // row at the top from step 3 on), so that a click lands on the row it means.
  const showsAt = (index, subject) =>
    eventually(async () => (await subjectAt(index).catch(() => '')) === subject, `${subject} at row ${index}`);
  const dialog = page.getByRole('dialog');
  const danger = page.getByRole('alertdialog');
  const confirmDanger = async () => {
    // Enter right after the dialog opens is ignored; the click after that counts.
    await dangerArmed(page);
    await danger.locator('button.primary').click();
    await danger.waitFor({ state: 'detached' });
  };

  // 1. A branch from the commit's context menu.
  await rowOf(page, root).locator('.subject').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Create branch here…' }).click();
  await dialog.waitFor();
  await dialog.getByRole('textbox').fill('topic');
  await dialog.getByRole('checkbox', { name: 'Check out after creating' }).uncheck();
  await dialog.getByRole('button', { name: 'Create branch' }).click();
  await chip('topic').waitFor();
  assert.equal(repo.git('rev-parse', 'topic'), root);
  assert.equal(head(), 'main');

  // 2. Checked out by a double-click on its label.
  await chip('topic').dblclick();
  await onBranch('topic');
  assert.equal(head(), 'topic');

  // 3. Two of three changed files committed.
  repo.write('conflict.txt', 'topic\n');
  repo.write('b.txt', 'b\n');
  repo.write('c.txt', 'c\n');
  await refresh();
  await page.waitForSelector('[data-repo-panel] [role="row"].uncommitted');
  await runOp({ op: 'commit', paths: ['conflict.txt', 'b.txt'], message: 'Topic work', push: false, expectWorktree: repo.dir });
  await refresh();
  await showsAt(1, 'Topic work');
  assert.equal(repo.git('status', '--porcelain'), '?? c.txt');

  // 4. A merge with a conflict shows the banner; 5. aborting it ends it.
  await chip('main').dblclick();
  await onBranch('main');
  assert.equal(head(), 'main');
  repo.write('conflict.txt', 'main\n');
  await runOp({ op: 'commit', paths: ['conflict.txt'], message: 'Main work', push: false, expectWorktree: repo.dir });
  await refresh();
  await showsAt(1, 'Main work');
  await chip('topic').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Merge topic into main…' }).click();
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Merge', exact: true }).click();
  const banner = page.getByRole('region', { name: 'Operation in progress' });
  await banner.waitFor();
  assert.match(await banner.textContent(), /conflict\.txt/);
  // The danger dialog: focus on Cancel, and Enter on its button as soon as it shows sends
  // nothing (pressed from the page the moment the dialog is added, so no timing is guessed).
  await page.evaluate(() => {
    window.__earlyEnter = null;
    const watch = new MutationObserver(() => {
      const open = document.querySelector('[role="alertdialog"]');
      if (!open) return;
      watch.disconnect();
      window.__earlyEnter = { focused: document.activeElement?.textContent.trim() };
      const primary = open.querySelector('button.primary');
      primary.focus();
      primary.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    });
    watch.observe(document.body, { childList: true, subtree: true });
  });
  await banner.getByRole('button', { name: 'Abort…' }).click();
  await danger.waitFor();
  await eventually(() => page.evaluate(() => window.__earlyEnter), 'the early Enter');
  assert.deepEqual(await page.evaluate(() => window.__earlyEnter), { focused: 'Cancel' });
  // Past the guard on the page's own clock: an Enter that got through would have acted by now.
  await dangerArmed(page);
  assert.ok(await danger.isVisible(), 'the dialog stays open after the early Enter');
  assert.ok(existsSync(join(repo.dir, '.git', 'MERGE_HEAD')), 'the merge still in progress');
  await confirmDanger();
  await banner.waitFor({ state: 'detached' });
  assert.equal(repo.git('status', '--porcelain'), '?? c.txt');

  // 6. Reset hard to the root: the reset dialog, then the danger of losing changes.
  repo.write('a.txt', 'changed\n');
  await refresh();
  await page.waitForSelector('[data-repo-panel] [role="row"].uncommitted');
  await rowOf(page, root).locator('.subject').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Reset main to here' }).hover();
  await page.getByRole('menuitem', { name: 'Hard: discard all changes' }).click();
  // First the reset dialog (a danger itself with Hard chosen), then the back end's own danger.
  await danger.filter({ hasText: 'What happens to the changes' }).waitFor();
  await dangerArmed(page);
  await danger.getByRole('button', { name: 'Reset', exact: true }).click();
  const discard = danger.filter({ hasText: 'discards the uncommitted changes' });
  await discard.waitFor();
  await dangerArmed(page);
  await discard.getByRole('button', { name: 'Reset and discard' }).click();
  await danger.waitFor({ state: 'detached' });
  await eventually(() => repo.git('rev-parse', 'HEAD') === root, 'main reset to the root');
  assert.equal(repo.git('show', 'HEAD:a.txt'), 'one');
  assert.equal(repo.git('status', '--porcelain', '--untracked-files=no'), '');

  // 7. Push to the bare remote; once the remote has moved, the push is rejected with a hint.
  repo.write('a.txt', 'pushed\n');
  await runOp({ op: 'commit', paths: ['a.txt'], message: 'Local work', push: false, expectWorktree: repo.dir });
  await refresh();
  await showsAt(1, 'Local work');
  const push = async () => {
    await chip('main').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /^Push/ }).click();
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Push', exact: true }).click();
  };
  await push();
  if (await danger.isVisible().catch(() => false)) await confirmDanger();
  await eventually(() => repo.git('--git-dir', remote, 'rev-parse', 'main') === repo.git('rev-parse', 'main'), 'the remote at main');
  const other = new Repo(tempDir());
  other.git('clone', '-q', remote, '.');
  other.commit('Someone else', { 'other.txt': 'x\n' });
  other.git('push', '-q', 'origin', 'main');
  repo.write('a.txt', 'more\n');
  await runOp({ op: 'commit', paths: ['a.txt'], message: 'More local work', push: false, expectWorktree: repo.dir });
  await refresh();
  await showsAt(1, 'More local work');
  await push();
  const rejected = page.locator('[data-toast-id]').filter({ hasText: /pull|fetch|rejected/i });
  await rejected.first().waitFor();
  assert.match(
    await rejected.first().textContent(),
    /The remote has commits you don't have: fetch them, and merge or rebase \(pull\) before pushing again/,
  );

  // 8. Stash and pop.
  repo.write('a.txt', 'stashed\n');
  await refresh();
  const uncommitted = page.locator('[data-repo-panel] [role="row"].uncommitted');
  await uncommitted.waitFor();
  await uncommitted.locator('[data-cell="description"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Stash changes…' }).click();
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Stash', exact: true }).click();
  const stashRow = page.locator('[data-repo-panel] [role="row"].stash');
  await stashRow.waitFor();
  assert.equal(repo.git('stash', 'list').split('\n').length, 1);
  await stashRow.locator('[data-cell="description"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Pop', exact: true }).click();
  await stashRow.waitFor({ state: 'detached' });
  assert.equal(repo.git('stash', 'list'), '');
  assert.equal(repo.git('show', ':a.txt') !== 'stashed', true);
  await uncommitted.waitFor();

  // 9. A worktree added and removed.
  const wtPath = `${tempDir('vyn-wt-')}/linked`;
  await runOp({ op: 'worktree_add', path: wtPath, branch: { create: 'linked', at: root } });
  assert.match(repo.git('worktree', 'list'), /linked/);
  await refresh();
  await chip('linked').waitFor();
  await runOp({ op: 'worktree_remove', path: wtPath, deleteBranch: true });
  assert.doesNotMatch(repo.git('worktree', 'list'), /vyn-wt-/);
  assert.equal(repo.git('branch', '--list', 'linked'), '');
  await refresh();
  await chip('linked').waitFor({ state: 'detached' });

  // 10. The command log: one entry per operation, with its commands.
  await page.keyboard.press('Control+Shift+L');
  const log = page.locator('section[aria-label="Command log"]');
  await log.waitFor();
  const ops = await log.locator('li.op').evaluateAll((els) =>
    els.map((e) => ({ title: e.querySelector('.title')?.textContent.trim(), n: e.querySelector('.n')?.textContent.trim() })),
  );
  const expected = [
    'Create branch topic',
    'Check out topic',
    'Commit 2 files on topic',
    'Check out main',
    'Commit 1 file on main',
    'Merge topic into main',
    'Abort the merge',
    `Reset main to ${root.slice(0, 8)} (hard)`,
    'Commit 1 file on main',
    'Push main to origin/main',
    'Commit 1 file on main',
    'Push main to origin/main',
    'Stash changes',
    /^Pop stash [0-9a-f]{8}$/,
    `Create worktree ${wtPath}`,
    `Remove worktree ${wtPath} and its branch`,
  ];
  assert.equal(ops.length, expected.length, JSON.stringify(ops, null, 1));
  for (const [i, title] of expected.entries()) {
    if (title instanceof RegExp) assert.match(ops[i].title, title);
    else assert.equal(ops[i].title, title);
    assert.match(ops[i].n, /^\d+ commands?$/);
  }
  // Each operation's commands are grouped under it, and fold away with it.
  const commit = log.locator('li.op').nth(3);
  assert.equal(await commit.locator('li.cmd').count(), Number.parseInt(ops[3].n));
  assert.match(await commit.locator('li.cmd').first().textContent(), /git/);
  await commit.locator('[role="button"]').first().click();
  await eventually(async () => (await commit.locator('li.cmd').count()) === 0, "the commit's commands folded");

  // 11. Tabs by keyboard.
  const second = Repo.init();
  second.commit('Second repository');
  page.once('dialog', (d) => d.accept(second.dir));
  await page.keyboard.press('Control+o');
  await eventually(async () => (await page.locator('[role="tab"]').count()) === 2, 'a second tab');
  const active = () => page.locator('[role="tab"][aria-selected="true"] .name').textContent().then((s) => s.trim());
  await eventually(async () => (await active()) === second.dir.split('/').pop(), 'the second tab active');
  await page.keyboard.press('Control+Tab');
  await eventually(async () => (await active()) === repo.dir.split('/').pop(), 'back to the first tab');
}
