import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { RepoSearch, type SearchHost } from './search.svelte';
import { beyondText, hashMarkLength, resultText, splitAtMatch } from './searchText';
import { FakeCore, snap } from './testing/fakeCore';
import type { Snapshot } from './wire';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

class Host implements SearchHost {
  repoId = 1;
  snapshot: Snapshot = snap({ repoId: 1, totalRows: 100 });
  selectedIndex: number | null = null;
  disposed = false;
  viewportH = 260;
  notices: string[] = [];
  selectRow = vi.fn(async (index: number) => {
    this.selectedIndex = index;
  });
  notice(_: unknown, title: string) {
    this.notices.push(title);
  }
}

describe('match functions', () => {
  it.each([
    ['Fix the Bug', 'bug', ['Fix the ', 'Bug', '']],
    ['nothing', 'bug', ['nothing', '', '']],
    ['Straße kaputt', 'straße', ['', 'Straße', ' kaputt']],
    // "İ" lower-cases to two units; a needle ending inside it widens to the whole letter.
    ['xİy', 'i', ['x', 'İ', 'y']],
    ['ÄRGER', 'är', ['', 'ÄR', 'GER']],
  ])('splitAtMatch(%s, %s)', (text, needle, parts) => expect(splitAtMatch(text, needle)).toEqual(parts));

  it.each([
    ['abc', 0],
    ['abcde', 5],
    ['abcd1', 0],
    ['abcdef0123', 8],
    ['abcx', 0],
    ['bcde', 0],
  ])('hashMarkLength with %s is %d', (needle, n) => expect(hashMarkLength('abcdef0123456789', needle)).toBe(n));

  it.each([
    [-1, 0, 'No results'],
    [-1, 1, '1 result'],
    [0, 1234, '1 of 1,234'],
    [-1, 1234, '1,234 results'],
  ])('resultText(%d, %d) is %s', (i, n, text) => expect(resultText(i, n)).toBe(text));
});

