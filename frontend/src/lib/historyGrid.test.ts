import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { appState } from './appState.svelte';
import HistoryGrid from './HistoryGrid.svelte';
import { RepoView } from './repoView.svelte';
import { FakeCore, makeRow, snap } from './testing/fakeCore';
import type { GraphRow } from './wire';

let core: FakeCore;
let rows: GraphRow[];
beforeEach(() => {
  core = new FakeCore();
  core.on('perf_mark', () => null);
  rows = [
    makeRow(0, 'uncommitted', { kind: 'uncommitted' }),
    ...Array.from({ length: 30 }, (_, i) => makeRow(i + 1, `${String(i).padStart(2, '0')}`.repeat(20))),
  ];
  core.on('get_rows', (a) => ({
    generation: a.generation,
    start: a.start,
    rows: rows.slice(a.start as number, (a.start as number) + (a.count as number)),
  }));
  core.on('get_snapshot', () => snap({ repoId: 1, totalRows: rows.length, uncommittedSubject: 'Uncommitted changes (2)' }));
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

// The grid's clock, its timers and its animation frames move only as the test says, however
// long the machine takes; a frame is 16 ms of that clock.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
});
afterEach(() => {
  vi.useRealTimers();
});
const FRAME_MS = 16;
const frames = async (count = 4) => {
  for (let i = 0; i < count; i++) await vi.advanceTimersByTimeAsync(FRAME_MS);
};

