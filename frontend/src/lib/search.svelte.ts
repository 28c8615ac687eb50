// The search of one repository's history: the quick search over the rows' own text answers
// first, the message search merges in when it comes, and while the history loads the search
// follows it.

import { api } from './api';
import { SEARCH_REFRESH_MS } from './tuning';
import type { Snapshot } from './wire';

export interface SearchHost {
  readonly repoId: number;
  readonly snapshot: Snapshot;
  readonly selectedIndex: number | null;
  readonly disposed: boolean;
  selectRow(index: number, center: boolean, pin: { hash?: string; generation?: number }): Promise<void>;
  notice(error: unknown, title: string): void;
}

function lowerBound(list: readonly number[], value: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class RepoSearch {
  open = $state(false);
  focus = $state(0);
  query = $state('');
  hits = $state<number[]>([]);
  generation = $state(-1);
  pending = $state(false);
  bodyPending = $state(false);

  private token = 0;
  private lookupAt = -Infinity;
  private lookupRows = 0;
  private lookupLoading = false;
  private lookupRunning = false;
  private runAgain = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private steppingTo: number | null = null;

  readonly liveHits = $derived.by(() => this.currentHits());
  readonly liveHitSet = $derived(new Set(this.liveHits));
  readonly index = $derived.by(() => {
    const selected = this.host.selectedIndex;
    if (selected === null) return -1;
    const at = lowerBound(this.liveHits, selected);
    return this.liveHits[at] === selected ? at : -1;
  });

  private readonly host: SearchHost;

  constructor(host: SearchHost) {
    this.host = host;
  }

  private currentHits(): number[] {
    return this.generation === this.host.snapshot.generation ? this.hits : [];
  }

  show(): void {
    const s = this.host.snapshot;
    if (!s.loading && s.totalRows === 0) return;
    this.open = true;
    this.focus++;
  }

  close(): void {
    this.open = false;
    this.run('');
  }

  private startLookup(): void {
    this.lookupAt = Date.now();
    this.lookupRows = this.host.snapshot.totalRows;
    this.lookupLoading = this.host.snapshot.loading;
    this.lookupRunning = true;
  }

  private endLookup(): void {
    this.lookupRunning = false;
    if (this.runAgain) {
      this.runAgain = false;
      this.refreshAfterLoad();
    }
  }

  private clearLookup(): void {
    this.lookupRunning = false;
    this.runAgain = false;
    this.lookupLoading = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  run(q: string): void {
    this.query = q;
    const token = ++this.token;
    this.bodyPending = false;
    if (q.trim() === '') {
      this.hits = [];
      this.generation = -1;
      this.pending = false;
      this.clearLookup();
      return;
    }
    const generation = this.host.snapshot.generation;
    this.pending = true;
    this.startLookup();
    api.searchCommits(this.host.repoId, q).then(
      (rows) => {
        if (token !== this.token || this.host.disposed) return;
        this.pending = false;
        if (this.host.snapshot.generation !== generation) {
          this.endLookup();
          return;
        }
        this.hits = rows;
        this.generation = generation;
        this.endLookup();
        this.searchBodies(token, q, rows.length === 0);
        if (rows.length) void this.host.selectRow(rows[0], true, { generation });
      },
      (error) => {
        if (token !== this.token) return;
        this.pending = false;
        this.endLookup();
        this.host.notice(error, 'Search failed');
      },
    );
  }

  private searchBodies(token: number, q: string, selectFirst: boolean): void {
    this.bodyPending = true;
    if (this.host.snapshot.loading) return;
    api.searchBodies(this.host.repoId, q).then(
      (answer) => {
        if (token !== this.token) return;
        this.bodyPending = false;
        if (this.host.disposed || answer.generation !== this.generation || answer.rows.length === 0) return;
        const before = this.hits;
        const union = [...new Set([...before, ...answer.rows])].sort((a, b) => a - b);
        if (union.length > before.length) this.hits = union;
        if (selectFirst && before.length === 0) {
          void this.host.selectRow(union[0], true, { generation: answer.generation });
        }
      },
      () => {
        if (token === this.token) this.bodyPending = false;
      },
    );
  }

  async next(): Promise<void> {
    await this.step(1);
  }

  async prev(): Promise<void> {
    await this.step(-1);
  }

  private async step(direction: 1 | -1): Promise<void> {
    const hits = this.liveHits;
    if (hits.length === 0) return;
    const from = this.steppingTo ?? this.host.selectedIndex;
    let target: number;
    if (from === null) target = direction > 0 ? hits[0] : hits[hits.length - 1];
    else if (direction > 0) target = hits.find((h) => h > from) ?? hits[0];
    else target = [...hits].reverse().find((h) => h < from) ?? hits[hits.length - 1];
    this.steppingTo = target;
    await this.host.selectRow(target, true, { generation: this.generation });
    if (this.steppingTo === target) this.steppingTo = null;
  }

  rowsChanged(changed: boolean): void {
    if (changed && this.query.trim() !== '') this.refresh();
    else this.refreshAfterLoad();
  }

  private refreshAfterLoad(): void {
    if (this.query.trim() === '' || !this.lookupLoading || this.host.disposed) return;
    const s = this.host.snapshot;
    if (s.loading && s.totalRows <= this.lookupRows) return;
    if (this.lookupRunning) {
      this.runAgain = true;
      return;
    }
    if (s.loading) {
      const wait = this.lookupAt + SEARCH_REFRESH_MS - Date.now();
      if (wait > 0) {
        if (this.timer === null)
          this.timer = setTimeout(() => {
            this.timer = null;
            this.refreshAfterLoad();
          }, wait);
        return;
      }
    }
    this.refresh();
  }

  private refresh(): void {
    const token = ++this.token;
    this.bodyPending = false;
    const generation = this.host.snapshot.generation;
    const q = this.query;
    this.startLookup();
    api.searchCommits(this.host.repoId, q).then(
      (rows) => {
        if (token !== this.token || this.host.disposed) return;
        this.pending = false;
        if (this.host.snapshot.generation !== generation) {
          this.endLookup();
          return;
        }
        this.hits = rows;
        this.generation = generation;
        this.endLookup();
        this.searchBodies(token, q, false);
      },
      () => {
        if (token !== this.token) return;
        this.pending = false;
        this.lookupRunning = false;
        this.runAgain = false;
      },
    );
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.token++;
  }
}
