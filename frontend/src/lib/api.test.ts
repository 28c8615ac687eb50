import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, setTransport } from './api';
import { CoreError } from './coreError';
import { DevTransport, NativeTransport, type EventStream, type Transport } from './transport';

function fakeTransport(reply: unknown = null) {
  const sent: [string, object][] = [];
  const t: Transport = {
    invoke: async (cmd, args) => {
      sent.push([cmd, args]);
      return reply;
    },
    listen: () => () => {},
    pickFolder: async () => null,
    closeWindow: async () => {},
    onFolderDrag: () => () => {},
    startWindowDrag: async () => {},
    toggleMaximize: async () => {},
  };
  return { t, sent };
}

afterEach(() => setTransport(null));

describe('api', () => {
  it('sends exactly the argument keys of each command', async () => {
    const { t, sent } = fakeTransport();
    setTransport(t);
    await api.openRepo('/r');
    await api.openRepo('/r', true);
    await api.commandLog(5);
    await api.commandLog(5, { repoId: 3, writesOnly: false });
    await api.getAppState();
    await api.takeOpenedPaths();
    await api.getRows(1, 7, 200, 200);
    expect(sent).toEqual([
      ['open_repo', { path: '/r' }],
      ['open_repo', { path: '/r', restore: true }],
      ['command_log', { sinceId: 5 }],
      ['command_log', { sinceId: 5, repoId: 3, writesOnly: false }],
      ['get_app_state', {}],
      ['take_opened_paths', {}],
      ['get_rows', { repoId: 1, generation: 7, start: 200, count: 200 }],
    ]);
  });

  it('numbers operation requests per repository, also resends', async () => {
    const { t, sent } = fakeTransport();
    setTransport(t);
    await api.runOp(1, { op: 'fetch' as never });
    await api.runOp(1, { op: 'fetch' as never }, [{ kind: 'force_push', token: 't' }]);
    await api.runOp(2, { op: 'fetch' as never });
    const seqs = sent.map(([, a]) => [(a as { repoId: number }).repoId, (a as { clientSeq: number }).clientSeq]);
    expect(seqs).toEqual([[1, 1], [1, 2], [2, 1]]);
    const first = sent[0][1] as Record<string, unknown>;
    expect(Object.keys(first).sort()).toEqual(['clientId', 'clientSeq', 'confirmed', 'repoId', 'request']);
    expect(first.confirmed).toEqual([]);
  });

  it('resolves commands whose result is nothing without a value', async () => {
    const { t } = fakeTransport({ something: 1 });
    setTransport(t);
    await expect(api.closeRepo(1)).resolves.toBeUndefined();
  });
});

