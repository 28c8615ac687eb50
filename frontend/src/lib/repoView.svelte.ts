// The page's model of one open repository's tab: the snapshot it shows, its rows, the selection
// and scroll position, its view options. Snapshots are adopted newest first; when the history is
// rebuilt the user's place (top row and selected commit) is kept.

import { api, onCoreEvent } from './api';
import { isCoreError } from './coreError';
import { CommitDetailsStore } from './details.svelte';
import { PageCache } from './pageCache';
import { RepoSearch } from './search.svelte';
import {
  FETCH_START_TIMEOUT_MS,
  HOLD_MS,
  MIN_REFRESH_SPIN_MS,
  PLACE_TRIES,
  RECHECK_INTERVAL_MS,
  ROW_H,
  SWITCH_LOAD_ROWS,
} from './tuning';
import { DEFAULT_VIEW_OPTIONS, placeholderSnapshot, type RefLabel, type Snapshot, type ViewOptions } from './wire';

const VIEW_KEY = 'vyn.view.v1:';

export function optionsEqual(a: ViewOptions, b: ViewOptions): boolean {
  if (a.showRemotes !== b.showRemotes || a.showTags !== b.showTags || a.showStashes !== b.showStashes) return false;
  if (a.branches === null || b.branches === null) return a.branches === b.branches;
  return a.branches.length === b.branches.length && a.branches.every((n, i) => n === b.branches![i]);
}

/** With remotes hidden, a branch filter's remote branches are left out; emptied means all. */
export function visibleForm(o: ViewOptions, s: Snapshot): ViewOptions {
  if (o.showRemotes || o.branches === null) return o;
  const remote = new Set(s.remoteBranches);
  const kept = o.branches.filter((b) => !remote.has(b));
  return { ...o, branches: kept.length ? kept : null };
}

export function readStoredOptions(root: string): ViewOptions | null {
  try {
    const text = localStorage.getItem(VIEW_KEY + root);
    if (text === null) return null;
    const v = JSON.parse(text) as Record<string, unknown>;
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
    const branches = v.branches;
    if (!(branches === null || (Array.isArray(branches) && branches.every((b) => typeof b === 'string')))) return null;
    if (typeof v.showRemotes !== 'boolean' || typeof v.showTags !== 'boolean') return null;
    if (v.showStashes !== undefined && typeof v.showStashes !== 'boolean') return null;
    return {
      branches: branches as string[] | null,
      showRemotes: v.showRemotes,
      showTags: v.showTags,
      showStashes: v.showStashes ?? true,
    };
  } catch {
    return null;
  }
}

export function storeOptions(root: string, o: ViewOptions): void {
  try {
    if (optionsEqual(o, DEFAULT_VIEW_OPTIONS)) localStorage.removeItem(VIEW_KEY + root);
    else localStorage.setItem(VIEW_KEY + root, JSON.stringify(o));
  } catch {
    // Storage may be full or off; the options still apply for this session.
  }
}

/** Newer seq wins; then higher generation; then at least as many rows (the later on a tie). */
function newerOf(a: Snapshot | null, b: Snapshot): Snapshot {
  if (!a) return b;
  if (b.seq !== a.seq) return b.seq > a.seq ? b : a;
  if (b.generation !== a.generation) return b.generation > a.generation ? b : a;
  return b.totalRows >= a.totalRows ? b : a;
}

interface WantedSelection {
  index: number;
  hash?: string;
  generation?: number;
  cacheGeneration: number;
}

interface Hold {
  held: Snapshot | null;
  timer: ReturnType<typeof setTimeout>;
  ready: ((s: Snapshot) => boolean) | null;
}

interface NotedSelection {
  hash: string | null;
  index: number | null;
}

const clock = () => performance.now();

export class RepoView {
  readonly repoId: number;
  snapshot = $state.raw<Snapshot>(placeholderSnapshot());
  cache = $state.raw<PageCache>(null as unknown as PageCache);
  selectedHash = $state<string | null>(null);
  selectedIndex = $state<number | null>(null);
  viewOptions = $state.raw<ViewOptions>({ ...DEFAULT_VIEW_OPTIONS });
  refreshing = $state(false);
  fetchStarting = $state(false);
  readonly details: CommitDetailsStore;
  readonly search: RepoSearch;
  readonly visibleOptions = $derived(visibleForm(this.viewOptions, this.snapshot));
  readonly fetching = $derived(this.snapshot.fetch.running || this.fetchStarting);

