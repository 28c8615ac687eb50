import { describe, expect, it, vi } from 'vitest';
import { PageCache } from './pageCache';
import type { GraphRow, RowsPage } from './wire';

function row(index: number, hash = `h${index}`): GraphRow {
  return {
    index, kind: 'commit', hash, parents: [], author: 'a', email: 'e', time: 0, subject: 's',
    lane: 0, color: 0, edges: [], labels: [], isHead: false, isMerge: false, detachedWorktrees: [],
  };
}

function fakeHistory(total: number, generation = 1) {
  const calls: number[] = [];
  const fetchPage = vi.fn(async (gen: number, start: number, count: number): Promise<RowsPage> => {
    calls.push(start / 200);
    const rows = [];
    for (let i = start; i < Math.min(total, start + count); i++) rows.push(row(i));
    return { generation: gen === generation ? gen : -1, start, rows };
  });
  return { fetchPage, calls };
}

describe('PageCache', () => {
  it.each([
    [1000, 0, 10, [0, 1]],
    [1000, 450, 530, [1, 2, 3]],
    [1000, 990, 2000, [3, 4]],
    [1000, -50, 10, [0, 1]],
  ])('on %d rows ensure(%d, %d) loads pages %j', async (total, first, last, pages) => {
    const { fetchPage, calls } = fakeHistory(total);
    const cache = new PageCache(fetchPage);
    cache.reset(1, total);
    await cache.ensure(first, last);
    expect(calls.sort()).toEqual(pages);
    expect(cache.loaded(first, Math.min(last, total - 1))).toBe(true);
  });

  it.each([
    [0, 10, [0]],
    [450, 530, [2]],
    [390, 410, [1, 2]],
  ])('without neighbours ensure(%d, %d) loads pages %j only', async (first, last, pages) => {
    const { fetchPage, calls } = fakeHistory(1000);
    const cache = new PageCache(fetchPage);
    cache.reset(1, 1000);
    await cache.ensure(first, last, false);
    expect(calls.sort()).toEqual(pages);
  });

  it('asks for the first page of an empty cache alone, then the rest of the range', async () => {
    const answers: ((page: RowsPage) => void)[] = [];
    const starts: number[] = [];
    const cache = new PageCache(
      (generation, start) =>
        new Promise<RowsPage>((resolve) => {
          starts.push(start);
          answers.push(() => resolve({ generation, start, rows: Array.from({ length: 200 }, (_, i) => row(start + i)) }));
        }),
    );
    cache.reset(1, 10_000);
    const settled = cache.ensure(450, 850);
    await Promise.resolve();
    expect(starts).toEqual([400]);
    answers[0]({} as RowsPage);
    await vi.waitFor(() => expect(starts).toEqual([400, 200, 600, 800, 1000]));
    for (const answer of answers.slice(1)) answer({} as RowsPage);
    await settled;
    expect(cache.loaded(200, 1199)).toBe(true);
  });

  it('settles at once on an empty history', async () => {
    const { fetchPage } = fakeHistory(0);
    const cache = new PageCache(fetchPage);
    cache.reset(1, 0);
    await cache.ensure(0, 100);
    expect(fetchPage).not.toHaveBeenCalled();
  });

  it('never asks for a page twice at once and touches held pages', async () => {
    const { fetchPage, calls } = fakeHistory(1000);
    const cache = new PageCache(fetchPage);
    cache.reset(1, 1000);
    await Promise.all([cache.ensure(0, 10), cache.ensure(5, 20)]);
    expect(calls).toEqual([0, 1]);
    await cache.ensure(0, 10);
    expect(calls).toEqual([0, 1]);
    expect(cache.get(150)?.hash).toBe('h150');
    expect(cache.byHash('h3')?.index).toBe(3);
  });

  it('drops an answer that arrives after a reset to another generation', async () => {
    let release!: (p: RowsPage) => void;
    const fetchPage = vi.fn(() => new Promise<RowsPage>((r) => (release = r)));
    const cache = new PageCache(fetchPage);
    const onUpdate = vi.fn();
    cache.onUpdate = onUpdate;
    cache.reset(1, 100);
    const settled = cache.ensure(0, 10);
    await Promise.resolve();
    cache.reset(2, 100);
    release({ generation: 1, start: 0, rows: [row(0)] });
    await settled;
    expect(onUpdate).not.toHaveBeenCalled();
    expect(cache.get(0)).toBeUndefined();
  });

  it('gives up the requests of pages the view moved away from, and drops their late answers', async () => {
    const releases = new Map<number, (p: RowsPage) => void>();
    const signals = new Map<number, AbortSignal>();
    // A transport that cannot stop a request: its answer still comes.
    const fetchPage = vi.fn(
      (_gen: number, start: number, _count: number, signal: AbortSignal) =>
        new Promise<RowsPage>((r) => {
          releases.set(start, r);
          signals.set(start, signal);
        }),
    );
    const cache = new PageCache(fetchPage);
    const onUpdate = vi.fn();
    const onError = vi.fn();
    cache.onUpdate = onUpdate;
    cache.onError = onError;
    cache.reset(1, 100_000);
    // The first page of an empty cache is asked alone.
    void cache.ensure(0, 10);
    await Promise.resolve();
    const far = cache.ensure(50_000, 50_010);
    await Promise.resolve();
    expect([...signals].filter(([, s]) => s.aborted).map(([start]) => start)).toEqual([0]);
    releases.get(0)!({ generation: 1, start: 0, rows: [row(0)] });
    for (const start of [49_800, 50_000, 50_200]) releases.get(start)!({ generation: 1, start, rows: Array.from({ length: 200 }, (_, i) => row(start + i)) });
    await far;
    expect(cache.get(0)).toBeUndefined();
    expect(cache.get(50_005)?.index).toBe(50_005);
    expect(onUpdate).toHaveBeenCalledTimes(3);
    expect(onError).not.toHaveBeenCalled();
    // Asked for again, a page given up is requested anew.
    void cache.ensure(0, 10);
    await Promise.resolve();
    expect(fetchPage.mock.calls.filter((c) => c[1] === 0)).toHaveLength(2);
  });

  it('drops the empty page of generation -1 and reports failures of its own generation', async () => {
    const cache = new PageCache(async () => ({ generation: -1, start: 0, rows: [] }));
    cache.reset(1, 100);
    await cache.ensure(0, 10);
    expect(cache.loaded(0, 10)).toBe(false);

    const failing = new PageCache(async () => {
      throw new Error('gone');
    });
    const onError = vi.fn();
    failing.onError = onError;
    failing.reset(1, 100);
    await failing.ensure(0, 10);
    expect(onError).toHaveBeenCalledTimes(1);
  });

  it('evicts the least recently used pages outside the wanted range', async () => {
    const { fetchPage } = fakeHistory(10_000);
    const cache = new PageCache(fetchPage);
    cache.reset(1, 10_000);
    // Load pages 0..8 one at a time (each ensure also loads its neighbours).
    for (const p of [10, 12, 14, 16]) await cache.ensure(p * 200, p * 200);
    // Held: 9..17 minus none evicted yet (9 pages > 8): the oldest outside the wanted range went.
    expect(cache.heldPages().length).toBeLessThanOrEqual(8);
    await cache.ensure(4 * 200, 6 * 200 + 199);
    const held = cache.heldPages();
    expect(held).toEqual(expect.arrayContaining([3, 4, 5, 6, 7]));
    expect(held.length).toBe(8);
  });

  it('keeps every wanted page even beyond eight', async () => {
    const { fetchPage } = fakeHistory(10_000);
    const cache = new PageCache(fetchPage);
    cache.reset(1, 10_000);
    await cache.ensure(0, 12 * 200);
    for (let p = 0; p <= 12; p++) expect(cache.heldPages()).toContain(p);
  });

  it('counts the short last page as complete', async () => {
    const { fetchPage, calls } = fakeHistory(1234);
    const cache = new PageCache(fetchPage);
    cache.reset(1, 1234);
    await cache.ensure(1200, 1233);
    expect(calls.sort()).toEqual([5, 6]);
    await cache.ensure(1200, 1233);
    expect(calls.sort()).toEqual([5, 6]);
  });

  it('asks again for a page that came back short while the history grew', async () => {
    let total = 100;
    const calls: number[] = [];
    const cache = new PageCache(async (gen, start, count) => {
      calls.push(start);
      const rows = [];
      for (let i = start; i < Math.min(total, start + count); i++) rows.push(row(i));
      return { generation: gen, start, rows };
    });
    cache.reset(1, 100);
    await cache.ensure(0, 99);
    total = 300;
    cache.reset(1, 300);
    await cache.ensure(0, 250);
    expect(calls).toEqual([0, 0, 200]);
    expect(cache.get(150)?.index).toBe(150);
  });

  it('drops the least recently used page outside the wanted range when a ninth arrives', async () => {
    const waiting = new Map<number, () => void>();
    const cache = new PageCache(
      (gen, start) =>
        new Promise<RowsPage>((resolve) =>
          waiting.set(start / 200, () => resolve({ generation: gen, start, rows: [row(start)].concat(
            Array.from({ length: 199 }, (_, k) => row(start + k + 1)),
          ) })),
        ),
    );
    cache.reset(1, 20 * 200);
    const arrive = async (...pages: number[]) => {
      await new Promise((r) => setTimeout(r, 0));
      for (const p of pages) {
        waiting.get(p)!();
        waiting.delete(p);
        await new Promise((r) => setTimeout(r, 0));
      }
    };
    void cache.ensure(0, 9 * 200);
    await arrive(0, 1, 2, 3, 7, 8, 9, 10);
    expect(cache.heldPages()).toEqual([0, 1, 2, 3, 7, 8, 9, 10]);
    // Wanting pages 4 to 6 touches the held neighbours 3 and 7 and joins the loads in flight.
    void cache.ensure(4 * 200, 6 * 200 + 199);
    await arrive(4);
    expect(cache.heldPages()).toEqual([1, 2, 8, 9, 10, 3, 7, 4]);
    await arrive(5, 6);
    expect(cache.heldPages()).toEqual([8, 9, 10, 3, 7, 4, 5, 6]);
  });
});
