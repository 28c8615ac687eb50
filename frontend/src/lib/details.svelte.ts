// The details of the commit selected in one repository's history, loaded on demand and cached;
// quick movement through the rows waits for a pause before it asks.

import { api } from './api';
import { DETAILS_CACHE_COMMITS, DETAILS_CACHE_FILES, DETAILS_QUICK_MS } from './tuning';
import type { CommitDetails, GraphRow } from './wire';

const FULL_ID = /^(?:[0-9a-fA-F]{40}|[0-9a-fA-F]{64})$/;

export function isFullObjectId(hash: string | null | undefined): hash is string {
  return typeof hash === 'string' && FULL_ID.test(hash);
}

export class CommitDetailsStore {
  hash = $state<string | null>(null);
  row = $state<GraphRow | null>(null);
  details = $state<CommitDetails | null>(null);
  error = $state<string | null>(null);
  readonly loading = $derived(this.hash !== null && this.details === null && this.error === null);

  private cache = new Map<string, CommitDetails>();
  private cachedFiles = 0;
  private inFlight = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastShown = -Infinity;
  private disposed = false;
  readonly repoId: number;

  constructor(repoId: number) {
    this.repoId = repoId;
  }

  /** Commits held in the cache, least recently used first (for tests and diagnostics). */
  cachedHashes(): string[] {
    return [...this.cache.keys()];
  }

  show(hash: string | null, row: GraphRow | null): void {
    const wanted = isFullObjectId(hash) ? hash : null;
    if (wanted === this.hash) {
      if (row && row.hash === wanted && row !== this.row) this.row = row;
      return;
    }
    const now = performance.now();
    const quick = now - this.lastShown < DETAILS_QUICK_MS;
    this.lastShown = now;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.hash = wanted;
    this.row = row && row.hash === wanted ? row : null;
    this.error = null;
    const cached = wanted ? this.cache.get(wanted) : undefined;
    if (wanted && cached) this.touch(wanted, cached);
    this.details = cached ?? null;
    if (wanted && !cached) {
      if (quick) {
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.load(wanted);
        }, DETAILS_QUICK_MS);
      } else void this.load(wanted);
    }
  }

  retry(): void {
    if (this.hash && this.error !== null) {
      this.error = null;
      void this.load(this.hash);
    }
  }

  private touch(hash: string, reply: CommitDetails): void {
    this.cache.delete(hash);
    this.cache.set(hash, reply);
  }

  private store(hash: string, reply: CommitDetails): void {
    const old = this.cache.get(hash);
    if (old) {
      this.cache.delete(hash);
      this.cachedFiles -= old.files.length;
    }
    this.cache.set(hash, reply);
    this.cachedFiles += reply.files.length;
    while (
      this.cache.size > 1 &&
      (this.cache.size > DETAILS_CACHE_COMMITS || this.cachedFiles > DETAILS_CACHE_FILES)
    ) {
      const [oldest, dropped] = this.cache.entries().next().value as [string, CommitDetails];
      this.cache.delete(oldest);
      this.cachedFiles -= dropped.files.length;
    }
  }

  private async load(hash: string): Promise<void> {
    if (this.disposed || this.inFlight.has(hash)) return;
    this.inFlight.add(hash);
    try {
      const reply = await api.commitDetails(this.repoId, hash);
      if (this.disposed) return;
      this.store(hash, reply);
      if (this.hash === hash) this.details = reply;
    } catch (e) {
      if (!this.disposed && this.hash === hash) this.error = e instanceof Error ? e.message : String(e);
    } finally {
      this.inFlight.delete(hash);
    }
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.cache.clear();
    this.cachedFiles = 0;
  }
}
