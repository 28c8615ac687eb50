// Starts a real development server and a headless Debian chromium against it, for the browser
// tests and the browser benchmark. Nothing here downloads a browser.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.VYN_CHROMIUM ?? '/usr/bin/chromium';

/** Flags for a quiet, reproducible browser: no sandbox (tests run as root in CI), no GPU, no
 * network of its own, no first-run or sync machinery. */
export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The line the server prints once it accepts connections: its origin and its access token. The
// line's end is waited for, so that a token split over two reads is not taken cut short.
const LISTENING = /^listening on (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]+)\n/m;
const START_TIMEOUT_MS = 20_000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/**
 * Starts the server binary at `binary` on a free loopback port with a fresh configuration
 * folder. `folder` (optional) is the launch path. Resolves once it prints its listening line,
 * with `url` (the server's origin), `address` (the printed address: the page opened there takes
 * the token from its fragment) and `token` (for `Authorization: Bearer`).
 */
export async function startServer(binary, { folder, env = {} } = {}) {
  const configDir = await mkdtemp(join(tmpdir(), 'vyn-config-'));
  const port = await freePort();
  const args = ['--port', String(port)];
  if (folder) args.push(folder);
  const child = spawn(binary, args, {
    env: { ...process.env, VYN_CONFIG_DIR: configDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const { url, token } = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server did not start in time\n${stderr}`)), START_TIMEOUT_MS);
    child.stdout.on('data', (d) => {
      out += d;
      const m = LISTENING.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], token: m[2] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}\n${stderr}`));
    });
  });
  return {
    url,
    token,
    address: `${url}/#token=${token}`,
    configDir,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      await rm(configDir, { recursive: true, force: true });
    },
  };
}

/** A headless chromium with a fresh profile folder; `close` removes it. `scrollBars` draws them
 * (headless chromium hides them), for what needs a thumb to drag. */
export async function startBrowser({ scrollBars = false } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'vyn-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    ...(scrollBars ? { ignoreDefaultArgs: ['--hide-scrollbars'] } : {}),
    viewport: { width: 1280, height: 800 },
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Opens the page the server serves and waits until the page has mounted. The page takes the
 * token from the printed address's fragment into its tab's session storage. */
export async function openPage(browser, server) {
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.goto(server.address, { waitUntil: 'load' });
  await page.waitForSelector('#app > *');
  return page;
}
