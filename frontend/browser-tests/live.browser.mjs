// A commit made from outside the page, with git in the repository's folder, appears at the top
// of the open history without a reload of the page.

import assert from 'node:assert/strict';
import { mergedHistory } from './repos.mjs';
import { waitForRow, rowOf } from './page-tools.mjs';

export default async function live(t) {
  const { repo, hashes } = mergedHistory();
  const { page } = await t.open(repo.dir);
  await waitForRow(page, hashes.merge, 0);
  await page.evaluate(() => (window.__sameDocument = true));

  const outside = repo.commit('Made outside the page');
  await waitForRow(page, outside, 0);
  await waitForRow(page, hashes.merge, 1);
  const chips = await rowOf(page, outside)
    .locator('[data-chip-name]')
    .evaluateAll((els) => els.map((e) => e.dataset.chipName));
  assert.ok(chips.includes('main'), chips.join(', '));
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
}
