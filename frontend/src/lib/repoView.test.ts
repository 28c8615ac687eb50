import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { RepoView, storeOptions, readStoredOptions } from './repoView.svelte';
import { FakeCore, FakeHistory, hashes, snap } from './testing/fakeCore';
import { ROW_H } from './tuning';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  core.on('perf_mark', () => null);
  localStorage.clear();
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

function open(n: number, over = {}) {
  const s = snap({ repoId: 1, totalRows: n, ...over });
  const history = new FakeHistory(core, s, hashes(n));
  const view = new RepoView(1, s);
  view.viewportH = 260;
  return { view, history, s };
}

describe('adopting snapshots', () => {
  it('ignores a lower seq even with a newer generation', async () => {
    const { view } = open(10, { seq: 5 });
    await flush();
    view.applySnapshot(snap({ repoId: 1, seq: 4, generation: 9, totalRows: 3 }));
    await flush();
    expect(view.snapshot.seq).toBe(5);
    expect(view.snapshot.generation).toBe(1);
  });

  it('shows more rows of the same generation at once and ignores fewer', async () => {
    const { view } = open(10, { seq: 5 });
    await flush();
    view.applySnapshot(snap({ repoId: 1, seq: 6, totalRows: 8 }));
    expect(view.snapshot.totalRows).toBe(10);
    view.applySnapshot(snap({ repoId: 1, seq: 6, totalRows: 12 }));
    expect(view.snapshot.totalRows).toBe(12);
    expect(view.cache.totalRows).toBe(12);
  });

  it('ignores an older generation even with a higher seq', async () => {
    const { view } = open(10, { seq: 5, generation: 3 });
    await flush();
    view.applySnapshot(snap({ repoId: 1, seq: 9, generation: 2, totalRows: 50 }));
    await flush();
    expect(view.snapshot.generation).toBe(3);
    expect(view.snapshot.totalRows).toBe(10);
  });

  it('keeps the top row in place across a rebuilt history', async () => {
    const { view, history } = open(2000);
    await flush();
    view.scrollTop = 1000 * ROW_H;
    await view.cache.ensure(1000, 1010);
    const list = hashes(2000);
    const rebuilt = [...hashes(3, 'n'), ...list];
    view.applySnapshot(history.rebuild(rebuilt));
    await flush();
    expect(view.snapshot.generation).toBe(2);
    expect(view.scrollTop).toBe(1003 * ROW_H);
    expect(view.pendingScroll).toBe(1003 * ROW_H);
    expect(view.cache.get(1003)?.hash).toBe(list[1000]);
  });

  it('deselects a commit that is gone from the new history', async () => {
    const { view, history } = open(100);
    await flush();
    const list = hashes(100);
    view.select(list[5], 5);
    view.applySnapshot(history.rebuild(list.filter((_, i) => i !== 5)));
    await flush();
    expect(view.selectedHash).toBeNull();
    expect(view.selectedIndex).toBeNull();
  });

  it('gives the selection its new index', async () => {
    const { view, history } = open(100);
    await flush();
    const list = hashes(100);
    view.select(list[5], 5);
    view.applySnapshot(history.rebuild(['x'.repeat(40), ...list]));
    await flush();
    expect(view.selectedHash).toBe(list[5]);
    expect(view.selectedIndex).toBe(6);
  });

  it('retries while the rows keep moving and switches anyway on the third try, with one notice', async () => {
    const { view, history } = open(500);
    await flush();
    const notices: string[] = [];
    view.onNotice = (title) => notices.push(title);
    view.scrollTop = 100 * ROW_H;
    await view.cache.ensure(100, 110);
    const list = hashes(500);
    // The lookup says row 101, but the rows it then loads hold something else there.
    core.on('find_row', () => 101);
    const next = history.rebuild(list);
    view.applySnapshot(next);
    await flush();
    expect(view.snapshot.generation).toBe(2);
    expect(notices).toEqual(['Could not keep your place in the history']);
    expect(core.calls('find_row').length).toBe(3);
  });

  it('switches at once to the first rows when nothing was shown', async () => {
    const s = snap({ repoId: 1, totalRows: 0, loading: true, generation: 1 });
    const history = new FakeHistory(core, s, []);
    const view = new RepoView(1, s);
    await flush();
    view.applySnapshot(history.rebuild(hashes(50), { loading: false }));
    expect(view.snapshot.totalRows).toBe(50);
    expect(core.calls('find_row')).toHaveLength(0);
  });
});

describe('selection and scrolling', () => {
  it('scrolls a row into view and selects it when it arrives', async () => {
    const { view } = open(5000);
    await flush();
    await view.selectRow(3000, true);
    expect(view.selectedIndex).toBe(3000);
    expect(view.pendingScroll).toBe(Math.round(3000 * ROW_H - (260 - ROW_H) / 2));
  });

  it('pins a selection to a hash wherever it lands', async () => {
    const { view } = open(300);
    await flush();
    const list = hashes(300);
    await view.selectRow(10, false, { hash: list[250] });
    expect(view.selectedIndex).toBe(250);
  });
});

