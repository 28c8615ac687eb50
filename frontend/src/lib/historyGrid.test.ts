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

const frames = async () => {
  for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 20));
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
  // grid's clock (which moves only as the test says, however long the busy machine takes).
  async function drag(gapMs: number, holdThumb: boolean, steps = 20) {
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
    const pagesAsked = () => new Set(core.calls('get_rows').map((a) => a.start as number));
    const before = pagesAsked().size;
    let clock = performance.now() + 1_000;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => clock);
    if (holdThumb) scroller.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    for (let step = 1; step <= steps; step++) {
      scroller.scrollTop = step * 4_000 * 26;
      scroller.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(r));
      clock += gapMs;
      // Time for the grid's own timer to wake it before the next step.
      await new Promise((r) => setTimeout(r, gapMs > 16 ? 70 : 0));
    }
    const duringDrag = pagesAsked().size - before;
    if (holdThumb) window.dispatchEvent(new PointerEvent('pointerup'));
    // The view rests: the grid's own timer fills it.
    clock += 200;
    await frames();
    await frames();
    now.mockRestore();
    return { duringDrag, afterwards: [...pagesAsked()].slice(before) };
  }

  it.each([
    ['a drag that holds the thumb', 16, true, 0],
    ['a hesitating drag that holds the thumb', 80, true, 0],
    // Without the press, the first jump looks like a click in the track: its pages, no more.
    ['a quick drag whose press the page did not see', 16, false, 6],
  ])('asks for rows only where %s comes to rest', async (_, gapMs, holdThumb, firstJumpPages) => {
    const { duringDrag, afterwards } = await drag(gapMs as number, holdThumb as boolean);
    expect(duringDrag).toBeLessThanOrEqual(firstJumpPages as number);
    const atRest = afterwards.filter((start) => start >= 80_000 - 400);
    expect(atRest.length).toBeGreaterThan(0);
    expect(atRest.length).toBeLessThanOrEqual(4);
    // Nothing else but the first jump's pages.
    expect(afterwards.length - atRest.length).toBe(duringDrag);
  });

  it('fetches the rows of a single jump (a click in the track) as soon as it fills', async () => {
    const { duringDrag } = await drag(60, false, 1);
    expect(duringDrag).toBeGreaterThan(0);
  });
});
