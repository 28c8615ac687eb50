// @vitest-environment node
// `npm run dev`'s proxy in front of a stand-in for vyn-dev-server that notes every call it gets.

import { createServer as createHttpServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type ViteDevServer } from 'vite';

const TOKEN = 'ab'.repeat(32);
const root = fileURLToPath(new URL('../..', import.meta.url));

let core: Server;
let vite: ViteDevServer;
let proxy = '';
const seen: { url: string; headers: IncomingHttpHeaders }[] = [];

beforeAll(async () => {
  core = createHttpServer((req, res) => {
    seen.push({ url: req.url ?? '', headers: req.headers });
    res.setHeader('content-type', 'application/json');
    res.end('{"ok":1}');
  });
  await new Promise<void>((r) => core.listen(0, '127.0.0.1', r));
  const corePort = (core.address() as AddressInfo).port;
  process.env.VYN_DEV_SERVER = `http://127.0.0.1:${corePort}/#token=${TOKEN}`;
  vite = await createServer({
    root,
    configFile: `${root}/vite.config.ts`,
    logLevel: 'silent',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  });
  await vite.listen();
  proxy = `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`;
}, 60_000);

afterAll(async () => {
  await vite?.close();
  await new Promise((r) => core?.close(r));
  delete process.env.VYN_DEV_SERVER;
});

const call = JSON.stringify({ cmd: 'get_app_state', args: {} });

describe('development proxy', () => {
  it.each([
    ['no token', {}, 401],
    ['a wrong token', { authorization: `Bearer ${'cd'.repeat(32)}` }, 401],
    ['the token under another scheme', { authorization: `Basic ${TOKEN}` }, 401],
    ['the token from a page on another port', { authorization: `Bearer ${TOKEN}`, origin: 'http://127.0.0.1:1' }, 403],
    ['no token from a page on another port', { origin: 'http://localhost:1' }, 403],
  ])('answers a call with %s itself, and the core never sees it', async (_name, headers, status) => {
    const before = seen.length;
    for (const path of ['/invoke', '/events']) {
      const reply = await fetch(`${proxy}${path}`, {
        method: path === '/invoke' ? 'POST' : 'GET',
        headers: { 'content-type': 'application/json', ...headers },
        body: path === '/invoke' ? call : undefined,
      });
      expect(reply.status).toBe(status);
      expect(reply.headers.get('access-control-allow-origin')).toBeNull();
      await reply.text();
    }
    expect(seen.length).toBe(before);
  });

  // The proxy forwards every address that starts with one of its paths, not only the paths.
  it.each(['/invoke/', '/invokeX', '/invoke%2f', '/invoke/../invoke', '/events/x', '/events?x=1', '/eventsource'])(
    'guards %s as it guards the path it starts with',
    async (path) => {
      const before = seen.length;
      for (const [headers, status] of [
        [{}, 401],
        [{ authorization: `Bearer ${TOKEN}`, origin: 'http://127.0.0.1:1' }, 403],
      ] as const) {
        const reply = await fetch(`${proxy}${path}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json', ...headers },
          body: call,
        });
        expect(reply.status).toBe(status);
        await reply.text();
      }
      expect(seen.length).toBe(before);
    },
  );

  it("passes on a call that carries the token, with nothing added, the page's own origin as the server's", async () => {
    const reply = await fetch(`${proxy}/invoke`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${TOKEN}`, origin: proxy },
      body: call,
    });
    expect(reply.status).toBe(200);
    expect(await reply.json()).toEqual({ ok: 1 });
    const got = seen.at(-1)!;
    expect(got.url).toBe('/invoke');
    expect(got.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(got.headers.origin).toBe(new URL(process.env.VYN_DEV_SERVER!).origin);
  });
});
