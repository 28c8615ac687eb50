// Small things a real page shows: a submenu opened by the pointer draws no focus frame round
// itself, a command-log row's focus ring is not clipped by the list it scrolls in, the
// selected row stays in view when the window shrinks in one step with both panels open, a
// long result count in the search box keeps its whole text (the query giving way first), and a
// tab switched by the keyboard under a still pointer brings up no tooltip until the pointer moves.

import assert from 'node:assert/strict';
import { Repo, longHistory, mergedHistory } from './repos.mjs';
import { eventually, layoutSettled, rowOf, selectedIndex } from './page-tools.mjs';

async function submenuFrame(t) {
  const { repo, hashes } = mergedHistory();
  repo.git('branch', 'second', hashes.f2);
  const { page } = await t.open(repo.dir);
  await rowOf(page, hashes.f2).waitFor();
  // The menu opened from the keyboard, its submenu by the pointer.
  await rowOf(page, hashes.f2).locator('.subject').click();
  await page.keyboard.press('Shift+F10');
  const entry = page.getByRole('menuitem', { name: 'Branches' });
  await entry.hover();
  await entry.hover({ position: { x: 30, y: 10 } });
  const submenu = page.getByRole('menu', { name: 'Branches' });
  await submenu.waitFor();
  await eventually(() => submenu.evaluate((el) => document.activeElement === el), 'the submenu holding focus');
  const outline = await submenu.evaluate((el) => getComputedStyle(el).outlineStyle);
  assert.equal(outline, 'none', 'no focus frame round the submenu');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
}

async function logRing(t) {
  const { repo, hashes } = mergedHistory();
  const { page } = await t.open(repo.dir);
  await rowOf(page, hashes.merge).waitFor();
  await page.locator('[data-repo-panel] [role="grid"]').focus();
  await page.keyboard.press('Control+Shift+L');
  const log = page.locator('[data-log-panel]');
  await log.waitFor();
  await log.getByRole('checkbox').click();
  await log.locator('.row[data-row]').first().waitFor();
  // A key moves the focus (and its ring) from one row to the next.
  await log.locator('.row[data-row]').first().locator('.time').click();
  await page.keyboard.press('ArrowDown');
  const ring = await page.evaluate(() => {
    const row = document.activeElement;
    if (!row?.matches('[data-log-panel] .row[data-row]')) return null;
    const style = getComputedStyle(row);
    const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
    const box = row.getBoundingClientRect();
    const list = row.closest('.entries').getBoundingClientRect();
    return { drawn: style.outlineStyle !== 'none', right: box.right + reach, listRight: list.right };
  });
  assert.ok(ring, 'a command-log row has the focus');
  assert.ok(ring.drawn, 'the row draws a focus ring');
  assert.ok(ring.right <= ring.listRight + 0.5, `the ring ends at ${ring.right}, inside the list (${ring.listRight})`);
}

async function shrinkInOneStep(t) {
  const repo = longHistory(300);
  const { page } = await t.open(repo.dir);
  await page.waitForSelector('[data-repo-panel] [role="row"][data-index="0"][data-hash]');
  const target = 14;
  await page.locator(`[data-repo-panel] [role="row"][data-index="${target}"] .subject`).click();
  await eventually(async () => (await selectedIndex(page)) === target, 'the row selected');
  await page.keyboard.press('Control+Shift+L');
  await page.locator('[data-log-panel]').waitFor();
  const boxes = ['[data-log-panel]', '[data-repo-panel] .details', '[data-repo-panel] [role="grid"] .scroller'];
  await layoutSettled(page, boxes);
  const inView = () =>
    page.$eval('[data-repo-panel] [role="grid"] .scroller', (s) => {
      const row = s.querySelector('[role="row"][aria-selected="true"]');
      if (!row) return false;
      const a = s.getBoundingClientRect();
      const b = row.getBoundingClientRect();
      return b.top >= a.top + 28 - 0.5 && b.bottom <= a.bottom + 0.5;
    });
  // Both panels take their room: the selected row is in view (the grid scrolls it back).
  await eventually(inView, 'the selected row in view with both panels open');
  await page.setViewportSize({ width: 1280, height: 500 });
  await layoutSettled(page, boxes);
  assert.ok(await inView(), 'the selected row is in view after the window shrank in one step');
  await page.setViewportSize({ width: 1280, height: 800 });
}

