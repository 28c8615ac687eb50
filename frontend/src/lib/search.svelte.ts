// The search of one repository's history: the quick search over the rows' own text answers
// first, the message search merges in when it comes, and while the history loads the search
// follows it.

import { api } from './api';
import { MAX_SCROLL_ROWS } from './gridModel';
import { ROW_H, SEARCH_REFRESH_MS } from './tuning';
import type { Snapshot } from './wire';

export interface SearchHost {
  readonly repoId: number;
  readonly snapshot: Snapshot;
  readonly selectedIndex: number | null;
  readonly disposed: boolean;
  /** The grid's viewport height in px: a hit is centred only once the rows below it exist. */
  readonly viewportH: number;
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
  // A hit to select once the page's snapshot holds its row: the back end's search can answer
  // with rows of a loading history that the page has not been told about yet.
  private awaited: { index: number; generation: number; selected: number | null } | null = null;
  // A typed query whose first hit has not been selected yet: while the history loads, a later
  // look finds it. `selected` is the selection then; a user who chooses another row ends it.
  private firstWanted: { selected: number | null } | null = null;

  readonly liveHits = $derived.by(() => this.currentHits());
  readonly liveHitSet = $derived(new Set(this.liveHits));
  /** How many live hits lie past the rows the grid can show. */
  readonly beyondGrid = $derived(this.liveHits.length - lowerBound(this.liveHits, MAX_SCROLL_ROWS));
  /** Whether Next and Previous have a hit to go to: one the grid can show. */
  readonly steppable = $derived(this.liveHits.length > this.beyondGrid);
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
    this.awaited = null;
    this.firstWanted = null;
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
    this.awaited = null;
    this.firstWanted = null;
    if (q.trim() === '') {
      this.hits = [];
      this.generation = -1;
      this.pending = false;
      this.clearLookup();
      return;
    }
    this.firstWanted = { selected: this.host.selectedIndex };
    this.lookUp(
      token,
      q,
      () => true,
      (error) => {
        this.endLookup();
        this.host.notice(error, 'Search failed');
      },
    );
  }

  /**
   * Asks the back end for the rows matching `q` and takes its answer as the hits of the
   * generation it was asked in, unless a later look (`token`) or a rebuilt history overtook it.
   * Then come the message search and, when `wantsFirst` says so at the answer, the first hit.
   */
  private lookUp(token: number, q: string, wantsFirst: () => boolean, failed: (error: unknown) => void): void {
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
        const first = wantsFirst();
        this.searchBodies(token, q, first && rows.length === 0);
        if (first && rows.length) void this.selectFirst(rows[0], generation);
      },
      (error) => {
        if (token !== this.token) return;
        this.pending = false;
        failed(error);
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
        if (selectFirst && before.length === 0) void this.selectFirst(union[0], answer.generation);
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

  /**
   * Selects a hit and centres it. A hit in rows the page does not know yet waits for the
   * snapshot that holds it (`rowsChanged`); a hit past the rows the grid can show is never
   * selected, since the user could not see it.
   */
  private async selectHit(index: number, generation: number): Promise<void> {
    this.awaited = null;
    if (index >= MAX_SCROLL_ROWS) return;
    const s = this.host.snapshot;
    if (s.generation === generation && s.loading && !this.centrable(index)) {
      this.awaited = { index, generation, selected: this.host.selectedIndex };
      return;
    }
    await this.host.selectRow(index, true, { generation });
  }

  private firstStillWanted(): boolean {
    if (this.firstWanted && this.host.selectedIndex !== this.firstWanted.selected) this.firstWanted = null;
    return this.firstWanted !== null;
  }

  private selectFirst(index: number, generation: number): Promise<void> {
    this.firstWanted = null;
    return this.selectHit(index, generation);
  }

  /** Whether the page knows the row and enough rows below it to scroll it to the middle. */
  private centrable(index: number): boolean {
    const below = Math.ceil(this.host.viewportH / ROW_H / 2) + 1;
    return Math.min(index + below, MAX_SCROLL_ROWS) <= this.host.snapshot.totalRows;
  }

  private selectAwaited(): void {
    const wait = this.awaited;
    if (!wait) return;
    const s = this.host.snapshot;
    // The user chose a row meanwhile, or the history was rebuilt: the wish is void.
    if (s.generation !== wait.generation || this.host.selectedIndex !== wait.selected) {
      this.awaited = null;
      return;
    }
    if (this.centrable(wait.index) || !s.loading) {
      this.awaited = null;
      if (wait.index < s.totalRows) void this.host.selectRow(wait.index, true, { generation: wait.generation });
    }
  }

  private async step(direction: 1 | -1): Promise<void> {
    this.firstWanted = null;
    const all = this.liveHits;
    const hits = all.slice(0, lowerBound(all, MAX_SCROLL_ROWS));
    if (hits.length === 0) return;
    const from = this.steppingTo ?? this.awaited?.index ?? this.host.selectedIndex;
    let target: number;
    if (from === null) target = direction > 0 ? hits[0] : hits[hits.length - 1];
    else if (direction > 0) target = hits.find((h) => h > from) ?? hits[0];
    else target = [...hits].reverse().find((h) => h < from) ?? hits[hits.length - 1];
    this.steppingTo = target;
    await this.selectHit(target, this.generation);
    if (this.steppingTo === target) this.steppingTo = null;
  }

  rowsChanged(changed: boolean): void {
    this.selectAwaited();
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
    // Pending until it answers, as a typed query is: the count keeps what it showed instead of
    // flipping to "No results" between two looks at a loading history.
    this.lookUp(
      token,
      this.query,
      () => this.firstStillWanted(),
      () => {
        this.lookupRunning = false;
        this.runAgain = false;
      },
    );
  }

  dispose(): void {
    this.awaited = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.token++;
  }
}