  onNotice: ((title: string, text: string) => void) | null = null;
  onChange: (() => void) | null = null;
  graphAutoWidth = 0;
  scrollTop = 0;
  viewportH = 600;
  pendingScroll: number | null = null;
  stale = false;
  disposed = false;

  private eventCount = 0;
  private applyToken = 0;
  private incoming: Snapshot | null = null;
  private firstRowsSent = false;
  private fullyLoadedSent = false;
  private snapshotRequest: Promise<void> | null = null;
  private failedGeneration = -1;
  private failureCount = 0;
  private optionsRestored = false;
  private hold: Hold | null = null;
  private optionsWanted: ViewOptions | null = null;
  private optionsInFlight = false;
  private revealSelection = false;
  private restoringOptions = false;
  private confirmedOptions: ViewOptions = { ...DEFAULT_VIEW_OPTIONS };
  private fetchAskedAt = 0;
  private fetchWatched = false;
  private wanted: WantedSelection | null = null;
  private rowFailures = 0;
  private lastRecheck = -Infinity;
  private syncing = false;
  private syncAgain = false;
  private unsubscribe: () => void;

  constructor(repoId: number, snapshot?: Snapshot) {
    this.repoId = repoId;
    this.snapshot = placeholderSnapshot(repoId);
    this.details = new CommitDetailsStore(repoId);
    this.search = new RepoSearch(this);
    this.cache = this.makeCache();
    this.unsubscribe = onCoreEvent('repo-changed', (payload) => {
      if (payload?.repoId !== this.repoId) return;
      this.eventCount++;
      this.applySnapshot(payload);
    });
    if (snapshot) this.applySnapshot(snapshot);
    void this.refreshSnapshot();
  }

  private makeCache(): PageCache {
    const cache = new PageCache((generation, start, count, signal) =>
      api.getRows(this.repoId, generation, start, count, signal).catch((e) => {
        if (isCoreError(e, 'stale_generation')) {
          void this.refreshSnapshot();
          return { generation: -1, start, rows: [] };
        }
        throw e;
      }),
    );
    cache.onError = (e) => {
      this.rowFailures++;
      console.error(`could not load rows of repository ${this.repoId}`, e);
    };
    cache.onUpdate = () => {
      if (cache !== this.cache) return;
      this.resolveWanted();
      this.onChange?.();
    };
    return cache;
  }

  // ---- adopting snapshots ----------------------------------------------------------------

  applySnapshot(s: Snapshot): void {
    if (this.disposed || s.repoId !== this.repoId) return;
    if (s.seq < this.snapshot.seq || (this.incoming && s.seq < this.incoming.seq)) return;
    if (!this.optionsRestored && s.rootPath) {
      this.optionsRestored = true;
      this.restoreOptions(s);
    }
    if (this.hold) {
      this.hold.held = newerOf(this.hold.held, s);
      this.checkHold();
      return;
    }
    const shown = this.snapshot;
    if (s.generation === shown.generation) {
      if (s.totalRows >= shown.totalRows) this.show(s);
      return;
    }
    if (s.generation < shown.generation) return;
    if (this.incoming && s.generation <= this.incoming.generation) {
      if (s.generation === this.incoming.generation && s.totalRows >= this.incoming.totalRows) this.incoming = s;
      return;
    }
    const token = ++this.applyToken;
    this.incoming = s;
    if (shown.totalRows === 0) {
      const cache = this.makeCache();
      cache.reset(s.generation, s.totalRows);
      this.switchTo(s, cache, 0, null);
      return;
    }
    void this.keepPlace(token);
  }

