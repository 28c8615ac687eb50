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

  it('asks for rows only where a drag of the scroll bar comes to rest', async () => {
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
    // The grid's clock moves 16 ms per step, however long the busy machine takes for one.
    let clock = performance.now() + 1_000;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => clock);
    // One frame per step, each far past the last: the thumb dragged down the whole history.
    for (let step = 1; step <= 40; step++) {
      scroller.scrollTop = step * 2_000 * 26;
      scroller.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => setTimeout(r, 0));
      clock += 16;
    }
    expect(pagesAsked().size).toBe(before);
    // The view rests: the grid's own timer fills it.
    clock += 200;
    await frames();
    await frames();
    now.mockRestore();
    const asked = [...pagesAsked()].slice(before);
    expect(asked.length).toBeGreaterThan(0);
    // Only pages at the resting place (with the read-ahead below it).
    for (const start of asked) expect(start).toBeGreaterThanOrEqual(80_000 - 400);
    expect(asked.length).toBeLessThanOrEqual(4);
  });
});
