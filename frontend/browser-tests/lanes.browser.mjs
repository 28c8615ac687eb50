// The graph of a history with a merge, read from a screenshot at chosen points: the branch's
// lane leaves the merge commit, runs past the commit beside it, and joins its fork point again;
// nothing is drawn where no lane runs; the checked-out commit is a ring.

import assert from 'node:assert/strict';
import { mergedHistory } from './repos.mjs';
import { ROW_H, colourDistance, screenshotPixels, waitForRow } from './page-tools.mjs';

// Where the lanes' centres are in the canvas (its drawing starts a little right of the column).
const INSET = 6;
const laneX = (lane) => INSET + 16 * lane + 8;
const CLOSE = 60;

export default async function lanes(t) {
  const { repo, hashes } = mergedHistory();
  const { page } = await t.open(repo.dir);
  await waitForRow(page, hashes.root, 5);
  // Rows by date: merge, main's own commit, the two feature commits, the fork point, the root.
  const order = [hashes.merge, hashes.m1, hashes.f2, hashes.f1, hashes.base, hashes.root];
  for (const [i, hash] of order.entries()) await waitForRow(page, hash, i);
  // The pointer leaves the rows, so that none shows the hover colour in the screenshot: no row is
  // hovered any more, and a frame has been drawn since.
  await page.mouse.move(600, 5);
  await page.waitForFunction(() => !document.querySelector('[data-repo-panel] [role="row"]:hover'), null, { polling: 'raf' });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

  const geometry = await page.evaluate(() => {
    const canvas = document.querySelector('[data-repo-panel] canvas.lanes').getBoundingClientRect();
    const row0 = document.querySelector('[data-repo-panel] [role="row"][data-index="0"]').getBoundingClientRect();
    const style = getComputedStyle(document.documentElement);
    const rgb = (name) => {
      const probe = document.createElement('div');
      probe.style.color = style.getPropertyValue(name);
      document.body.append(probe);
      const c = getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
      probe.remove();
      return c;
    };
    return { left: canvas.left, top: row0.top, lane0: rgb('--lane-0'), lane1: rgb('--lane-1') };
  });
  const { left, top, lane0, lane1 } = geometry;
  const at = (lane, row, dy = ROW_H / 2) => ({ x: left + laneX(lane), y: top + row * ROW_H + dy });

  // Each check: a point, the colour expected there (a lane's, or the background's), and a
  // neighbourhood of a pixel either way for antialiasing.
  const background = { x: left + laneX(2), y: top + 5 * ROW_H + ROW_H / 2 };
  const checks = [
    ['main commit dot', at(0, 1), lane0],
    ['fork point dot', at(0, 4), lane0],
    ['root dot', at(0, 5), lane0],
    ['second feature dot', at(1, 2), lane1],
    ['first feature dot', at(1, 3), lane1],
    ['feature lane beside main commit', at(1, 1), lane1],
    ['head ring', { x: left + laneX(0) - 4, y: top + ROW_H / 2 }, lane0],
    ['inside the head ring', at(0, 0), 'background'],
    ['no lane above the merge', at(1, 0, 3), 'background'],
    ['no lane beside the fork point', at(1, 4), 'background'],
    ['no lane beside the root', at(1, 5), 'background'],
  ];
  const near = (p) => [-1, 0, 1].map((dx) => ({ x: p.x + dx, y: p.y }));
  const points = [background, ...checks.flatMap(([, p]) => near(p))];
  // The joins: a feature-coloured pixel between the two lanes where the rows meet, under the
  // merge and above the fork point.
  const between = (row) =>
    Array.from({ length: laneX(1) - laneX(0) - 5 }, (_, i) => ({ x: left + laneX(0) + 3 + i, y: top + row * ROW_H }));
  const joinBelowMerge = between(1);
  const joinAboveFork = between(4);
  const pixels = await screenshotPixels(page, [...points, ...joinBelowMerge, ...joinAboveFork]);

  const bg = pixels[0];
  assert.ok(colourDistance(bg, lane0) > 80 && colourDistance(bg, lane1) > 80, `background ${bg}`);
  let k = 1;
  for (const [what, , expected] of checks) {
    const seen = pixels.slice(k, k + 3);
    k += 3;
    if (expected === 'background') {
      assert.ok(seen.every((c) => colourDistance(c, bg) < 24), `${what}: expected background ${bg}, saw ${JSON.stringify(seen)}`);
    } else {
      assert.ok(seen.some((c) => colourDistance(c, expected) < CLOSE), `${what}: expected ${expected}, saw ${JSON.stringify(seen)}`);
    }
  }
  const merge = pixels.slice(k, k + joinBelowMerge.length);
  k += joinBelowMerge.length;
  const fork = pixels.slice(k);
  assert.ok(merge.some((c) => colourDistance(c, lane1) < CLOSE), `join below the merge: ${JSON.stringify(merge)}`);
  assert.ok(fork.some((c) => colourDistance(c, lane1) < CLOSE), `join above the fork point: ${JSON.stringify(fork)}`);
}