  private async keepPlace(token: number): Promise<void> {
    const oldCache = this.cache;
    const offset = this.scrollTop;
    const atTop = offset <= 0;
    const topIndex = Math.ceil(offset / ROW_H);
    const topBelow = topIndex * ROW_H - offset;
    const topHash = atTop ? null : (oldCache.get(topIndex)?.hash ?? null);
    const selectedHash = this.selectedHash;
    const reveal = this.revealSelection && selectedHash !== null;
    let selectedOffset = 0;
    if (reveal) {
      const room = Math.max(0, this.viewportH - ROW_H);
      const top = this.selectedIndex !== null ? this.selectedIndex * ROW_H - offset : Math.round(room / 3);
      selectedOffset = Math.min(Math.max(top, 0), room);
    }

    const lookup = (hash: string | null) =>
      hash ? api.findRow(this.repoId, hash).catch(() => null) : Promise.resolve(null);
    const [topNew, selectedNew] = await Promise.all([lookup(topHash), lookup(selectedHash)]);
    if (token !== this.applyToken || this.disposed || !this.incoming) return;

    const target = this.incoming;
    let newOffset: number;
    if (reveal && selectedNew !== null) newOffset = selectedNew * ROW_H - selectedOffset;
    else if (atTop) newOffset = 0;
    else newOffset = Math.min(topNew ?? topIndex, Math.max(0, target.totalRows - 1)) * ROW_H - topBelow;
    newOffset = Math.max(0, newOffset);

    const cache = this.makeCache();
    cache.reset(target.generation, target.totalRows);
    let rowError: unknown = null;
    const onError = cache.onError;
    cache.onError = (e) => {
      rowError ??= e;
      onError?.(e);
    };
    const first = Math.floor(newOffset / ROW_H);
    const loads = [cache.ensure(first, first + SWITCH_LOAD_ROWS)];
    if (selectedNew !== null) loads.push(cache.ensure(selectedNew, selectedNew));
    if (this.wanted) loads.push(cache.ensure(this.wanted.index, this.wanted.index));
    await Promise.all(loads);
    if (token !== this.applyToken || this.disposed) return;

    const visibleFirst = Math.ceil(newOffset / ROW_H);
    let ok = cache.loaded(visibleFirst, visibleFirst + Math.ceil(this.viewportH / ROW_H));
    if (!reveal && topNew !== null && cache.get(topNew)?.hash !== topHash) ok = false;
    if (selectedNew !== null && cache.get(selectedNew)?.hash !== selectedHash) ok = false;
    if (!ok) {
      if (this.failedGeneration !== target.generation) {
        this.failedGeneration = target.generation;
        this.failureCount = 0;
      }
      this.failureCount++;
      if (this.failureCount < PLACE_TRIES) {
        this.incoming = null;
        void this.refreshSnapshot();
        return;
      }
      if (rowError === null)
        this.onNotice?.(
          'Could not keep your place in the history',
          'The commits kept changing while the graph was being updated; the view may have moved.',
        );
      else this.notice(rowError, 'Could not load the commits');
    }
    this.failureCount = 0;
    this.failedGeneration = -1;
    if (!atTop) newOffset = Math.max(0, newOffset + (this.scrollTop - offset));
    this.switchTo(this.incoming ?? target, cache, newOffset, { hash: selectedHash, index: selectedNew });
  }

  private switchTo(s: Snapshot, cache: PageCache, offset: number, noted: NotedSelection | null): void {
    this.incoming = null;
    cache.onError = (e) => {
      this.rowFailures++;
      console.error(`could not load rows of repository ${this.repoId}`, e);
    };
    this.cache = cache;
    if (!this.optionsInFlight) this.revealSelection = false;
    if (noted && this.selectedHash === noted.hash) {
      this.selectedIndex = noted.index;
      if (noted.index === null) this.selectedHash = null;
    } else if (this.selectedHash !== null) {
      this.selectedIndex = cache.byHash(this.selectedHash)?.index ?? null;
    }
    this.scrollTop = offset;
    this.pendingScroll = offset;
    this.resolveWanted();
    this.show(s);
  }

  private show(s: Snapshot): void {
    const changed = s.generation !== this.snapshot.generation;
    this.snapshot = s;
    this.cache.reset(s.generation, s.totalRows);
    if (!this.optionsInFlight && !this.hold) this.adoptOptions(s.viewOptions, s);
    this.trackFetch(s);
    this.search.rowsChanged(changed);
    if (!s.loading && !this.fullyLoadedSent) {
      this.fullyLoadedSent = true;
      api.perfMark('fully-loaded', clock()).catch(() => {});
    }
    this.onChange?.();
  }

  private adoptOptions(o: ViewOptions, s: Snapshot): void {
    if (!optionsEqual(o, visibleForm(this.viewOptions, s))) this.viewOptions = o;
    this.confirmedOptions = this.viewOptions;
  }

  refreshSnapshot(): Promise<void> {
    if (this.snapshotRequest) return this.snapshotRequest;
    this.snapshotRequest = api
      .getSnapshot(this.repoId)
      .then(
        (s) => this.applySnapshot(s),
        () => {},
      )
      .finally(() => {
        this.snapshotRequest = null;
      });
    return this.snapshotRequest;
  }

