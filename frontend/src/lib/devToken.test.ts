import { describe, expect, it } from 'vitest';
import { takeDevToken, type TokenPlace } from './devToken';
import { FetchEventStream } from './transport';

function tab(hash: string, storage: Map<string, string> = new Map()) {
  const place: TokenPlace & { urls: string[] } = {
    urls: [],
    location: { hash, pathname: '/', search: '' },
    history: {
      state: { kept: 1 },
      replaceState(_state, _unused, url) {
        place.urls.push(url);
        place.location.hash = '';
      },
    },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
  };
  return place;
}

describe('development token', () => {
  it('moves the token from the fragment into the tab and out of the address, and a reload finds it', () => {
    const storage = new Map<string, string>();
    const opened = tab('#token=ab12', storage);
    expect(takeDevToken(opened)).toBe('ab12');
    expect(opened.urls).toEqual(['/']);
    expect([...storage.values()]).toEqual(['ab12']);

    const reloaded = tab('', storage);
    expect(takeDevToken(reloaded)).toBe('ab12');
    expect(reloaded.urls).toEqual([]);
  });

  it('takes a newer token from a new address, and none from an address without one', () => {
    const storage = new Map<string, string>([['vyn-dev-token', 'old']]);
    expect(takeDevToken(tab('#x=1&token=new', storage))).toBe('new');
    expect(takeDevToken(tab('#tokens=no', new Map()))).toBeNull();
  });
});

function streamOf(chunks: string[], status = 200) {
  const encoder = new TextEncoder();
  const seen: { headers?: Record<string, string> } = {};
  const messages: unknown[] = [];
  let errors = 0;
  let ended!: () => void;
  const done = new Promise<void>((r) => (ended = r));
  const s = new FetchEventStream('http://x/events', { authorization: 'Bearer t' }, async (_url, init) => {
    seen.headers = init.headers;
    return {
      ok: status >= 200 && status < 300,
      status,
      body: new ReadableStream<Uint8Array>({
        start(c) {
          for (const chunk of chunks) c.enqueue(encoder.encode(chunk));
          c.close();
        },
      }),
    };
  });
  s.onmessage = (e) => messages.push(e.data);
  s.onerror = () => {
    errors++;
    ended();
  };
  return { s, seen, messages, errors: () => errors, done };
}

describe('event stream read through fetch', () => {
  it("hands on each event's data however the bytes were cut, and reports the end once", async () => {
    const r = streamOf([': connected\n\n', 'data: {"a"', ':1}\n\ndata: one\ndata: two\r\n\r', '\n: keep-alive\n\ndata:x\n\n']);
    await r.done;
    expect(r.messages).toEqual(['{"a":1}', 'one\ntwo', 'x']);
    expect(r.errors()).toBe(1);
    expect(r.s.readyState).toBe(2);
    expect(r.seen.headers).toEqual({ accept: 'text/event-stream', authorization: 'Bearer t' });
  });

  it('reports a refused stream as closed', async () => {
    const r = streamOf(['data: never\n\n'], 401);
    await r.done;
    expect(r.messages).toEqual([]);
    expect(r.s.readyState).toBe(2);
  });

  it('says nothing once closed by its owner', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const s = new FetchEventStream('http://x/events', {}, async (_url, init) => {
      await held;
      init.signal.throwIfAborted();
      return { ok: true, status: 200, body: null };
    });
    let errors = 0;
    s.onerror = () => errors++;
    s.close();
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(errors).toBe(0);
    expect(s.readyState).toBe(2);
  });
});
