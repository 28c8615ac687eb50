// A search typed while a long history is still loading: its one hit lies near the oldest end,
// far past the rows the page has been told about when the answer comes. The hit is selected and
// shown once its rows arrive.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Repo } from './repos.mjs';
import { eventually, selectedIndex } from './page-tools.mjs';

const COMMITS = 150_000;
const NEEDLE_AT = 2_000; // row COMMITS - 2,000: old, and far enough from the end to be centred

function history() {
  const repo = Repo.init();
  const chunks = [];
  for (let i = 1; i <= COMMITS; i++) {
    const subject = i === NEEDLE_AT ? 'Find the zebra needle' : `Commit number ${i}`;
    chunks.push(
      `commit refs/heads/main\ncommitter Ada Tester <ada@example.com> ${1_600_000_000 + i} +0000\n` +
        `data ${Buffer.byteLength(subject)}\n${subject}\n` +
        (i === 1 ? `M 100644 inline a.txt\ndata 2\na\n` : ''),
    );
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: repo.dir, input: chunks.join(''), maxBuffer: 1 << 30 });
  repo.git('reset', '-q', '--hard', 'main');
  return repo;
}

export default async function loadingSearch(t) {
  const repo = history();
  const { page } = await t.open(repo.dir);
  const rowCount = () =>
    page.$eval('[data-repo-panel] [role="grid"]', (g) => Number(g.getAttribute('aria-rowcount')) - 1).catch(() => 0);
  await page.waitForSelector('[data-repo-panel] [role="row"][data-index="0"][data-hash]');
  const known = await rowCount();
  await page.keyboard.press('Control+f');
  const box = page.getByRole('textbox', { name: 'Search commits' });
  await box.waitFor();
  await box.fill('zebra needle');
  await box.press('Enter');
  // The race this test is about: the page still knew only part of the history when it asked.
  // A machine fast enough to load it all first still gets the right answer, but shows less.
  if (known >= COMMITS - NEEDLE_AT) console.warn(`loading-search: all ${known} rows were known before the query; the race was not exercised`);

  const hit = COMMITS - NEEDLE_AT;
  await eventually(async () => (await selectedIndex(page)) === hit, `row ${hit} selected`, 120_000);
  // Centred when selected; the details panel that then opens below may move it down, in view.
  const inView = await page.$eval('[data-repo-panel] [role="grid"] .scroller', (s) => {
    const row = s.querySelector('[role="row"][aria-selected="true"]');
    const a = s.getBoundingClientRect();
    const b = row.getBoundingClientRect();
    return b.top >= a.top + 28 && b.bottom <= a.bottom;
  });
  assert.ok(inView, 'the hit is in view');
  assert.match(await page.locator('[data-repo-panel] [role="row"][aria-selected="true"] .subject').textContent(), /zebra needle/);
  assert.equal((await page.locator('.search .count').textContent()).trim(), '1 of 1');
}
