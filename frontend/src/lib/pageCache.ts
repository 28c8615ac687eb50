// The history rows of one generation, held in pages and asked for only near where they are
// needed. A history can hold hundreds of thousands of rows; the page never holds them all.

import { MAX_PAGES, PAGE_SIZE } from './tuning';
import type { GraphRow, RowsPage } from './wire';

export type FetchPage = (generation: number, start: number, count: number, signal: AbortSignal) => Promise<RowsPage>;

export class PageCache {
  readonly pageSize = PAGE_SIZE;
  readonly maxPages = MAX_PAGES;
  onUpdate: (() => void) | null = null;
  onError: ((error: unknown) => void) | null = null;

  generation = -1;
  totalRows = 0;
  /** Page number → rows; a Map keeps insertion order, which serves as recency (oldest first). */
  private pages = new Map<number, GraphRow[]>();
  private inflight = new Map<number, { request: Promise<void>; stop: AbortController }>();
  private wanted = { first: 0, last: -1 };

  constructor(private readonly fetchPage: FetchPage) {}

  get rowsGeneration(): number {
    return this.generation;
  }

  /** Pages held, for tests and diagnostics. */
  heldPages(): number[] {
    return [...this.pages.keys()];
  }

  reset(generation: number, totalRows: number): void {
    if (generation !== this.generation) {
      this.generation = generation;
      this.pages.clear();
      for (const { stop } of this.inflight.values()) stop.abort();
      this.inflight.clear();
      this.wanted = { first: 0, last: -1 };
    }
    this.totalRows = totalRows;
  }

  private pageOf(index: number): number {
    return Math.floor(index / this.pageSize);
  }

  get(index: number): GraphRow | undefined {
    const page = this.pages.get(this.pageOf(index));
    return page?.[index - this.pageOf(index) * this.pageSize];
  }

  find(predicate: (row: GraphRow) => boolean): GraphRow | undefined {
    for (const page of this.pages.values()) {
      for (const row of page) if (predicate(row)) return row;
    }
    return undefined;
  }

  byHash(hash: string): GraphRow | undefined {
    return this.find((row) => row.hash === hash);
  }

  loaded(first: number, last: number): boolean {
    const from = Math.max(0, first);
    const to = Math.min(last, this.totalRows - 1);
    for (let p = this.pageOf(from); from <= to && p <= this.pageOf(to); p++) {
      const page = this.pages.get(p);
      if (!page) return false;
      if (p * this.pageSize + page.length - 1 < Math.min(to, p * this.pageSize + this.pageSize - 1)) return false;
    }
    return true;
  }

  private complete(p: number, rows: GraphRow[]): boolean {
    return rows.length >= this.pageSize || p * this.pageSize + rows.length >= this.totalRows;
  }

  private touch(p: number, rows: GraphRow[]): void {
    this.pages.delete(p);
    this.pages.set(p, rows);
  }

  /** `neighbours` false asks for the range's own pages only, without one on either side: a
   * scroll-bar drag still held wants what it shows and nothing more. */
  ensure(first: number, last: number, neighbours = true): Promise<void> {
    last = Math.min(last, this.totalRows - 1);
    if (this.totalRows <= 0 || last < Math.max(first, 0)) return Promise.resolve();
    const firstPage = this.pageOf(Math.max(first, 0));
    const lastPage = this.pageOf(last);
    const margin = neighbours ? 1 : 0;
    this.wanted = { first: firstPage, last: lastPage };
    const cold = this.pages.size === 0 && this.inflight.size === 0;
    // Requests for pages the view has moved away from are given up: a long jump or a drag
    // would otherwise still receive, decode and store pages nobody looks at.
    for (const [p, { stop }] of this.inflight) {
      if (p < firstPage - margin || p > lastPage + margin) {
        stop.abort();
        this.inflight.delete(p);
      }
    }
    const maxPage = this.pageOf(this.totalRows - 1);
    if (cold && Math.min(maxPage, lastPage + margin) > firstPage) {
      // Nothing held or asked yet (the first rows of a history): the page the range starts in
      // is asked alone, so that its rows are read and drawn before the others compete with it.
      const wanted = this.wanted;
      const generation = this.generation;
      return this.load(firstPage).then(() =>
        this.wanted === wanted && this.generation === generation ? this.ensure(first, last, neighbours) : undefined,
      );
    }
    const joined: Promise<void>[] = [];
    for (let p = Math.max(0, firstPage - margin); p <= Math.min(maxPage, lastPage + margin); p++) {
      const held = this.pages.get(p);
      if (held && this.complete(p, held)) {
        this.touch(p, held);
        continue;
      }
      joined.push(this.inflight.get(p)?.request ?? this.load(p));
    }
    return joined.length ? Promise.all(joined).then(() => undefined) : Promise.resolve();
  }

  private load(p: number): Promise<void> {
    const generation = this.generation;
    const stop = new AbortController();
    let request: Promise<void>;
    const done = () => {
      if (this.inflight.get(p)?.request === request) this.inflight.delete(p);
    };
    request = Promise.resolve()
      .then(() => this.fetchPage(generation, p * this.pageSize, this.pageSize, stop.signal))
      .then(
        (page) => {
          done();
          if (stop.signal.aborted) return;
          if (page.generation !== this.generation || generation !== this.generation) return;
          this.touch(p, page.rows);
          this.evict();
          this.onUpdate?.();
        },
        (error) => {
          done();
          if (!stop.signal.aborted && generation === this.generation) this.onError?.(error);
        },
      );
    this.inflight.set(p, { request, stop });
    return request;
  }

  private evict(): void {
    if (this.pages.size <= this.maxPages) return;
    for (const p of [...this.pages.keys()]) {
      if (this.pages.size <= this.maxPages) break;
      if (p >= this.wanted.first && p <= this.wanted.last) continue;
      this.pages.delete(p);
    }
  }
}