describe('view options', () => {
  it('sends branches null when hiding remotes leaves a filter of remote branches only', async () => {
    const { view } = open(10, { remoteBranches: ['origin/a', 'origin/b'] });
    await flush();
    core.on('set_view_options', (a) =>
      snap({ repoId: 1, seq: 9, remoteBranches: ['origin/a', 'origin/b'], viewOptions: a.options as never }),
    );
    await view.setViewOptions({ branches: ['origin/a'], showRemotes: false });
    expect(core.calls('set_view_options')[0].options).toEqual({
      branches: null,
      showRemotes: false,
      showTags: true,
      showStashes: true,
    });
    // The user's filter itself survives, and applies again when remotes are shown.
    expect(view.viewOptions.branches).toEqual(['origin/a']);
    expect(readStoredOptions('/repos/repo1')?.branches).toEqual(['origin/a']);
  });

  it('does not send stored options equal to the back end’s', async () => {
    storeOptions('/repos/repo1', { branches: null, showRemotes: false, showTags: true, showStashes: true });
    core.on('set_view_options', () => {
      throw new Error('not expected');
    });
    const { view } = open(10, { viewOptions: { branches: null, showRemotes: false, showTags: true, showStashes: true } });
    await flush();
    expect(core.calls('set_view_options')).toHaveLength(0);
    expect(view.viewOptions.showRemotes).toBe(false);
  });

  it('holds snapshots back until the filtered history answers', async () => {
    vi.useFakeTimers();
    storeOptions('/repos/repo1', { branches: null, showRemotes: false, showTags: true, showStashes: true });
    let answer!: (s: unknown) => void;
    core.on('set_view_options', () => new Promise((r) => (answer = r)));
    const s = snap({ repoId: 1, totalRows: 10, seq: 1 });
    new FakeHistory(core, s, hashes(10));
    const view = new RepoView(1, s);
    await vi.advanceTimersByTimeAsync(0);
    // The unfiltered snapshot is held: the tab keeps showing the placeholder.
    expect(view.snapshot.generation).toBe(-1);
    expect(core.calls('set_view_options')).toHaveLength(1);
    answer(snap({ repoId: 1, seq: 2, generation: 2, totalRows: 4, viewOptions: core.calls('set_view_options')[0].options as never }));
    await vi.advanceTimersByTimeAsync(0);
    expect(view.snapshot.generation).toBe(2);
  });

  it('ends a hold after two seconds without an answer', async () => {
    vi.useFakeTimers();
    storeOptions('/repos/repo1', { branches: null, showRemotes: false, showTags: true, showStashes: true });
    core.on('set_view_options', () => new Promise(() => {}));
    const s = snap({ repoId: 1, totalRows: 10, seq: 1 });
    new FakeHistory(core, s, hashes(10));
    const view = new RepoView(1, s);
    await vi.advanceTimersByTimeAsync(1999);
    expect(view.snapshot.generation).toBe(-1);
    await vi.advanceTimersByTimeAsync(2);
    expect(view.snapshot.generation).toBe(1);
  });
});

describe('refresh and fetch', () => {
  it('does nothing on a second refresh and spins at least 400 ms', async () => {
    vi.useFakeTimers();
    const { view } = open(10);
    core.on('refresh', () => snap({ repoId: 1, totalRows: 10, seq: 2 }));
    const first = view.refresh();
    void view.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls('refresh')).toHaveLength(1);
    expect(view.refreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(399);
    expect(view.refreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(2);
    await first;
    expect(view.refreshing).toBe(false);
  });

  it('does not fetch without remotes and stops a spinner no snapshot confirms', async () => {
    vi.useFakeTimers();
    const bare = open(10);
    core.on('fetch', () => null);
    bare.view.fetch();
    expect(core.calls('fetch')).toHaveLength(0);

    const { view } = open(10, { remotes: ['origin'] });
    view.fetch();
    expect(view.fetching).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(view.fetching).toBe(false);
  });

  it('reports a finished fetch that failed', async () => {
    const { view } = open(10, { remotes: ['origin'], seq: 1 });
    core.on('fetch', () => null);
    const notices: [string, string][] = [];
    view.onNotice = (t, x) => notices.push([t, x]);
    view.fetch();
    view.applySnapshot(
      snap({
        repoId: 1,
        totalRows: 10,
        seq: 2,
        remotes: ['origin'],
        fetch: { running: false, lastError: 'no route', lastErrorDetail: 'ssh said no', lastAtMs: Date.now() + 1 },
      }),
    );
    expect(notices).toEqual([['Fetch failed: no route', 'ssh said no']]);
    expect(view.fetching).toBe(false);
  });
});
