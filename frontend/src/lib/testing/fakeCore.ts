// A stand-in back end for the page's logic tests: answers commands through handlers the test
// sets, records what was sent, and emits events to the page's listeners.

import { setTransport } from '../api';
import { CoreError } from '../coreError';
import type { DragRecord, Transport } from '../transport';
import { placeholderSnapshot, type GraphRow, type Snapshot } from '../wire';

type CommandHandler = (args: Record<string, unknown>) => unknown;

export class FakeCore implements Transport {
  handlers: Record<string, CommandHandler> = {};
  sent: [string, Record<string, unknown>][] = [];
  private listeners = new Map<string, Set<(p: unknown) => void>>();

  constructor() {
    setTransport(this);
  }

  on(cmd: string, handler: CommandHandler): this {
    this.handlers[cmd] = handler;
    return this;
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.sent.filter(([c]) => c === cmd).map(([, a]) => a);
  }

  async invoke(cmd: string, args: object): Promise<unknown> {
    this.sent.push([cmd, args as Record<string, unknown>]);
    const handler = this.handlers[cmd];
    if (!handler) throw new CoreError('bad_request', `no fake for ${cmd}`);
    return handler(args as Record<string, unknown>);
  }

  listen(event: string, handler: (p: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => void set.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  async pickFolder(): Promise<string | null> {
    return null;
  }

  async closeWindow(): Promise<void> {}

  async startWindowDrag(): Promise<void> {}

  async toggleMaximize(): Promise<void> {}

  private dragHandlers = new Set<(drag: DragRecord) => void>();

  onFolderDrag(handler: (drag: DragRecord) => void): () => void {
    this.dragHandlers.add(handler);
    return () => void this.dragHandlers.delete(handler);
  }

  drag(record: DragRecord): void {
    for (const h of [...this.dragHandlers]) h(record);
  }
}

export function snap(over: Partial<Snapshot> & { repoId: number }): Snapshot {
  return {
    ...placeholderSnapshot(over.repoId),
    name: `repo${over.repoId}`,
    rootPath: `/repos/repo${over.repoId}`,
    activeWorktree: `/repos/repo${over.repoId}`,
    loading: false,
    generation: 1,
    seq: 1,
    ...over,
  };
}

export function makeRow(index: number, hash: string, over: Partial<GraphRow> = {}): GraphRow {
  return {
    index,
    kind: 'commit',
    hash,
    parents: [],
    author: 'Ana',
    email: 'ana@example.com',
    time: 1_700_000_000,
    subject: `commit ${hash}`,
    lane: 0,
    color: 0,
    edges: [],
    labels: [],
    isHead: false,
    isMerge: false,
    detachedWorktrees: [],
    ...over,
  };
}

/** A history per generation: hashes in row order. Answers get_rows, find_row, get_snapshot. */
export class FakeHistory {
  generations = new Map<number, string[]>();
  current: Snapshot;

  constructor(
    private core: FakeCore,
    snapshot: Snapshot,
    hashes: string[],
  ) {
    this.current = snapshot;
    this.generations.set(snapshot.generation, hashes);
    core.on('get_rows', (a) => {
      const gen = a.generation as number;
      const list = this.generations.get(gen);
      if (gen !== this.current.generation || !list) throw new CoreError('stale_generation', 'stale');
      const start = a.start as number;
      const rows = list.slice(start, start + (a.count as number)).map((h, k) => makeRow(start + k, h));
      return { generation: gen, start, rows };
    });
    core.on('find_row', (a) => {
      const at = (this.generations.get(this.current.generation) ?? []).indexOf(a.hash as string);
      return at < 0 ? null : at;
    });
    core.on('get_snapshot', () => this.current);
  }

  rebuild(hashes: string[], over: Partial<Snapshot> = {}): Snapshot {
    const generation = this.current.generation + 1;
    this.generations.set(generation, hashes);
    this.current = { ...this.current, generation, totalRows: hashes.length, seq: this.current.seq + 1, ...over };
    return this.current;
  }
}

export const settle = async (rounds = 20) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};

export const hashes = (n: number, prefix = 'c') =>
  Array.from({ length: n }, (_, i) => `${prefix}${String(i).padStart(39, '0')}`);