describe('native transport', () => {
  function shellWith(answer: (kind: string, name: string, payload: unknown) => Promise<unknown>) {
    const listeners = new Map<string, Set<(p: unknown) => void>>();
    const drags = new Set<(r: unknown) => void>();
    const vynShell = {
      invoke: (cmd: string, args: object) => answer('invoke', cmd, args),
      call: (command: string, payload: unknown) => answer('call', command, payload),
      listen(name: string, fn: (p: unknown) => void) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name)!.add(fn);
        return () => void listeners.get(name)!.delete(fn);
      },
      onFolderDrag(fn: (r: unknown) => void) {
        drags.add(fn);
        return () => void drags.delete(fn);
      },
      deliver: (name: string, payload: unknown) => listeners.get(name)?.forEach((fn) => fn(payload)),
      deliverDrag: (record: unknown) => drags.forEach((fn) => fn(record)),
    };
    return { vynShell };
  }

  it('turns an error envelope into a CoreError without detail', async () => {
    const t = new NativeTransport(shellWith(async () => ({ err: { code: 'busy', message: 'Busy now' } })));
    const e = (await t.invoke('close_repo', { repoId: 1 }).catch((x: unknown) => x)) as CoreError;
    expect(e).toBeInstanceOf(CoreError);
    expect([e.name, e.code, e.message, e.detail]).toEqual(['CoreError', 'busy', 'Busy now', null]);
  });

  it('turns a plain-text rejection into an io error', async () => {
    const t = new NativeTransport(shellWith(() => Promise.reject('boom')));
    const e = (await t.invoke('x', {}).catch((x: unknown) => x)) as CoreError;
    expect([e.code, e.message, e.detail]).toEqual(['io', 'The core did not answer', 'boom']);
  });

  it('fails when the shell is missing, and routes commands, events and drags through it', async () => {
    const missing = new NativeTransport({});
    const e = (await missing.invoke('x', {}).catch((x: unknown) => x)) as CoreError;
    expect(e.message).toBe('The core did not answer');

    const g = shellWith(async (kind, name, payload) => ({ ok: kind === 'call' && name === 'plugin:dialog|open' ? '/repo' : { kind, name, payload } }));
    const t = new NativeTransport(g);
    expect(await t.invoke('get_snapshot', { repoId: 1 })).toEqual({ kind: 'invoke', name: 'get_snapshot', payload: { repoId: 1 } });
    expect(await t.pickFolder()).toBe('/repo');
    await t.closeWindow();
    await t.startWindowDrag();

    const seen: unknown[] = [];
    const off = t.listen('repo-changed', (p) => seen.push(p));
    g.vynShell.deliver('repo-changed', { seq: 1 });
    g.vynShell.deliver('other', 1);
    off();
    g.vynShell.deliver('repo-changed', { seq: 2 });
    expect(seen).toEqual([{ seq: 1 }]);

    const drags: unknown[] = [];
    t.onFolderDrag((d) => drags.push(d));
    g.vynShell.deliverDrag({ kind: 'enter' });
    g.vynShell.deliverDrag({ kind: 'drop', paths: ['/a', 3, '/b'] });
    g.vynShell.deliverDrag({ kind: 'other' });
    expect(drags).toEqual([{ kind: 'enter' }, { kind: 'drop', paths: ['/a', '/b'] }]);
  });
});

class FakeStream implements EventStream {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  readyState = 1;
  closed = false;
  close() {
    this.closed = true;
    this.readyState = 2;
  }
}

function devWith(reply: { ok?: boolean; status?: number; body?: unknown; fail?: unknown }, token: string | null = null) {
  const streams: FakeStream[] = [];
  const streamHeaders: Record<string, string>[] = [];
  const timers: { fn: () => void; cleared: boolean }[] = [];
  const requests: { url: string; init: unknown }[] = [];
  const t = new DevTransport(
    {
      fetch: async (url, init) => {
        requests.push({ url, init });
        if (reply.fail) throw reply.fail;
        return {
          ok: reply.ok ?? true,
          status: reply.status ?? 200,
          json: async () => {
            if (reply.body === undefined) throw new SyntaxError('not JSON');
            return reply.body;
          },
        };
      },
      openStream: (_url, headers) => {
        const s = new FakeStream();
        streams.push(s);
        streamHeaders.push(headers);
        return s;
      },
      token: () => token,
      setTimeout: (fn) => {
        const timer = { fn, cleared: false };
        timers.push(timer);
        return timer;
      },
      clearTimeout: (id) => {
        (id as { cleared: boolean }).cleared = true;
      },
    },
    () => 'http://127.0.0.1:9',
  );
  return { t, streams, timers, requests, streamHeaders };
}

