// A press on the text of a danger dialog leaves the keyboard on Cancel, so an Enter after it
// cancels: the reset, the stash drop, the tag deletion and the forced continue do not run.

import assert from 'node:assert/strict';
import { Repo, mergedHistory } from './repos.mjs';
import { dangerArmed, eventually, rowOf } from './page-tools.mjs';

const focusedLabel = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') || el.textContent.trim() || el.tagName;
  });

/** Clicks the first text paragraph of the danger dialog after its guard ran out, presses Enter,
 * and waits for the dialog to go. */
async function pressTextThenEnter(page, what) {
  const dialog = page.getByRole('alertdialog');
  await eventually(async () => (await focusedLabel(page)) === 'Cancel', `${what}: Cancel focused first`);
  await dangerArmed(page);
  await dialog.locator('.body .dialog-text').first().click();
  assert.equal(await focusedLabel(page), 'Cancel', `${what}: Cancel keeps the keyboard after a press on the text`);
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
}

async function rowMenu(page, locator, ...path) {
  await locator.click({ button: 'right' });
  for (const item of path) await page.getByRole('menuitem', { name: item }).click();
}

async function historyDangers(t) {
  const { repo, hashes } = mergedHistory();
  repo.git('remote', 'add', 'origin', Repo.bare().dir);
  repo.write('src/app.txt', 'stashed\n');
  repo.git('stash', 'push', '-q', '-m', 'Kept work');
  const stash = repo.git('rev-parse', 'stash@{0}');
  repo.write('README.md', 'uncommitted work\n');
  const head = repo.git('rev-parse', 'HEAD');
  const { page } = await t.open(repo.dir);
  await rowOf(page, hashes.base).waitFor();

  // Hard reset: the reset dialog, then the back end's confirmation.
  await rowMenu(page, rowOf(page, hashes.base).locator('.subject'), 'Reset main to here', 'Hard: discard all changes');
  await dangerArmed(page);
  await page.getByRole('alertdialog').getByRole('button', { name: 'Reset', exact: true }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Reset and discard' }).waitFor();
  await pressTextThenEnter(page, 'hard reset');
  assert.equal(repo.git('rev-parse', 'HEAD'), head, 'main was not reset');
  assert.match(repo.git('status', '--porcelain'), /README\.md/, 'the uncommitted change is still there');

  // Dropping a stash.
  await rowOf(page, stash).waitFor();
  await rowMenu(page, rowOf(page, stash).locator('.subject'), 'Drop…');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Drop stash' }).waitFor();
  await pressTextThenEnter(page, 'stash drop');
  assert.equal(repo.git('rev-parse', 'stash@{0}'), stash, 'the stash is still there');

  // Deleting a tag.
  await rowMenu(page, rowOf(page, hashes.base).locator('[data-chip-name="v1.0"]'), 'Delete…');
  await pressTextThenEnter(page, 'tag deletion');
  assert.equal(repo.git('tag', '--list', 'v1.0'), 'v1.0', 'the tag is still there');
}

async function forcedContinue(t) {
  const repo = Repo.init();
  repo.commit('Root commit', { 'a.txt': 'one\n' });
  repo.git('checkout', '-q', '-b', 'other');
  repo.commit('Other side', { 'a.txt': 'other\n' });
  repo.git('checkout', '-q', 'main');
  repo.commit('Main side', { 'a.txt': 'main\n' });
  try {
    repo.git('merge', '-q', 'other');
  } catch {
    // The conflict is the point.
  }
  const { page } = await t.open(repo.dir);
  await page.getByRole('button', { name: 'Continue anyway…' }).click();
  await pressTextThenEnter(page, 'forced continue');
  assert.ok(repo.git('rev-parse', '-q', '--verify', 'MERGE_HEAD'), 'the merge is still in progress');
  assert.match(repo.git('status', '--porcelain'), /^UU a\.txt/m, 'the conflicted file is not staged');
}

export default async function dangerTextPress(t) {
  await historyDangers(t);
  await forcedContinue(t);
}
