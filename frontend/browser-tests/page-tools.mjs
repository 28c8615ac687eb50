// Small helpers the browser tests share: finding rows of the history grid and reading pixels of
// a real screenshot.

import assert from 'node:assert/strict';

export const ROW_H = 26;

/** The grid row element showing the commit `hash` (a locator). */
export function rowOf(page, hash) {
  return page.locator(`[data-repo-panel] [role="row"][data-hash="${hash}"]`);
}

/** Waits until the grid of the active tab shows `hash` at row `index`. */
export async function waitForRow(page, hash, index) {
  await page.waitForSelector(`[data-repo-panel] [role="row"][data-hash="${hash}"][data-index="${index}"]`, {
    state: 'attached',
  });
}

/** The hashes the grid shows, by row index (rows not drawn yet are left out). */
export async function shownRows(page) {
  return page.$$eval('[data-repo-panel] [role="row"][data-index]:not([hidden])', (rows) =>
    Object.fromEntries(rows.map((r) => [Number(r.dataset.index), r.dataset.hash ?? null])),
  );
}

/** The index of the selected row, or null. */
export async function selectedIndex(page) {
  return page.$eval('[data-repo-panel] [role="grid"]', (grid) => {
    const id = grid.getAttribute('aria-activedescendant');
    const row = id ? document.getElementById(id) : grid.querySelector('[role="row"][aria-selected="true"]');
    return row ? Number(row.dataset.index) : null;
  });
}

/**
 * Takes a screenshot of the page and returns the colours of the given page points
 * ({x, y} in CSS pixels) as [r, g, b], decoding the PNG in the page itself.
 */
export async function screenshotPixels(page, points) {
  const png = (await page.screenshot({ type: 'png' })).toString('base64');
  return page.evaluate(
    async ({ png, points }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      const scale = image.width / innerWidth;
      return points.map(({ x, y }) => {
        const d = ctx.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data;
        return [d[0], d[1], d[2]];
      });
    },
    { png, points },
  );
}

/** How far apart two colours are (largest channel difference). */
export function colourDistance(a, b) {
  return Math.max(...a.map((v, i) => Math.abs(v - b[i])));
}

/** Polls `probe` until it returns a truthy value, failing with `what` after `ms`. */
export async function eventually(probe, what, ms = 10_000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** How long a danger dialog ignores its primary action after it appears (`DANGER_GUARD_MS` in
 * src/lib/tuning.ts). */
export const DANGER_GUARD_MS = 400;

/**
 * Waits until the danger dialog on screen accepts its primary action: its guard has run out on
 * the page's own clock, counted from a moment after the dialog appeared (so from no earlier than
 * the dialog's creation). Without it, an Enter that should not confirm is swallowed by the guard
 * and a test of it could not fail.
 */
export async function dangerArmed(page) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const seen = await page.evaluate(() => performance.now());
  await page.waitForFunction(({ from, guard }) => performance.now() - from > guard, { from: seen, guard: DANGER_GUARD_MS }, {
    polling: 'raf',
  });
}

/**
 * Waits until the boxes matched by `selectors` keep their heights over `frames` animation frames
 * in a row: the page has taken in a change of the window's or a panel's size (panels and the
 * grid measure once per frame, so a change runs its course within a few frames).
 */
export async function layoutSettled(page, selectors, frames = 3) {
  await eventually(
    () =>
      page.evaluate(
        async ({ selectors, frames }) => {
          const heights = () => selectors.map((s) => document.querySelector(s)?.getBoundingClientRect().height ?? -1).join();
          const first = heights();
          for (let i = 0; i < frames; i++) {
            await new Promise((r) => requestAnimationFrame(r));
            if (heights() !== first) return false;
          }
          return true;
        },
        { selectors, frames },
      ),
    'the layout to settle',
  );
}
