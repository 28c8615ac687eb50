import { defineConfig, type Plugin } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { devServerAddress, guard, PROXIED } from './dev-proxy';

// Under `npm run dev` the page talks to a running vyn-dev-server through this proxy, so the
// development transport keeps using its own origin exactly as it does when the server serves
// the built page. VYN_DEV_SERVER is the address the server printed,
// http://127.0.0.1:PORT/#token=TOKEN; open the Vite page with the same #token=TOKEN after its
// own address. The proxy passes on only calls that carry the token themselves (dev-proxy.ts).
const dev = devServerAddress(process.env.VYN_DEV_SERVER ?? 'http://127.0.0.1:1421');

// Runs before Vite's own middlewares, the proxy among them.
const proxyGuard: Plugin = {
  name: 'vyn-dev-proxy-guard',
  configureServer(server) {
    server.middlewares.use(guard(dev.token));
  },
};

// The server refuses a Host that is not its own loopback address and a cross-origin Origin, as
// a loopback server must. The guard let through only calls from no origin or the page's own,
// and the page's own origin is, behind the proxy, the server's.
const toDevServer = {
  target: dev.origin,
  changeOrigin: true,
  configure: (proxy: {
    on(event: 'proxyReq', f: (req: { setHeader(k: string, v: string): void }, from: { headers: Record<string, unknown> }) => void): void;
  }) => {
    proxy.on('proxyReq', (req, from) => {
      if (from.headers.origin !== undefined) req.setHeader('origin', dev.origin);
    });
  },
};

export default defineConfig({
  plugins: [svelte(), proxyGuard],
  server: {
    // Pages of other origins get no leave to read Vite's answers.
    cors: false,
    proxy: Object.fromEntries(PROXIED.map((path) => [path, toDevServer])),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell's content security policy forbids inline scripts and styles from data URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
