// The viewer on a real repository with a merge: ref labels, the commit's details and changed
// files, the clipboard, search, Escape and the command log.

import assert from 'node:assert/strict';
import { mergedHistory } from './repos.mjs';
import { eventually, rowOf, selectedIndex, shownRows, waitForRow } from './page-tools.mjs';

export default async function viewer(t) {
  const { repo, hashes } = mergedHistory();
  const { page } = await t.open(repo.dir);
  await waitForRow(page, hashes.merge, 0);

  // The tab and the history in topological order, newest first.
  assert.deepEqual(await page.locator('[role="tab"] .name').allTextContents().then((t) => t.map((s) => s.trim())), [
    repo.dir.split('/').pop(),
  ]);
  const rows = await shownRows(page);
  assert.equal(rows[0], hashes.merge);
  assert.equal(Object.keys(rows).length, 6);
  assert.equal(rows[5], hashes.root);

  // Ref labels sit on their commits.
  const chips = async (hash) =>
    rowOf(page, hash).locator('[data-chip-name]').evaluateAll((els) => els.map((e) => e.dataset.chipName));
  assert.ok((await chips(hashes.merge)).includes('main'));
  assert.ok((await chips(hashes.f2)).includes('feature'));
  assert.ok((await chips(hashes.base)).includes('v1.0'));

  // Selecting a commit opens its details with the changed files, as a tree and as a list.
  await rowOf(page, hashes.base).locator('[data-cell="description"]').click();
  const details = page.locator('section[aria-label="Commit details"]');
  await details.waitFor();
  await eventually(async () => (await details.textContent()).includes('Base on main'), 'the message in the details');
  await details.getByRole('button', { name: 'Tree' }).click();
  const files = details.locator('[aria-label="Changed files"]');
  await eventually(async () => (await files.getAttribute('role')) === 'tree', 'the tree of files');
  const treeNames = await files.locator('[role="treeitem"] .name').allTextContents();
  assert.deepEqual(treeNames.map((s) => s.trim()).sort(), ['app.txt', 'docs', 'guide.md', 'src']);
  await details.getByRole('button', { name: 'List' }).click();
  await eventually(async () => (await files.getAttribute('role')) === 'list', 'the list of files');
  const listed = await files.locator('[role="listitem"]').evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
  assert.equal(listed.length, 2);
  assert.ok(listed.some((s) => s.includes('guide.md') && s.includes('docs')), listed.join(' | '));
  assert.ok(listed.some((s) => s.includes('app.txt') && s.includes('src')), listed.join(' | '));

  // Clicking the hash copies the full hash.
  await rowOf(page, hashes.f1).locator('[data-cell="commit"]').click();
  await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === hashes.f1, 'the hash on the clipboard');

  // Escape clears the selection; with nothing selected it is left to the rest of the page.
  await page.evaluate(() => {
    window.__escapes = [];
    window.addEventListener('keydown', (e) => e.key === 'Escape' && window.__escapes.push(e.defaultPrevented));
  });
  const grid = page.locator('[data-repo-panel] [role="grid"]');
  await grid.focus();
  for (let i = 0; i < 3 && (await selectedIndex(page)) !== null; i++) await page.keyboard.press('Escape');
  assert.equal(await selectedIndex(page), null);
  await grid.focus();
  const before = await page.evaluate(() => window.__escapes.length);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate((n) => window.__escapes.slice(n), before), [false]);

  // Search marks the matching rows (case-insensitively, so the merge's subject too) and counts them.
  await page.keyboard.press('Control+f');
  const box = page.getByRole('textbox', { name: 'Search commits' });
  await box.fill('Feature');
  await eventually(async () => (await page.locator('[role="row"][data-hit="true"]').count()) === 3, 'three hits');
  const hits = await page.locator('[role="row"][data-hit="true"]').evaluateAll((els) => els.map((e) => e.dataset.hash));
  assert.deepEqual(hits.sort(), [hashes.merge, hashes.f1, hashes.f2].sort());
  assert.equal((await page.locator('.search .count').textContent()).trim(), '1 of 3');
  await box.press('Enter');
  await eventually(async () => [hashes.merge, hashes.f1, hashes.f2].includes(await page.locator('[role="row"][aria-selected="true"]').getAttribute('data-hash')), 'a hit selected');
  await box.press('Escape');

  // The command log lists the git commands that ran for the page.
  await page.keyboard.press('Control+Shift+L');
  const log = page.locator('section[aria-label="Command log"]');
  await log.waitFor();
  const reads = log.locator('input[type="checkbox"]');
  if (!(await reads.isChecked())) await reads.check();
  await eventually(async () => (await log.locator('li.cmd').count()) > 0, 'commands in the log');
  const lines = await log.locator('li.cmd').allTextContents();
  assert.ok(lines.some((l) => l.includes('git')), lines.slice(0, 3).join(' | '));
}
