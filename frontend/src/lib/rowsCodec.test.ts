import { afterEach, describe, expect, it } from 'vitest';
import { api, setTransport } from './api';
import { CoreError } from './coreError';
import { packRowsReply, pageOf } from './rowsCodec';
import { decodeRowsReply } from './rowsDecoder';
import { makeRow } from './testing/fakeCore';
import { DevTransport, NativeTransport, type Transport } from './transport';
import type { Edge, RowsPage } from './wire';

afterEach(() => setTransport(null));

const edges = (n: number): Edge[] =>
  Array.from({ length: n }, (_, i) => ({ from: i, to: i + (i % 3) - 1, color: i * 7, half: (['top', 'bottom', 'full'] as const)[i % 3] }));

const page: RowsPage = {
  generation: 7,
  start: 200,
  rows: [
    makeRow(200, 'a'.repeat(40), { edges: edges(5), parents: ['b'.repeat(40), 'c'.repeat(40)], isMerge: true }),
    makeRow(201, 'b'.repeat(40), { edges: [], labels: [{ kind: 'tag', name: 'v1', remotes: [], current: false, worktreePath: null, upstream: null, ahead: 0, behind: 0 }] }),
    makeRow(202, 'c'.repeat(40), { edges: edges(228) }),
  ],
};
const envelope = JSON.stringify({ ok: page });
const bytes = new TextEncoder().encode(envelope).buffer as ArrayBuffer;

describe('rows codec', () => {
  it.each([
    ['text', envelope],
    ['bytes', bytes],
  ])('reads a page of rows from its %s as the same records, edges included', async (_, body) => {
    const read = await decodeRowsReply(body);
    expect(read).toEqual(page);
    expect(JSON.parse(JSON.stringify(read))).toEqual(page);
  });

  it('packs every edge into one typed array', () => {
    const reply = packRowsReply(envelope);
    if (!('ok' in reply)) throw new Error('expected rows');
    expect(reply.ok.edges).toBeInstanceOf(Int32Array);
    expect(reply.ok.edges.length).toBe(4 * (5 + 228));
    expect([...reply.ok.edgeStarts]).toEqual([0, 5, 5, 233]);
    expect(reply.ok.rows.every((row) => !('edges' in row))).toBe(true);
  });

  it.each([
    [JSON.stringify({ err: { code: 'stale_generation', message: 'rows changed', detail: null } }), 'stale_generation', 'rows changed', null],
    [JSON.stringify({ err: { code: 5 } }), 'io', 'Malformed error', '{"code":5}'],
    ['{"ok": [1, 2', 'io', 'Could not read the rows', expect.any(String)],
    [JSON.stringify({ ok: null }), 'io', 'Could not read the rows', 'The reply holds no rows.'],
  ])('rejects the reply %s as %s', async (body, code, message, detail) => {
    const e = (await decodeRowsReply(body).catch((x: unknown) => x)) as CoreError;
    expect(e).toBeInstanceOf(CoreError);
    expect([e.code, e.message, e.detail]).toEqual([code, message, detail]);
  });

  it('lets a row take new edges', () => {
    const { rows } = pageOf(packRowsReply(envelope));
    rows[0].edges = [];
    expect(rows[0].edges).toEqual([]);
  });
});

describe('get_rows over the transports', () => {
  it('reads the undecoded reply of the development server', async () => {
    setTransport(
      new DevTransport(
        {
          fetch: async () => ({
            ok: true,
            status: 200,
            json: async () => {
              throw new Error('decoded on the main thread');
            },
            arrayBuffer: async () => bytes,
          }),
        },
        () => 'http://x',
      ),
    );
    expect(await api.getRows(1, 7, 200, 200)).toEqual(page);
  });

  it('reads the text the shell sent, and its errors', async () => {
    const shell = (reply: string) => ({
      vynShell: {
        invoke: async () => {
          throw new Error('decoded on the main thread');
        },
        invokeText: async () => reply,
        call: async () => null,
        listen: () => () => {},
        onFolderDrag: () => () => {},
      },
    });
    setTransport(new NativeTransport(shell(envelope)));
    expect(await api.getRows(1, 7, 200, 200)).toEqual(page);
    setTransport(new NativeTransport(shell(JSON.stringify({ err: { code: 'unknown_repo', message: 'No open repository has id 1.' } }))));
    await expect(api.getRows(1, 7, 200, 200)).rejects.toMatchObject({ code: 'unknown_repo' });
  });

  it('still reads rows from a transport that answers decoded values', async () => {
    const t: Partial<Transport> = { invoke: async () => page };
    setTransport(t as Transport);
    expect(await api.getRows(1, 7, 200, 200)).toBe(page);
  });
});