describe('development transport', () => {
  it('posts JSON to /invoke and answers ok', async () => {
    const { t, requests } = devWith({ body: { ok: [1, 2] } });
    expect(await t.invoke('search_commits', { repoId: 1, query: 'x' })).toEqual([1, 2]);
    expect(requests[0]).toEqual({
      url: 'http://127.0.0.1:9/invoke',
      init: {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd: 'search_commits', args: { repoId: 1, query: 'x' } }),
      },
    });
  });

  it("sends the tab's token as a bearer token with every call and the event stream, and nothing without one", async () => {
    const held = devWith({ body: { ok: null } }, 'c0ffee');
    await held.t.invoke('get_app_state', {});
    held.t.listen('repo-changed', () => {});
    expect((held.requests[0].init as { headers: unknown }).headers).toEqual({
      'content-type': 'application/json',
      authorization: 'Bearer c0ffee',
    });
    expect(held.streamHeaders).toEqual([{ authorization: 'Bearer c0ffee' }]);

    const none = devWith({ body: { ok: null } });
    await none.t.invoke('get_app_state', {});
    none.t.listen('repo-changed', () => {});
    expect((none.requests[0].init as { headers: unknown }).headers).toEqual({ 'content-type': 'application/json' });
    expect(none.streamHeaders).toEqual([{}]);
  });

  it.each([
    [{ body: { err: { code: 'unknown_repo', message: 'No such', detail: 'd' } } }, 'unknown_repo', 'No such', 'd'],
    [{ body: { err: { code: 5, message: 'x' } } }, 'io', 'Malformed error', '{"code":5,"message":"x"}'],
    [{ ok: false, status: 403, body: {} }, 'io', 'Could not reach the dev server', 'HTTP 403'],
    [{}, 'io', 'Could not reach the dev server', 'not JSON'],
    [{ fail: new TypeError('Failed to fetch') }, 'io', 'Could not reach the dev server', 'Failed to fetch'],
  ])('rejects %j as %s', async (reply, code, message, detail) => {
    const { t } = devWith(reply);
    const e = (await t.invoke('x', {}).catch((x: unknown) => x)) as CoreError;
    expect(e).toBeInstanceOf(CoreError);
    expect([e.code, e.message, e.detail]).toEqual([code, message, detail]);
  });

  it('shares one event stream and hands payloads to the handlers of the name', () => {
    const { t, streams } = devWith({});
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = t.listen('repo-changed', (p) => a.push(p));
    const offB = t.listen('cli-changed', (p) => b.push(p));
    expect(streams).toHaveLength(1);
    streams[0].onmessage!({ data: JSON.stringify({ name: 'repo-changed', payload: { seq: 3 } }) });
    streams[0].onmessage!({ data: 'not json' });
    expect(a).toEqual([{ seq: 3 }]);
    expect(b).toEqual([]);
    offA();
    expect(streams[0].closed).toBe(false);
    offB();
    expect(streams[0].closed).toBe(true);
  });

  it('reconnects after a closed stream, and cancels the reconnection when the last handler goes', () => {
    const { t, streams, timers } = devWith({});
    const off = t.listen('repo-changed', () => {});
    streams[0].readyState = 2;
    streams[0].onerror!(new Event('error'));
    streams[0].onerror!(new Event('error'));
    expect(timers).toHaveLength(1);
    timers[0].fn();
    expect(streams).toHaveLength(2);

    streams[1].readyState = 2;
    streams[1].onerror!(new Event('error'));
    expect(timers).toHaveLength(2);
    off();
    expect(timers[1].cleared).toBe(true);
    expect(streams).toHaveLength(2);
  });

  it('hands a request given up on its abort, not a server failure', async () => {
    const stop = new AbortController();
    const t = new DevTransport(
      {
        fetch: (_url, init) =>
          new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('gone', 'AbortError')))),
      },
      () => 'http://x',
    );
    const asked = t.invoke('get_rows', {}, stop.signal);
    stop.abort();
    await expect(asked).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('asks for a folder with a prompt', async () => {
    const t = new DevTransport({ prompt: () => '  /repo  ' });
    expect(await t.pickFolder()).toBe('/repo');
    const cancelled = new DevTransport({ prompt: () => null });
    expect(await cancelled.pickFolder()).toBeNull();
    const blank = new DevTransport({ prompt: () => '   ' });
    expect(await blank.pickFolder()).toBeNull();
  });
});