async function searchCountRoom(t) {
  const { repo, hashes } = mergedHistory();
  const { page } = await t.open(repo.dir);
  await rowOf(page, hashes.merge).waitFor();
  await page.getByRole('button', { name: 'Search commits' }).click();
  const input = page.getByRole('textbox', { name: 'Search commits' });
  await input.fill('Feature');
  await page.keyboard.press('Enter');
  const count = page.locator('[data-repo-panel] .search .count');
  await eventually(async () => (await count.textContent()).includes('of'), 'the result count');
  // In the 1280 px window: a short count, the note of a history beyond the graph's rows, and the
  // longest count such a history gives.
  for (const text of ['1 of 2', '3 results · 3 not shown', '123,456 of 1,234,567 · 657,644 not shown']) {
    const measure = () => count.evaluate((el, text) => {
      el.textContent = text;
      const field = el.parentElement.querySelector('input');
      const buttons = [...document.querySelectorAll('[data-repo-panel] .toolbar .icon-btn')].map((b) => b.getBoundingClientRect());
      return {
        box: el.parentElement.getBoundingClientRect().width,
        field: field.getBoundingClientRect().width,
        least: parseFloat(getComputedStyle(field).minWidth),
        cut: el.scrollWidth > el.clientWidth,
        buttonsShown: buttons.every((b) => b.width >= 28 && b.right <= innerWidth),
      };
    }, text);
    const holds = (r) =>
      !r.cut && r.field >= 96 && (r.box > 300 ? r.field === r.least : r.box === 300) && r.buttonsShown;
    // Measured once the toolbar's layout has settled: under load a status or a reply may still
    // be arriving beside the box when the count is set.
    let room = await measure();
    const until = Date.now() + 5000;
    while (!holds(room) && Date.now() < until) {
      await new Promise((r) => setTimeout(r, 100));
      room = await measure();
    }
    assert.ok(!room.cut, `“${text}”: the count keeps its whole text`);
    assert.ok(room.field >= 96, `“${text}”: the query keeps room for a few characters: ${room.field} px`);
    // The box widens only once the query has given way down to its least room.
    if (room.box > 300) assert.equal(room.field, room.least, `“${text}”: the query gave way first`);
    else assert.equal(room.box, 300, `“${text}”: the box keeps its width`);
    assert.ok(room.buttonsShown, `“${text}”: the buttons beside the box keep their room`);
  }
}

async function stillPointerTabSwitch(t) {
  const first = longHistory(20);
  const { page } = await t.open(first.dir);
  const topRow = '[data-repo-panel] [role="row"][data-index="0"][data-hash]';
  await page.waitForSelector(topRow);
  const other = Repo.init();
  for (let i = 0; i < 5; i++) other.commit(`Other commit ${i}`);
  page.once('dialog', (d) => d.accept(other.dir));
  await page.keyboard.press('Control+o');
  await eventually(async () => (await page.locator('[role="tab"]').count()) === 2, 'a second tab');
  await eventually(
    async () => (await page.locator(`${topRow} .subject`).textContent()).includes('Other commit 4'),
    'the second tab shown',
  );
  const dateCell = (index) => page.locator(`[data-repo-panel] [role="row"][data-index="${index}"] [data-cell="date"]`);
  const box = await dateCell(2).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await eventually(async () => (await dateCell(2).getAttribute('title')) !== null, 'the date tooltip');

  // Another tab's rows come under the pointer without it moving: no tooltip comes with them.
  await page.keyboard.press('Control+1');
  await eventually(
    async () => (await page.locator(`${topRow} .subject`).textContent()).includes('Commit number 20'),
    'the first tab shown',
  );
  // The page's hover follows the new rows (the events that come with that have come too).
  await eventually(() => dateCell(2).evaluate((el) => el.matches(':hover')), 'the new cell under the pointer');
  assert.equal(await page.locator('[data-repo-panel] [role="grid"] [data-cell][title]').count(), 0, 'no tooltip');
  // The first move of the pointer over the cell brings its tooltip.
  await page.mouse.move(box.x + box.width / 2 + 3, box.y + box.height / 2);
  await eventually(async () => (await dateCell(2).getAttribute('title')) !== null, 'the tooltip after a move');
}

export default async function smallThings(t) {
  await stillPointerTabSwitch(t);
  await searchCountRoom(t);
  await submenuFrame(t);
  await logRing(t);
  await shrinkInOneStep(t);
}
