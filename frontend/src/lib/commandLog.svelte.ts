// The git commands the back end ran, for the repository whose command log panel is open:
// fetched incrementally by id, grouped by operation, capped in size.

import { api, onCoreEvent } from './api';
import { LOG_FETCH_INTERVAL_MS, LOG_MAX_RECORDS, STOPPED_OPS_MAX } from './tuning';
import type { CommandRecord } from './wire';

export type LogEntry =
  | { kind: 'cmd'; key: string; record: CommandRecord }
  | { kind: 'op'; key: string; opId: number; title: string | null; records: CommandRecord[] };

export class CommandLogStore {
  items = $state.raw<LogEntry[]>([]);
  count = $state(0);
  loaded = $state(false);
  error = $state<string | null>(null);
  lastId = 0;
  repoId: number | null = null;
  writesOnly = true;

  private ops = new Map<number, LogEntry & { kind: 'op' }>();
  private epoch = 0;
  private inflight: Promise<void> | null = null;
  private again = false;
  private lastFetch = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;

  show(repoId: number | null, writesOnly: boolean): void {
    if (repoId === this.repoId && writesOnly === this.writesOnly) return;
    this.repoId = repoId;
    this.writesOnly = writesOnly;
    this.epoch++;
    this.items = [];
    this.ops.clear();
    this.count = 0;
    this.lastId = 0;
    this.loaded = false;
    this.error = null;
    this.again = false;
  }

  fetchNow(): Promise<void> {
    if (this.inflight) {
      this.again = true;
      return this.inflight;
    }
    this.inflight = (async () => {
      try {
        do {
          this.again = false;
          await this.fetchOnce();
        } while (this.again);
      } finally {
        this.inflight = null;
      }
    })();
    return this.inflight;
  }

  private async fetchOnce(): Promise<void> {
    if (this.repoId === null) return;
    const epoch = this.epoch;
    this.lastFetch = Date.now();
    try {
      const records = await api.commandLog(this.lastId, { repoId: this.repoId, writesOnly: this.writesOnly });
      if (epoch !== this.epoch) return;
      this.add(records);
      this.loaded = true;
      this.error = null;
    } catch (e) {
      if (epoch === this.epoch && !this.loaded) this.error = e instanceof Error ? e.message : String(e);
    }
  }

  add(records: readonly CommandRecord[]): void {
    let items = this.items;
    let changed = false;
    for (const record of records) {
      if (record.id <= this.lastId) continue;
      this.lastId = record.id;
      this.count++;
      changed = true;
      if (record.opId === null) {
        items = [...items, { kind: 'cmd', key: `c${record.id}`, record }];
        continue;
      }
      const known = this.ops.get(record.opId);
      if (known) {
        const updated = { ...known, title: known.title ?? record.opTitle, records: [...known.records, record] };
        this.ops.set(record.opId, updated);
        items = items.map((e) => (e === known ? updated : e));
      } else {
        const entry = { kind: 'op' as const, key: `o${record.opId}`, opId: record.opId, title: record.opTitle, records: [record] };
        this.ops.set(record.opId, entry);
        items = [...items, entry];
      }
    }
    if (!changed) return;
    let drop = 0;
    let count = this.count;
    while (count > LOG_MAX_RECORDS && drop < items.length) {
      const oldest = items[drop++];
      count -= oldest.kind === 'op' ? oldest.records.length : 1;
      if (oldest.kind === 'op') this.ops.delete(oldest.opId);
    }
    this.count = count;
    this.items = drop ? items.slice(drop) : items;
  }

  /** Fetch soon: at most about once per interval. */
  soon(): void {
    if (this.timer !== null) return;
    const wait = LOG_FETCH_INTERVAL_MS - (Date.now() - this.lastFetch);
    if (wait <= 0) {
      void this.fetchNow();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.fetchNow();
    }, wait);
  }

  start(): () => void {
    void this.fetchNow();
    const off = onCoreEvent('repo-changed', (s) => {
      if (s?.repoId === this.repoId) this.soon();
    });
    return () => {
      off();
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
    };
  }

  find(id: number): LogEntry | undefined {
    return this.items.find((e) => (e.kind === 'cmd' ? e.record.id === id : e.records.some((r) => r.id === id)));
  }
}

export const commandLogStore = new CommandLogStore();

// ---- the panel's stored state --------------------------------------------------------------

const LOG_KEY = 'vyn.log.v1';

class LogPanelState {
  open = $state(false);
  height = $state<number | null>(null);
  reads = $state(false);
  stoppedOps = $state.raw<ReadonlySet<number>>(new Set());

  constructor() {
    this.load();
    if (typeof window !== 'undefined') {
      window.addEventListener('storage', (e) => {
        if (e.key === LOG_KEY || e.key === null) this.load();
      });
    }
  }

  load(): void {
    let v: Record<string, unknown> = {};
    try {
      const parsed = JSON.parse(localStorage.getItem(LOG_KEY) ?? '{}');
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) v = parsed;
    } catch {
      v = {};
    }
    this.open = typeof v.open === 'boolean' ? v.open : false;
    this.height = typeof v.height === 'number' && Number.isFinite(v.height) && v.height > 0 ? Math.round(v.height) : null;
    this.reads = typeof v.reads === 'boolean' ? v.reads : false;
  }

  save(): void {
    try {
      localStorage.setItem(LOG_KEY, JSON.stringify({ open: this.open, height: this.height, reads: this.reads }));
    } catch {
      // Storage may be off; the panel keeps its state for this session.
    }
  }
}

export const logPanel = new LogPanelState();

let openedByKeyboard = false;
let returnFocus: HTMLElement | null = null;

export function logOpenedByKeyboard(): boolean {
  const was = openedByKeyboard;
  openedByKeyboard = false;
  return was;
}

/** Where the focus goes back to when the panel closes; the panel records focus entering it. */
export function rememberLogReturn(element: Element | null): void {
  if (element instanceof HTMLElement && element !== document.body) returnFocus = element;
}

export function setLogOpen(open: boolean, byKeyboard = false): void {
  if (open) {
    openedByKeyboard = byKeyboard;
    if (byKeyboard) rememberLogReturn(document.activeElement);
  } else {
    const panel = document.querySelector('[data-log-panel]');
    if (panel && panel.contains(document.activeElement)) {
      const target =
        returnFocus && document.contains(returnFocus)
          ? returnFocus
          : (document.querySelector('[role="grid"]') as HTMLElement | null);
      target?.focus({ preventScroll: true });
    }
  }
  if (logPanel.open !== open) {
    logPanel.open = open;
    logPanel.save();
  }
}

export function markStopped(opId: number): void {
  const next = new Set(logPanel.stoppedOps);
  next.delete(opId);
  next.add(opId);
  while (next.size > STOPPED_OPS_MAX) next.delete(next.values().next().value as number);
  logPanel.stoppedOps = next;
}
