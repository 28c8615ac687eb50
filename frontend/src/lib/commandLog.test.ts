import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { CommandLogStore } from './commandLog.svelte';
import { FakeCore } from './testing/fakeCore';
import type { CommandRecord } from './wire';

const rec = (id: number, opId: number | null, over: Partial<CommandRecord> = {}): CommandRecord => ({
  id, kind: 'write', cwd: '/r', args: ['status'], startedAtMs: id, durationMs: 1, exitCode: 0, stdout: '', stderr: '',
  repoId: 1, opId, opTitle: opId === null ? null : `op ${opId}`, ...over,
});

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe('CommandLogStore', () => {
  it('groups records of one operation where its first record arrived', () => {
    const store = new CommandLogStore();
    store.add([rec(1, 5), rec(2, null), rec(3, 5)]);
    expect(store.items.map((e) => e.key)).toEqual(['o5', 'c2']);
    const op = store.items[0];
    expect(op.kind === 'op' && op.records.map((r) => r.id)).toEqual([1, 3]);
    expect(store.find(3)?.key).toBe('o5');
    expect(store.count).toBe(3);
  });

  it('drops the oldest entry whole beyond 1000 records', () => {
    const store = new CommandLogStore();
    store.add([rec(1, 7), rec(2, 7)]);
    store.add(Array.from({ length: 999 }, (_, i) => rec(i + 3, null)));
    expect(store.count).toBe(999);
    expect(store.items[0].key).toBe('c3');
    expect(store.find(1)).toBeUndefined();
  });

  it('fetches from the last id held and starts afresh when the reads choice changes', async () => {
    core.on('command_log', (a) => (a.sinceId === 0 ? [rec(1, null), rec(2, null)] : []));
    const store = new CommandLogStore();
    store.show(1, true);
    await store.fetchNow();
    await store.fetchNow();
    store.show(1, false);
    await store.fetchNow();
    expect(core.calls('command_log')).toEqual([
      { sinceId: 0, repoId: 1, writesOnly: true },
      { sinceId: 2, repoId: 1, writesOnly: true },
      { sinceId: 0, repoId: 1, writesOnly: false },
    ]);
    expect(store.loaded).toBe(true);
  });

  it('shows only the first fetch’s failure and drops answers of an older choice', async () => {
    let answer!: (v: CommandRecord[]) => void;
    core.on('command_log', () => new Promise((r) => (answer = r)));
    const store = new CommandLogStore();
    store.show(1, true);
    const pending = store.fetchNow();
    store.show(2, true);
    answer([rec(1, null)]);
    await pending;
    expect(store.items).toEqual([]);

    core.on('command_log', () => {
      throw new Error('log unavailable');
    });
    store.show(3, true);
    await store.fetchNow();
    expect(store.error).toBe('log unavailable');
  });

  it('fetches at most about once a second on repository changes', async () => {
    vi.useFakeTimers();
    core.on('command_log', () => []);
    const store = new CommandLogStore();
    store.show(1, true);
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 5; i++) core.emit('repo-changed', { repoId: 1 });
    core.emit('repo-changed', { repoId: 2 });
    await vi.advanceTimersByTimeAsync(999);
    expect(core.calls('command_log')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.calls('command_log')).toHaveLength(2);
    stop();
  });
});
