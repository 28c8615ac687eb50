// Runs the browser tests against a real development server:
//   node browser-tests/run.mjs PATH/TO/vyn-dev-server [FOLDER] [TEST-NAME-PART...]
// Each `*.browser.mjs` file here exports `default async (t) => {}`, where `t.open(folder)` starts
// a fresh server (its own configuration folder and port, so its own page origin and storage) on
// that launch folder and opens its page; `t.browser` is the shared headless chromium. Servers a
// test started are stopped after it, and the repositories it built are removed.
// With no test files it only checks that the page served by the server mounts.

import { existsSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { CHROMIUM, openPage, startBrowser, startServer } from './harness.mjs';
import { GIT_TEST_ENV, removeAll } from './repos.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [binary, folder, ...only] = process.argv.slice(2);

if (!binary || !existsSync(binary)) {
  console.error('usage: node browser-tests/run.mjs PATH/TO/vyn-dev-server [FOLDER] [TEST-NAME-PART...]');
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.error(`no chromium at ${CHROMIUM} (install Debian's chromium, or set VYN_CHROMIUM)`);
  process.exit(2);
}

const files = (await readdir(here))
  .filter((f) => f.endsWith('.browser.mjs'))
  .filter((f) => only.length === 0 || only.some((part) => f.includes(part)))
  .sort();
const browser = await startBrowser();
let failed = 0;
try {
  if (files.length === 0) {
    const server = await startServer(binary, { folder: folder || undefined });
    try {
      await openPage(browser, server);
      console.log('page mounted; no browser tests yet');
    } finally {
      await server.stop();
    }
  }
  for (const file of files) {
    const servers = [];
    const pages = [];
    const t = {
      browser,
      binary,
      async open(launch, env) {
        const server = await startServer(binary, { folder: launch, env: { ...GIT_TEST_ENV, ...env } });
        servers.push(server);
        await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
        const page = await openPage(browser, server);
        pages.push(page);
        return { server, page };
      },
    };
    const started = performance.now();
    try {
      const run = (await import(pathToFileURL(join(here, file)).href)).default;
      await run(t);
      console.log(`ok   ${file} (${Math.round(performance.now() - started)} ms)`);
    } catch (e) {
      failed++;
      console.error(`FAIL ${file}\n${e?.stack ?? e}`);
      // VYN_FAILURE_SHOTS=DIR keeps a screenshot of the page a failed test left.
      const shots = process.env.VYN_FAILURE_SHOTS;
      if (shots && pages.length) {
        const path = join(shots, `${file}.png`);
        await pages.at(-1).screenshot({ path }).then(() => console.error(`screenshot: ${path}`), () => {});
      }
    } finally {
      for (const server of servers) await server.stop();
      removeAll();
    }
  }
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
