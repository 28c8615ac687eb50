import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Under `npm run dev` the page talks to a running vyn-dev-server through this proxy, so the
// development transport keeps using its own origin exactly as it does when the server serves
// the built page. VYN_DEV_SERVER is the address the server printed,
// http://127.0.0.1:PORT/?token=TOKEN: the proxy sends the token with every call as a bearer
// token, so the page needs no cookie of its own.
const devAddress = new URL(process.env.VYN_DEV_SERVER ?? 'http://127.0.0.1:1421');
const devServer = devAddress.origin;
const devToken = devAddress.searchParams.get('token');
let warnedNoToken = false;

// The server refuses a Host that is not its own loopback address and a cross-origin Origin, as
// a loopback server must; the proxy so presents each request as the server's own.
const toDevServer = {
  target: devServer,
  changeOrigin: true,
  configure: (proxy: { on(event: 'proxyReq', f: (req: { setHeader(k: string, v: string): void }) => void): void }) => {
    // Vitest starts the same proxy with no server behind it: only a real `npm run dev` warns.
    if (!devToken && !warnedNoToken && !process.env.VITEST) {
      warnedNoToken = true;
      console.warn(
        'VYN_DEV_SERVER has no ?token=: the server will refuse every call. Set it to the address vyn-dev-server printed.',
      );
    }
    proxy.on('proxyReq', (req) => {
      req.setHeader('origin', devServer);
      if (devToken) req.setHeader('authorization', `Bearer ${devToken}`);
    });
  },
};

export default defineConfig({
  plugins: [svelte()],
  server: {
    proxy: {
      '/invoke': toDevServer,
      '/events': toDevServer,
    },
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
