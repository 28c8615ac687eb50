// Long names stay told apart: the continue dialog cuts the paths of many conflicted files in one
// deep folder from the left, so their file names show; a long branch name is cut once, in the
// middle, and its chip shows that cut whole, end included; the changed-files list cuts a long
// path's folder and keeps the file name whole.

import assert from 'node:assert/strict';
import { Repo } from './repos.mjs';
import { rowOf } from './page-tools.mjs';

const FOLDER = 'deep/nested/folder/structure/that/goes/on/and/on/for/quite/a/while';
const FILES = Array.from({ length: 14 }, (_, i) => `${FOLDER}/file${String(i).padStart(2, '0')}.txt`);
const BRANCH = 'feature/a-really-long-branch-name-about-the-chip-cut-END';

const withText = (text) => Object.fromEntries(FILES.map((f) => [f, `${text}\n`]));

async function changedFileList(t) {
  const repo = Repo.init();
  const folder = Array.from({ length: 12 }, (_, i) => `a-rather-long-folder-name-${i}`).join('/');
  const name = 'a-file-with-a-long-name-END.txt';
  const hash = repo.commit('Long path', { [`${folder}/${name}`]: 'x\n' });
  const { page } = await t.open(repo.dir);
  await rowOf(page, hash).locator('.subject').click();
  await page.getByRole('button', { name: 'List' }).click();
  const row = page.locator('[role="list"][aria-label="Changed files"] .file').first();
  await row.waitFor();
  const cut = await row.evaluate((el) => {
    const over = (part) => part.scrollWidth > part.clientWidth + 0.5;
    return { dir: over(el.querySelector('.dir')), name: over(el.querySelector('.name')), text: el.querySelector('.name').textContent };
  });
  assert.equal(cut.text, name);
  assert.ok(cut.dir, 'the folder is cut (else this test shows nothing)');
  assert.equal(cut.name, false, 'the file name is shown whole');
}

export default async function cutNames(t) {
  await changedFileList(t);
  await conflictedFiles(t);
}

async function conflictedFiles(t) {
  const repo = Repo.init();
  const base = repo.commit('Base', withText('base'));
  repo.git('branch', BRANCH, base);
  repo.git('checkout', '-q', '-b', 'other');
  repo.commit('Other side', withText('other'));
  repo.git('checkout', '-q', 'main');
  repo.commit('Main side', withText('main'));
  try {
    repo.git('merge', '-q', 'other');
  } catch {
    // The conflicts are the point.
  }
  for (const f of FILES) repo.write(f, 'resolved\n');

  const { page } = await t.open(repo.dir);
  await rowOf(page, base).waitFor();

  // The chip: the middle cut's end is drawn, nothing of it is hidden.
  const chip = rowOf(page, base).locator(`[data-chip-name="${BRANCH}"]`);
  const name = await chip.locator('.name').evaluate((el) => ({
    text: el.textContent,
    cut: el.scrollWidth > el.clientWidth + 1 || el.parentElement.scrollWidth > el.parentElement.clientWidth + 1,
  }));
  assert.ok(name.text.includes('\u2026') && name.text.endsWith('-END'), `the name is cut in the middle: ${name.text}`);
  assert.equal(name.cut, false, 'the chip does not cut the name again');

  await page.getByRole('button', { name: 'Continue…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  const items = await dialog.locator('li').evaluateAll((lis) =>
    lis.map((li) => {
      const range = document.createRange();
      range.selectNodeContents(li);
      const text = range.getBoundingClientRect();
      const box = li.getBoundingClientRect();
      return { path: li.textContent.trim(), overflows: text.width > box.width, endShown: text.right <= box.right + 1 };
    }),
  );
  assert.equal(items.length, FILES.length);
  for (const item of items) {
    assert.ok(item.overflows, `${item.path} is longer than its line (else this test shows nothing)`);
    assert.ok(item.endShown, `${item.path}: its end (the file name) is shown`);
  }
  await page.keyboard.press('Escape');
}
