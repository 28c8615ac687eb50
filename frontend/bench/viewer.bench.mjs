// The viewer's browser benchmark, printed as JSON:
//   node bench/viewer.bench.mjs PATH/TO/vyn-dev-server REPOSITORY [--jump ROWS] [--drag-only]
// On a large history (e.g. one made by synth-repo.py) it measures: the time from the first
// snapshot with rows reaching the page to the first frame showing rows; the frame intervals of a
// scripted 10 s scroll (wheel steps, PageDown, End/Home, jumps of --jump rows, default 100,000 or
// a tenth of the history when smaller); how long rows stay blank after each jump; the JS heap
// after that scroll and after a second identical one; the size of the built bundle; and the time
// from the click to the first frame showing a row's context menu, and a name dialog from it.
// Then a real drag of the scroll bar's thumb from the top to the bottom (about 2 s, one pointer
// move per frame): the frame intervals during the drag, and the get_rows requests and their bytes
// from the press until the rows where the drag ended are shown.

import { readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, startBrowser, startServer } from '../browser-tests/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [binary, repo, ...rest] = process.argv.slice(2);
if (!binary || !repo) {
  console.error('usage: node bench/viewer.bench.mjs PATH/TO/vyn-dev-server REPOSITORY [--jump ROWS]');
  process.exit(2);
}
const jumpArg = rest.indexOf('--jump');
let jumpRows = jumpArg >= 0 ? Number(rest[jumpArg + 1]) : 100_000;
const dragOnly = rest.includes('--drag-only');