  private applyAnswer(answer: Snapshot, eventsBefore: number): void {
    if (this.eventCount === eventsBefore) this.applySnapshot(answer);
    else {
      this.checkHold();
      void this.refreshSnapshot();
    }
  }

  // ---- selection and scrolling -------------------------------------------------------------

  select(hash: string | null, index: number | null): void {
    this.selectedHash = hash;
    this.selectedIndex = hash === null ? null : index;
    this.wanted = null;
  }

  scrollToRow(index: number, center: boolean): void {
    const top = index * ROW_H;
    const viewport = Math.max(ROW_H, this.viewportH);
    const current = this.pendingScroll ?? this.scrollTop;
    let offset = current;
    if (top < current || top + ROW_H > current + viewport) {
      if (center) offset = Math.round(top - (viewport - ROW_H) / 2);
      else offset = top < current ? top : top + ROW_H - viewport;
    }
    if (offset !== current || this.pendingScroll !== null) {
      this.pendingScroll = Math.max(0, offset);
      this.onChange?.();
    }
  }

  async selectRow(index: number, center: boolean, pin: { hash?: string; generation?: number } = {}): Promise<void> {
    this.scrollToRow(index, center);
    const wish: WantedSelection = { index, ...pin, cacheGeneration: this.cache.generation };
    this.wanted = wish;
    const failuresBefore = this.rowFailures;
    if (!this.cache.get(index)) await this.cache.ensure(index, index);
    this.resolveWanted();
    if (this.wanted === wish && this.rowFailures > failuresBefore && !this.cache.get(index)) this.wanted = null;
  }

  private resolveWanted(): void {
    const w = this.wanted;
    if (!w) return;
    const cache = this.cache;
    if (w.hash) {
      const row = cache.byHash(w.hash);
      if (row) this.select(row.hash, row.index);
      else if (cache.generation !== w.cacheGeneration) this.wanted = null;
      return;
    }
    if (w.generation !== undefined && w.generation !== cache.generation) {
      this.wanted = null;
      return;
    }
    const row = cache.get(w.index);
    if (row) this.select(row.hash, row.index);
  }

  // ---- view options ------------------------------------------------------------------------

  setViewOptions(partial: Partial<ViewOptions>): Promise<void> {
    const merged = { ...this.viewOptions, ...partial };
    if (merged.branches && merged.branches.length === 0) merged.branches = null;
    this.viewOptions = merged;
    if (this.snapshot.rootPath) storeOptions(this.snapshot.rootPath, merged);
    this.revealSelection = true;
    return this.sendOptions(visibleForm(merged, this.snapshot));
  }

  private async sendOptions(wish: ViewOptions): Promise<void> {
    this.optionsWanted = wish;
    if (this.optionsInFlight) return;
    this.optionsInFlight = true;
    try {
      while (this.optionsWanted && !this.disposed) {
        const next = this.optionsWanted;
        this.optionsWanted = null;
        const events = this.eventCount;
        try {
          const answer = await api.setViewOptions(this.repoId, next);
          if (this.optionsWanted || this.disposed) continue;
          this.adoptOptions(answer.viewOptions, answer);
          this.restoringOptions = false;
          if (!answer.loading && answer.generation <= this.snapshot.generation) this.revealSelection = false;
          if (this.hold) {
            this.hold.ready = (h) =>
              h.generation > answer.generation || (!h.loading && optionsEqual(h.viewOptions, answer.viewOptions));
          }
          this.applyAnswer(answer, events);
        } catch (e) {
          this.notice(e, 'Could not change the view');
          this.endHold();
          if (!this.optionsWanted) {
            this.viewOptions = this.confirmedOptions;
            if (!this.restoringOptions && this.snapshot.rootPath) storeOptions(this.snapshot.rootPath, this.viewOptions);
            this.revealSelection = false;
            this.restoringOptions = false;
          }
        }
      }
    } finally {
      this.optionsInFlight = false;
    }
  }

  private restoreOptions(s: Snapshot): void {
    const stored = readStoredOptions(s.rootPath);
    if (!stored) return;
    this.viewOptions = stored;
    if (optionsEqual(visibleForm(stored, s), s.viewOptions ?? DEFAULT_VIEW_OPTIONS)) {
      this.confirmedOptions = stored;
      return;
    }
    this.hold = { held: null, timer: setTimeout(() => this.endHold(), HOLD_MS), ready: null };
    this.restoringOptions = true;
    void this.sendOptions(visibleForm(stored, s));
  }

