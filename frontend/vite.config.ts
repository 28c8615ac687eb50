import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Under `npm run dev` the page talks to a running vyn-dev-server through this proxy, so the
// development transport keeps using its own origin exactly as it does when the server serves
// the built page.
const devServer = process.env.VYN_DEV_SERVER ?? 'http://127.0.0.1:1421';

// The server refuses a Host that is not its own loopback address and a cross-origin Origin, as
// a loopback server must; the proxy so presents each request as the server's own.
const toDevServer = {
  target: devServer,
  changeOrigin: true,
  configure: (proxy: { on(event: 'proxyReq', f: (req: { setHeader(k: string, v: string): void }) => void): void }) => {
    proxy.on('proxyReq', (req) => req.setHeader('origin', new URL(devServer).origin));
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