describe('HistoryGrid', () => {
  it('shows loaded rows, copies a hash from the commit cell but not from the uncommitted row', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const view = new RepoView(1, snap({ repoId: 1, totalRows: rows.length }));
    render(HistoryGrid, { view });
    await frames();
    const grid = screen.getByRole('grid', { name: 'Commits' });
    expect(grid.getAttribute('aria-rowcount')).toBe(String(rows.length + 1));
    const first = document.getElementById('vyn-1-1')!;
    expect(first.dataset.hash).toBe(rows[1].hash);
    expect(first.textContent).toContain('commit');

    await fireEvent.click(first.querySelector('[data-cell="commit"]')!);
    expect(view.selectedIndex).toBe(1);
    expect(writeText).toHaveBeenCalledWith(rows[1].hash);
    await frames();
    expect(appState.toasts.at(-1)?.message).toBe('Copied the hash.');

    const uncommitted = document.getElementById('vyn-1-0')!;
    expect(uncommitted.textContent).toContain('Uncommitted changes (2)');
    await fireEvent.click(uncommitted.querySelector('[data-cell="commit"]')!);
    expect(view.selectedHash).toBe('uncommitted');
    expect(writeText).toHaveBeenCalledTimes(1);
  });

  it('leaves Escape alone when nothing is selected and clears a selection with it', async () => {
    const view = new RepoView(1, snap({ repoId: 1, totalRows: rows.length }));
    render(HistoryGrid, { view });
    await frames();
    const grid = screen.getByRole('grid');
    const unhandled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    grid.dispatchEvent(unhandled);
    expect(unhandled.defaultPrevented).toBe(false);
    view.select(rows[3].hash, 3);
    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    grid.dispatchEvent(handled);
    expect(handled.defaultPrevented).toBe(true);
    expect(view.selectedHash).toBeNull();
  });

  it('says how many commits it shows when the history is capped', async () => {
    core.on('get_snapshot', () => snap({ repoId: 1, totalRows: 1_000_000 }));
    const view = new RepoView(1, snap({ repoId: 1, totalRows: 1_000_000 }));
    render(HistoryGrid, { view });
    await frames();
    expect(screen.getByText('Showing the most recent 576,923 commits')).toBeTruthy();
    // Assistive technology is told of the rows it can reach, and of the header row.
    expect(screen.getByRole('grid').getAttribute('aria-rowcount')).toBe(String(576_923 + 1));
  });

  it('invites the first commit on an empty history', async () => {
    rows = [];
    core.on('get_snapshot', () => snap({ repoId: 1, totalRows: 0, head: { branch: 'main', hash: null } }));
    const view = new RepoView(1, snap({ repoId: 1, totalRows: 0, head: { branch: 'main', hash: null } }));
    render(HistoryGrid, { view });
    await frames();
    expect(screen.getByText('No commits yet')).toBeTruthy();
    expect(screen.getByText('Commits made on main show up here.')).toBeTruthy();
  });

  // A drag of the thumb down a 100,000-row history: one far jump per step, `gapMs` apart on the
  // grid's clock. `press` is where the pointer went down, if the page saw it.
  type Press = 'scroll bar' | 'widths unknown' | 'content' | null;
  async function drag(gapMs: number, press: Press, steps = 20, pauseEvery = 0) {
    const total = 100_000;
    core.on('get_snapshot', () => snap({ repoId: 1, totalRows: total }));
    core.on('get_rows', (a) => ({
      generation: a.generation,
      start: a.start,
      rows: Array.from({ length: a.count as number }, (_, i) => makeRow((a.start as number) + i, String((a.start as number) + i).padStart(40, '0'))),
    }));
    const view = new RepoView(1, snap({ repoId: 1, totalRows: total }));
    render(HistoryGrid, { view });
    await frames();
    const scroller = document.querySelector<HTMLElement>('.scroller')!;
    if (press === 'scroll bar' || press === 'content') {
      // A laid-out scroller 600 px wide with a 15 px scroll bar.
      Object.defineProperty(scroller, 'clientWidth', { value: 600, configurable: true });
      Object.defineProperty(scroller, 'offsetWidth', { value: 615, configurable: true });
    }
    const pagesAsked = () => new Set(core.calls('get_rows').map((a) => a.start as number));
    const before = pagesAsked().size;
    if (press) {
      // happy-dom takes the press's place in the target from the event's init.
      const at = { offsetX: press === 'scroll bar' ? 605 : 0 } as PointerEventInit;
      scroller.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, ...at }));
      await vi.advanceTimersByTimeAsync(gapMs);
    }
    const askedAt: number[] = [];
    for (let step = 1; step <= steps; step++) {
      scroller.scrollTop = step * 4_000 * 26;
      scroller.dispatchEvent(new Event('scroll'));
      await vi.advanceTimersByTimeAsync(pauseEvery && step % pauseEvery === 0 ? 10 * gapMs : gapMs);
      askedAt.push(pagesAsked().size - before);
    }
    const duringDrag = pagesAsked().size - before;
    if (press) window.dispatchEvent(new PointerEvent('pointerup'));
    // The view rests: the grid's own timer fills it.
    await vi.advanceTimersByTimeAsync(1_500);
    return { duringDrag, askedAt, afterwards: [...pagesAsked()].slice(before) };
  }

  it.each([
    ['a drag that holds the thumb', 16, 'scroll bar', 0],
    ['a hesitating drag that holds the thumb', 80, 'scroll bar', 0],
    // On a busy machine the moves of a held drag come further apart than a rest between jumps.
    ['a slow drag that holds the thumb', 300, 'scroll bar', 0],
    // Without the press, the first jump looks like a click in the track: its pages, no more.
    ['a quick drag whose press the page did not see', 16, null, 6],
  ])('asks for rows only where %s comes to rest', async (_, gapMs, press, firstJumpPages) => {
    const { duringDrag, afterwards } = await drag(gapMs as number, press as Press);
    expect(duringDrag).toBeLessThanOrEqual(firstJumpPages as number);
    const atRest = afterwards.filter((start) => start >= 80_000 - 400);
    expect(atRest.length).toBeGreaterThan(0);
    expect(atRest.length).toBeLessThanOrEqual(4);
    // Nothing else but the first jump's pages.
    expect(afterwards.length - atRest.length).toBe(duringDrag);
  });

  it('fetches only the page in sight each time a slow held drag pauses', async () => {
    // Moves 300 ms apart, and a pause of 3 s after every third.
    const { askedAt } = await drag(300, 'scroll bar', 9, 3);
    expect(askedAt).toEqual([0, 0, 1, 1, 1, 2, 2, 2, 3]);
  });

  it('fetches the rows of a single jump (a click in the track) as soon as it fills', async () => {
    const { duringDrag } = await drag(60, null, 1);
    expect(duringDrag).toBeGreaterThan(0);
  });

  // A press on the rows, or one whose place the layout cannot tell, is no scroll-bar drag: a
  // jump that follows (the page scrolled to a search hit) fetches its rows at once.
  it.each([['widths unknown'], ['content']])('a press on the scroller (%s) does not hold back fetching', async (press) => {
    const { askedAt } = await drag(60, press as Press, 1);
    expect(askedAt[0]).toBeGreaterThan(0);
  });
});