  private checkHold(): void {
    const hold = this.hold;
    if (hold?.held && hold.ready?.(hold.held)) this.endHold();
  }

  private endHold(): void {
    const hold = this.hold;
    if (!hold) return;
    clearTimeout(hold.timer);
    this.hold = null;
    if (hold.held) this.applySnapshot(hold.held);
  }

  // ---- refresh, sync, fetch ----------------------------------------------------------------

  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    const started = clock();
    const events = this.eventCount;
    try {
      this.applyAnswer(await api.refresh(this.repoId), events);
    } catch (e) {
      this.notice(e, 'Could not refresh');
    }
    const left = started + MIN_REFRESH_SPIN_MS - clock();
    if (left > 0) await new Promise((r) => setTimeout(r, left));
    this.refreshing = false;
  }

  async sync(): Promise<void> {
    this.stale = false;
    if (this.syncing) {
      this.syncAgain = true;
      return;
    }
    this.syncing = true;
    try {
      do {
        this.syncAgain = false;
        const events = this.eventCount;
        try {
          this.applyAnswer(await api.refresh(this.repoId), events);
        } catch {
          // The next event or request brings the state.
        }
      } while (this.syncAgain && !this.disposed);
    } finally {
      this.syncing = false;
    }
  }

  recheck(): void {
    const now = clock();
    if (now - this.lastRecheck < RECHECK_INTERVAL_MS) return;
    this.lastRecheck = now;
    void this.sync();
  }

  fetch(): void {
    if (this.fetching || this.snapshot.remotes.length === 0) return;
    this.fetchStarting = true;
    this.fetchWatched = true;
    this.fetchAskedAt = Date.now();
    api.fetch(this.repoId).catch((e) => {
      this.fetchStarting = false;
      this.fetchWatched = false;
      this.notice(e, 'Fetch failed');
    });
    setTimeout(() => {
      if (this.fetchStarting && !this.snapshot.fetch.running) {
        this.fetchStarting = false;
        this.fetchWatched = false;
      }
    }, FETCH_START_TIMEOUT_MS);
  }

  private trackFetch(s: Snapshot): void {
    if (!this.fetchWatched) return;
    if (s.fetch.running) {
      this.fetchStarting = false;
      return;
    }
    if (s.fetch.lastAtMs !== null && s.fetch.lastAtMs >= this.fetchAskedAt) {
      this.fetchWatched = false;
      this.fetchStarting = false;
      if (s.fetch.lastError) this.onNotice?.(`Fetch failed: ${s.fetch.lastError}`, s.fetch.lastErrorDetail ?? '');
    }
  }

  // ---- the rest ----------------------------------------------------------------------------

  notice(error: unknown, title: string): void {
    const message = error instanceof Error ? error.message : String(error);
    const detail = isCoreError(error) && error.detail ? `\n${error.detail}` : '';
    this.onNotice?.(title, message + detail);
  }

  markFirstRows(): void {
    if (this.firstRowsSent) return;
    this.firstRowsSent = true;
    api.perfMark('first-rows', clock()).catch(() => {});
  }

  loadedLabel(name: string): RefLabel | undefined {
    let found: RefLabel | undefined;
    this.cache.find((row) => {
      found = row.labels.find((l) => l.kind === 'branch' && l.name === name);
      return found !== undefined;
    });
    return found;
  }

  dispose(): void {
    this.disposed = true;
    if (this.hold) clearTimeout(this.hold.timer);
    this.hold = null;
    this.search.dispose();
    this.details.dispose();
    this.unsubscribe();
    this.onChange = null;
    this.cache = new PageCache(async () => ({ generation: -1, start: 0, rows: [] }));
  }
}

const views = new Map<number, RepoView>();

export function viewFor(repoId: number, snapshot?: Snapshot): RepoView {
  const existing = views.get(repoId);
  if (existing) {
    if (snapshot) existing.applySnapshot(snapshot);
    return existing;
  }
  const view = new RepoView(repoId, snapshot);
  views.set(repoId, view);
  return view;
}

export function existingView(repoId: number): RepoView | undefined {
  return views.get(repoId);
}

export function dropView(repoId: number): void {
  views.get(repoId)?.dispose();
  views.delete(repoId);
}