describe('RepoSearch', () => {
  it('selects the first message match when the quick search finds nothing', async () => {
    const host = new Host();
    core.on('search_commits', () => []);
    core.on('search_bodies', () => ({ generation: 1, rows: [9, 5] }));
    const search = new RepoSearch(host);
    search.run('needle');
    await vi.waitFor(() => expect(host.selectRow).toHaveBeenCalled());
    expect(host.selectRow).toHaveBeenCalledWith(5, true, { generation: 1 });
    expect(search.hits).toEqual([5, 9]);
    expect(search.bodyPending).toBe(false);
  });

  it('merges message matches into the quick hits and selects the first quick hit', async () => {
    const host = new Host();
    core.on('search_commits', () => [3, 8]);
    core.on('search_bodies', () => ({ generation: 1, rows: [8, 20] }));
    const search = new RepoSearch(host);
    search.run('x');
    await vi.waitFor(() => expect(search.hits).toEqual([3, 8, 20]));
    expect(host.selectRow).toHaveBeenCalledTimes(1);
    expect(host.selectRow).toHaveBeenCalledWith(3, true, { generation: 1 });
  });

  it('steps through the hits with wrapping', async () => {
    const host = new Host();
    const search = new RepoSearch(host);
    search.hits = [3, 8, 20];
    search.generation = 1;
    host.selectedIndex = 20;
    await search.next();
    expect(host.selectedIndex).toBe(3);
    host.selectedIndex = null;
    await search.prev();
    expect(host.selectedIndex).toBe(20);
    host.selectedIndex = 8;
    await search.prev();
    expect(host.selectedIndex).toBe(3);
  });

  it('clears everything on a blank query and drops answers of an older query', async () => {
    const host = new Host();
    let answer!: (v: number[]) => void;
    core.on('search_commits', () => new Promise((r) => (answer = r)));
    const search = new RepoSearch(host);
    search.run('old');
    search.run('   ');
    answer([1, 2]);
    await Promise.resolve();
    expect(search.hits).toEqual([]);
    expect(search.generation).toBe(-1);
    expect(search.pending).toBe(false);
  });

  it('reports a failed quick search', async () => {
    const host = new Host();
    core.on('search_commits', () => {
      throw new Error('boom');
    });
    const search = new RepoSearch(host);
    search.run('x');
    await vi.waitFor(() => expect(host.notices).toEqual(['Search failed']));
  });

  it('follows a loading history at most every 250 ms and searches messages once loaded', async () => {
    vi.useFakeTimers();
    const host = new Host();
    host.snapshot = snap({ repoId: 1, totalRows: 100, loading: true });
    core.on('search_commits', () => [1]);
    core.on('search_bodies', () => ({ generation: 1, rows: [] }));
    const search = new RepoSearch(host);
    search.run('x');
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls('search_commits')).toHaveLength(1);
    expect(core.calls('search_bodies')).toHaveLength(0);

    for (const rows of [200, 300, 400]) {
      host.snapshot = { ...host.snapshot, totalRows: rows };
      search.rowsChanged(false);
    }
    await vi.advanceTimersByTimeAsync(100);
    expect(core.calls('search_commits')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(core.calls('search_commits')).toHaveLength(2);

    host.snapshot = { ...host.snapshot, totalRows: 500, loading: false };
    search.rowsChanged(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls('search_commits')).toHaveLength(3);
    expect(core.calls('search_bodies')).toHaveLength(1);
  });

  it('waits for the snapshot that holds a hit the page does not know yet, then selects it', async () => {
    const host = new Host();
    host.snapshot = snap({ repoId: 1, totalRows: 999, loading: true });
    core.on('search_commits', () => [7807, 9000]);
    const search = new RepoSearch(host);
    search.run('x');
    await vi.waitFor(() => expect(search.hits).toEqual([7807, 9000]));
    expect(host.selectRow).not.toHaveBeenCalled();
    host.snapshot = { ...host.snapshot, totalRows: 5000 };
    search.rowsChanged(false);
    expect(host.selectRow).not.toHaveBeenCalled();
    // Known, but not yet the rows below it that centring needs.
    host.snapshot = { ...host.snapshot, totalRows: 7810 };
    search.rowsChanged(false);
    expect(host.selectRow).not.toHaveBeenCalled();
    host.snapshot = { ...host.snapshot, totalRows: 8000 };
    search.rowsChanged(false);
    expect(host.selectRow).toHaveBeenCalledWith(7807, true, { generation: 1 });
  });

  it.each([
    ['selects the first hit that a later look finds', null, 700],
    ['leaves a row the user chose meanwhile', 4, null],
  ])('%s while the history loads', async (_, chosen, selected) => {
    vi.useFakeTimers();
    const host = new Host();
    host.snapshot = snap({ repoId: 1, totalRows: 500, loading: true });
    let answer: number[] = [];
    core.on('search_commits', () => answer);
    const search = new RepoSearch(host);
    search.run('x');
    await vi.advanceTimersByTimeAsync(0);
    expect(search.hits).toEqual([]);
    if (chosen !== null) host.selectedIndex = chosen;
    answer = [700, 900];
    host.snapshot = { ...host.snapshot, totalRows: 1000 };
    search.rowsChanged(false);
    await vi.advanceTimersByTimeAsync(300);
    expect(search.hits).toEqual([700, 900]);
    expect(host.selectedIndex).toBe(selected ?? chosen);
    expect(host.selectRow).toHaveBeenCalledTimes(selected === null ? 0 : 1);
  });

  it('forgets a waiting hit when the user selects a row meanwhile', async () => {
    const host = new Host();
    host.snapshot = snap({ repoId: 1, totalRows: 999, loading: true });
    core.on('search_commits', () => [7807]);
    const search = new RepoSearch(host);
    search.run('x');
    await vi.waitFor(() => expect(search.hits).toEqual([7807]));
    host.selectedIndex = 4;
    host.snapshot = { ...host.snapshot, totalRows: 8000 };
    search.rowsChanged(false);
    expect(host.selectRow).not.toHaveBeenCalled();
  });

  it('never selects a hit past the rows the grid shows, and counts it apart', async () => {
    const host = new Host();
    host.snapshot = snap({ repoId: 1, totalRows: 1_000_000 });
    core.on('search_commits', () => [100, 600_000]);
    core.on('search_bodies', () => ({ generation: 1, rows: [] }));
    const search = new RepoSearch(host);
    search.run('x');
    await vi.waitFor(() => expect(host.selectRow).toHaveBeenCalledWith(100, true, { generation: 1 }));
    expect(search.beyondGrid).toBe(1);
    await search.next();
    await search.prev();
    expect(host.selectRow.mock.calls.map((c) => c[0])).toEqual([100, 100, 100]);

    core.on('search_commits', () => [700_000]);
    host.selectRow.mockClear();
    search.run('y');
    await vi.waitFor(() => expect(search.hits).toEqual([700_000]));
    await search.next();
    expect(host.selectRow).not.toHaveBeenCalled();
    expect(beyondText(search.beyondGrid)).toBe('1 not shown');
    expect(beyondText(0)).toBe('');
  });

  it('shows hits only for the generation they belong to', () => {
    const host = new Host();
    const search = new RepoSearch(host);
    search.hits = [1];
    search.generation = 0;
    expect(search.liveHits).toEqual([]);
    search.generation = 1;
    expect(search.liveHits).toEqual([1]);
  });
});
