// Runs the browser tests against a real development server:
//   node browser-tests/run.mjs PATH/TO/vyn-dev-server [FOLDER]
// Each `*.browser.mjs` file here exports `default async ({ server, browser, page }) => {}`.
// With no test files it only checks that the page served by the server mounts.

import { existsSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { CHROMIUM, openPage, startBrowser, startServer } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [binary, folder] = process.argv.slice(2);

if (!binary || !existsSync(binary)) {
  console.error('usage: node browser-tests/run.mjs PATH/TO/vyn-dev-server [FOLDER]');
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.error(`no chromium at ${CHROMIUM} (install Debian's chromium, or set VYN_CHROMIUM)`);
  process.exit(2);
}

const files = (await readdir(here)).filter((f) => f.endsWith('.browser.mjs')).sort();
const server = await startServer(binary, { folder });
const browser = await startBrowser();
let failed = 0;
try {
  if (files.length === 0) {
    await openPage(browser, server);
    console.log('page mounted; no browser tests yet');
  }
  for (const file of files) {
    const page = await openPage(browser, server);
    try {
      const run = (await import(pathToFileURL(join(here, file)).href)).default;
      await run({ server, browser, page });
      console.log(`ok   ${file}`);
    } catch (e) {
      failed++;
      console.error(`FAIL ${file}\n${e?.stack ?? e}`);
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