// Installed before the page's scripts: notes when the first snapshot with rows arrives over the
// event stream, and records every animation frame with whether a blank (loading) row is in view.
const PROBE = () => {
  const probe = { firstRowsEvent: null, firstRowsFrame: null, frames: [], blank: [] };
  window.__bench = probe;
  const visibleBlank = () => {
    const scroller = document.querySelector('[data-repo-panel] [role="grid"] .scroller');
    if (!scroller) return false;
    const box = scroller.getBoundingClientRect();
    for (const row of scroller.querySelectorAll('[role="row"][aria-busy="true"]:not([hidden])')) {
      const r = row.getBoundingClientRect();
      if (r.bottom > box.top + 30 && r.top < box.bottom) return true;
    }
    return false;
  };
  const frame = (t) => {
    probe.frames.push(t);
    if (probe.firstRowsFrame === null && document.querySelector('[data-repo-panel] [role="row"][data-hash]')) probe.firstRowsFrame = t;
    if (probe.watchBlank) probe.blank.push([t, visibleBlank()]);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // Every get_rows request over the development transport, with the size of its reply.
  probe.rows = { requests: 0, bytes: 0 };
  const nativeFetch = window.fetch.bind(window);
  // The event stream is read through fetch: a copy of its body is watched here.
  const watchEvents = async (body) => {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    for (;;) {
      const { done, value } = await reader.read();
      if (done || probe.firstRowsEvent !== null) return reader.cancel();
      text += decoder.decode(value, { stream: true });
      if (/"totalRows":[1-9]/.test(text)) probe.firstRowsEvent = performance.now();
      text = text.slice(-64);
    }
  };
  window.fetch = async (url, init) => {
    const rows = typeof init?.body === 'string' && init.body.includes('"cmd":"get_rows"');
    if (rows) probe.rows.requests++;
    const reply = await nativeFetch(url, init);
    if (rows) probe.rows.bytes += Number(reply.headers.get('content-length') ?? 0);
    if (String(url).endsWith('/events') && reply.body && probe.firstRowsEvent === null) {
      const [page, watched] = reply.body.tee();
      watchEvents(watched);
      return new Response(page, { status: reply.status, statusText: reply.statusText, headers: reply.headers });
    }
    return reply;
  };
  // The time from the click that asks for a menu or a dialog to the first frame showing it.
  probe.shown = [];
  for (const type of ['contextmenu', 'click']) window.addEventListener(type, (e) => (probe.asked = e.timeStamp), true);
  const seen = new Set();
  new MutationObserver(() => {
    for (const role of ['menu', 'dialog']) {
      const el = document.querySelector(`[role="${role}"]`);
      if (el && !seen.has(el)) {
        seen.add(el);
        const asked = probe.asked;
        requestAnimationFrame((t) => probe.shown.push({ role, ms: t - asked }));
      }
    }
  }).observe(document, { childList: true, subtree: true });
};

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function heapMb(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return Math.round((usedSize / 1024 / 1024) * 10) / 10;
}

const server = await startServer(binary, { folder: repo });
// Scroll bars drawn: the drag needs a thumb to take hold of.
const browser = await startBrowser({ scrollBars: true });
try {
  await browser.context.addInitScript(PROBE);
  const page = await openPage(browser, server);
  await page.waitForFunction(() => window.__bench.firstRowsFrame !== null, null, { timeout: 120_000 });
  const first = await page.evaluate(() => window.__bench);
  // The whole history arrives in steps: wait until its row count has settled.
  const rowCount = () => page.$eval('[data-repo-panel] [role="grid"]', (g) => Number(g.getAttribute('aria-rowcount')) - 1);
  const loadStarted = Date.now();
  for (let last = -1, same = 0; same < 10 && Date.now() - loadStarted < 120_000; ) {
    const n = await rowCount();
    same = n === last ? same + 1 : 0;
    last = n;
    await page.waitForTimeout(200);
  }
  const totalRows = await page.$eval('[data-repo-panel] [role="grid"]', (g) => Number(g.getAttribute('aria-rowcount')) - 1);
  const shownRows = await page.$eval('[data-repo-panel] [role="grid"] .rows', (r) => Math.round(r.getBoundingClientRect().height / 26));
  if (jumpArg < 0) jumpRows = Math.min(jumpRows, Math.max(1, Math.floor(shownRows / 10)));
  const cdp = await browser.context.newCDPSession(page);
  const grid = page.locator('[data-repo-panel] [role="grid"]');
  const box = await grid.boundingBox();

  async function scroll() {
    await page.evaluate(() => {
      window.__bench.frames = [];
      window.__bench.blank = [];
    });
    const started = Date.now();
    const jumps = [];
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Wheel steps (about 3 s).
    for (let i = 0; i < 90; i++) {
      await page.mouse.wheel(0, 120);
      await page.waitForTimeout(30);
    }
    // PageDown (about 2 s).
    await grid.focus();
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press('PageDown');
      await page.waitForTimeout(100);
    }
    // End and Home.
    for (const key of ['End', 'Home']) {
      await page.keyboard.press(key);
      await page.waitForTimeout(500);
    }
    // Jumps of `jumpRows` rows down the history until the remaining time is used.
    let row = 0;
    while (Date.now() - started < 10_000) {
      row = (row + jumpRows) % shownRows;
      const at = await page.evaluate((top) => {
        const s = document.querySelector('[data-repo-panel] [role="grid"] .scroller');
        window.__bench.watchBlank = true;
        s.scrollTop = top;
        return performance.now();
      }, row * 26);
      jumps.push(at);
      await page.waitForTimeout(400);
    }
    const probe = await page.evaluate(() => {
      window.__bench.watchBlank = false;
      return { frames: window.__bench.frames, blank: window.__bench.blank };
    });
    const intervals = probe.frames.slice(1).map((t, i) => t - probe.frames[i]);
    // Blank time after a jump: from the jump to the last frame with a blank row in view before
    // the next jump.
    const blankAfterJump = jumps.map((at, i) => {
      const until = jumps[i + 1] ?? Infinity;
      const blanks = probe.blank.filter(([t, b]) => b && t >= at && t < until).map(([t]) => t);
      return blanks.length ? Math.round(Math.max(...blanks) - at) : 0;
    });
    return {
      seconds: Math.round((Date.now() - started) / 100) / 10,
      frames: probe.frames.length,
      p95FrameMs: Math.round(percentile(intervals, 95) * 10) / 10,
      maxFrameMs: Math.round(Math.max(...intervals) * 10) / 10,
      jumps: jumps.length,
      // The jumps take what is left of the 10 s: on a slow machine nothing may be left.
      maxBlankAfterJumpMs: jumps.length ? Math.max(0, ...blankAfterJump) : 'not measured: the wheel and key phases took the whole 10 s',
    };
  }

  const firstScroll = dragOnly ? null : await scroll();
  const heapAfterFirst = dragOnly ? null : await heapMb(cdp);
  const secondScroll = dragOnly ? null : await scroll();
  const heapAfterSecond = dragOnly ? null : await heapMb(cdp);

  // A drag of the scroll bar's thumb from the top to the bottom.
  async function drag() {
    await page.evaluate(() => (document.querySelector('[data-repo-panel] [role="grid"] .scroller').scrollTop = 0));
    await page.waitForTimeout(1000);
    const bar = await page.$eval('[data-repo-panel] [role="grid"] .scroller', (s) => {
      const r = s.getBoundingClientRect();
      // The scroll bar is the strip right of the content; the thumb starts at its top.
      return { x: r.right - (s.offsetWidth - s.clientWidth) / 2, top: r.top, bottom: r.bottom, width: s.offsetWidth - s.clientWidth };
    });
    if (bar.width <= 0) return { error: 'the grid has no scroll bar to drag' };
    // Find the thumb below the scroll bar's arrow button: the first press that a small move
    // turns into scrolling.
    const scrollTop = () => page.$eval('[data-repo-panel] [role="grid"] .scroller', (s) => s.scrollTop);
    let grab = null;
    for (let y = bar.top + 2; y < bar.top + 60 && grab === null; y += 3) {
      await page.mouse.move(bar.x, y);
      await page.mouse.down();
      await page.mouse.move(bar.x, y + 2);
      if ((await scrollTop()) > 0) grab = y;
      await page.mouse.up();
      await page.evaluate(() => (document.querySelector('[data-repo-panel] [role="grid"] .scroller').scrollTop = 0));
    }
    if (grab === null) return { error: 'found no scroll-bar thumb to drag' };
    await page.waitForTimeout(1000);
    await page.mouse.move(bar.x, grab);
    await page.evaluate(() => {
      window.__bench.frames = [];
      window.__bench.rows = { requests: 0, bytes: 0 };
    });
    await page.mouse.down();
    const steps = 120;
    for (let i = 1; i <= steps; i++) {
      await page.mouse.move(bar.x, grab + ((bar.bottom - grab) * i) / steps);
      await page.waitForTimeout(16);
    }
    const during = await page.evaluate(() => window.__bench.frames.slice());
    await page.mouse.up();
    const scrolled = await page.$eval('[data-repo-panel] [role="grid"] .scroller', (s) => s.scrollTop);
    // The drag has ended when the rows in view are filled.
    const settled = Date.now();
    await page
      .waitForFunction(
        () => {
          const s = document.querySelector('[data-repo-panel] [role="grid"] .scroller');
          const box = s.getBoundingClientRect();
          const rows = [...s.querySelectorAll('[role="row"][data-index]:not([hidden])')].filter((r) => {
            const b = r.getBoundingClientRect();
            return b.bottom > box.top + 30 && b.top < box.bottom;
          });
          return rows.length > 0 && rows.every((r) => r.getAttribute('aria-busy') !== 'true');
        },
        null,
        { timeout: 30_000, polling: 'raf' },
      )
      .catch(() => {});
    const filledMs = Date.now() - settled;
    await page.waitForTimeout(500);
    const rows = await page.evaluate(() => window.__bench.rows);
    const intervals = during.slice(1).map((t, i) => t - during[i]);
    return {
      reachedRow: Math.round(scrolled / 26),
      frames: during.length,
      p95FrameMs: Math.round(percentile(intervals, 95) * 10) / 10,
      maxFrameMs: Math.round(Math.max(...intervals) * 10) / 10,
      rowsFilledAfterReleaseMs: filledMs,
      getRowsRequests: rows.requests,
      getRowsKb: Math.round(rows.bytes / 1024),
    };
  }
  const scrollBarDrag = await drag();

  // Context menus on rows spread over the history, and the name dialogs they open.
  await page.evaluate(() => (window.__bench.shown = []));
  for (let i = 0; i < (dragOnly ? 0 : 6); i++) {
    const row = Math.floor((i * shownRows) / 6);
    await page.evaluate((top) => (document.querySelector('[data-repo-panel] [role="grid"] .scroller').scrollTop = top), row * 26);
    const cell = page.locator(`[data-repo-panel] [role="row"][data-index="${row}"][data-hash] [data-cell="description"]`);
    await cell.waitFor();
    await cell.click({ button: 'right' });
    await page.getByRole('menuitem', { name: i % 2 ? 'Create tag here…' : 'Create branch here…' }).click();
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  }
  const shown = await page.evaluate(() => window.__bench.shown);
  const worst = (role) => (dragOnly ? null : Math.round(Math.max(...shown.filter((s) => s.role === role).map((s) => s.ms))));

  const assets = join(here, '..', 'dist', 'assets');
  const bundleBytes = readdirSync(assets)
    .filter((f) => f.endsWith('.js') || f.endsWith('.css'))
    .reduce((sum, f) => sum + statSync(join(assets, f)).size, 0);

  console.log(
    JSON.stringify(
      {
        repository: repo,
        totalRows,
        shownRows,
        jumpRows,
        firstRowsPaintedMs: Math.round(first.firstRowsFrame - first.firstRowsEvent),
        firstScroll,
        secondScroll,
        heapAfterFirstScrollMb: heapAfterFirst,
        heapAfterSecondScrollMb: heapAfterSecond,
        scrollBarDrag,
        bundleKb: Math.round(bundleBytes / 1024),
        contextMenuMaxMs: worst('menu'),
        nameDialogMaxMs: worst('dialog'),
      },
      null,
      2,
    ),
  );
} finally {
  await browser.close();
  await server.stop();
}
