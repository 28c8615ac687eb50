// Keys on a long history and across tabs: PageDown moves the selection by a viewport of rows and
// keeps it in sight, End and Home reach both ends, the tabs switch and close by keyboard, and
// no shortcut acts while a dialog is open.

import assert from 'node:assert/strict';
import { Repo, longHistory } from './repos.mjs';
import { ROW_H, eventually, selectedIndex } from './page-tools.mjs';

const COMMITS = 300;

async function viewportRows(page) {
  return page.$eval('[data-repo-panel] [role="grid"] .scroller', (s) => {
    const header = s.querySelector('[role="row"][aria-rowindex="1"]');
    return s.clientHeight - header.getBoundingClientRect().height;
  });
}

async function selectedInSight(page) {
  return page.$eval('[data-repo-panel] [role="grid"] .scroller', (s) => {
    const row = s.querySelector('[role="row"][aria-selected="true"]');
    if (!row) return false;
    const a = s.getBoundingClientRect();
    const b = row.getBoundingClientRect();
    return b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5;
  });
}

const activeTab = (page) =>
  page.locator('[role="tab"][aria-selected="true"] .name').textContent().then((s) => s.trim());

export default async function keyboard(t) {
  const long = longHistory(COMMITS);
  const { page } = await t.open(long.dir);
  await page.waitForSelector('[data-repo-panel] [role="row"][data-index="0"][data-hash]');
  const subjectOf = (index) =>
    page.locator(`[data-repo-panel] [role="row"][data-index="${index}"] .subject`).textContent().then((s) => s.trim());

  const grid = page.locator('[data-repo-panel] [role="grid"]');
  await grid.focus();
  await page.keyboard.press('ArrowDown');
  await eventually(async () => (await selectedIndex(page)) === 0, 'the top row selected');
  assert.equal(await subjectOf(0), `Commit number ${COMMITS}`);

  const step = Math.floor((await viewportRows(page)) / ROW_H) - 1;
  assert.ok(step >= 5, `a viewport of ${step} rows`);
  for (const expected of [step, 2 * step]) {
    await page.keyboard.press('PageDown');
    await eventually(async () => (await selectedIndex(page)) === expected, `row ${expected} selected`);
    await eventually(() => selectedInSight(page), `row ${expected} in sight`);
  }
  await page.keyboard.press('PageUp');
  await eventually(async () => (await selectedIndex(page)) === step, `back to row ${step}`);

  await page.keyboard.press('End');
  await eventually(async () => (await selectedIndex(page)) === COMMITS - 1, 'the last row selected');
  await eventually(() => selectedInSight(page), 'the last row in sight');
  assert.equal(await subjectOf(COMMITS - 1), 'Commit number 1');
  await page.keyboard.press('Home');
  await eventually(async () => (await selectedIndex(page)) === 0, 'the first row selected');
  await eventually(() => selectedInSight(page), 'the first row in sight');

  // A second repository through the open command (the development page asks with a prompt).
  const other = Repo.init();
  other.commit('Only commit of the other');
  page.once('dialog', (d) => d.accept(other.dir));
  await page.keyboard.press('Control+o');
  await eventually(async () => (await page.locator('[role="tab"]').count()) === 2, 'a second tab');
  const names = [long.dir, other.dir].map((d) => d.split('/').pop());
  await eventually(async () => (await activeTab(page)) === names[1], 'the new tab active');
  await page.waitForSelector('[data-repo-panel] [role="row"][data-index="0"][data-hash]');
  assert.equal(await subjectOf(0), 'Only commit of the other');

  // Ctrl+Tab wraps round, Ctrl+Shift+Tab goes back, Ctrl+9 takes the last tab.
  await page.keyboard.press('Control+Tab');
  await eventually(async () => (await activeTab(page)) === names[0], 'Ctrl+Tab wrapping to the first tab');
  await eventually(async () => (await subjectOf(0).catch(() => '')) === `Commit number ${COMMITS}`, 'the first history');
  await page.keyboard.press('Control+Shift+Tab');
  await eventually(async () => (await activeTab(page)) === names[1], 'Ctrl+Shift+Tab wrapping back');
  await page.keyboard.press('Control+1');
  await eventually(async () => (await activeTab(page)) === names[0], 'Ctrl+1');
  await page.keyboard.press('Control+9');
  await eventually(async () => (await activeTab(page)) === names[1], 'Ctrl+9 taking the last tab');

  // While a dialog is open the window's shortcuts do nothing.
  await page.locator('[data-repo-panel] [role="row"][data-index="0"] .subject').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Create branch here…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  await page.keyboard.press('Control+Tab');
  await page.keyboard.press('Control+w');
  await page.waitForTimeout(200);
  assert.equal(await activeTab(page), names[1]);
  assert.equal(await page.locator('[role="tab"]').count(), 2);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // Ctrl+W closes the active tab; with none left the welcome screen stays and Ctrl+W does nothing.
  await page.keyboard.press('Control+w');
  await eventually(async () => (await page.locator('[role="tab"]').count()) === 1, 'one tab left');
  await page.keyboard.press('Control+w');
  await eventually(async () => (await page.locator('[role="tab"]').count()) === 0, 'no tab left');
  await page.getByRole('button', { name: 'Open a repository' }).or(page.locator('.welcome')).first().waitFor();
  await page.keyboard.press('Control+w');
  await page.waitForTimeout(200);
  assert.equal(await page.locator('.welcome').count(), 1);
}
