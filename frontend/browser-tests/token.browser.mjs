// The server's token stays with its own page: a page served from another port of 127.0.0.1, in
// the same browser, receives it in no request (its page, its fetches, its images, its icon), the
// address bar does not show it, and the page still reaches the server after its tab is reloaded
// and after the tab went elsewhere and came back.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mergedHistory } from './repos.mjs';
import { waitForRow } from './page-tools.mjs';

/** A page on another loopback port that notes every request it receives. */
async function otherPort() {
  const requests = [];
  const waiting = [];
  const server = createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers });
    for (const w of waiting.filter((w) => w.url === req.url)) w.resolve();
    if (req.url === '/') {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      res.end(`<!doctype html><link rel="icon" href="/icon.png"><img src="/picture.png">
<script>fetch('/asked', { credentials: 'include' }).then(() => fetch('/done'));</script>`);
      return;
    }
    res.statusCode = req.url === '/asked' || req.url === '/done' ? 200 : 404;
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    /** Resolves once a request for `url` has come (at once when one came already). */
    received(url) {
      if (requests.some((r) => r.url === url)) return Promise.resolve();
      return new Promise((resolve) => waiting.push({ url, resolve }));
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export default async function token(t) {
  const { repo, hashes } = mergedHistory();
  const { server, page } = await t.open(repo.dir);
  await waitForRow(page, hashes.merge, 0);
  assert.equal(page.url(), `${server.url}/`, 'the address bar keeps no token');
  const cookies = await t.browser.context.cookies();
  assert.deepEqual(cookies.filter((c) => c.value.includes(server.token)), [], 'no cookie holds the token');

  const other = await otherPort();
  try {
    // In the same tab, and in another tab of the same browser.
    await page.goto(`${other.url}/`, { waitUntil: 'load' });
    await other.received('/done');
    const second = await t.browser.context.newPage();
    await second.goto(`${other.url}/`, { waitUntil: 'load' });
    await other.received('/done');
    await second.close();

    assert.ok(other.requests.length >= 4, JSON.stringify(other.requests.map((r) => r.url)));
    for (const { url, headers } of other.requests) {
      assert.equal(headers.cookie, undefined, `${url} came with cookies`);
      for (const [name, value] of Object.entries(headers)) {
        assert.ok(!String(value).includes(server.token), `${url} carried the token in ${name}`);
      }
    }
  } finally {
    await other.close();
  }

  // Back in its tab without the token in the address: the tab still holds it.
  await page.goto(`${server.url}/`, { waitUntil: 'load' });
  await waitForRow(page, hashes.merge, 0);
  await page.reload({ waitUntil: 'load' });
  await waitForRow(page, hashes.merge, 0);
  // The event stream, read with the token, still brings news of the repository.
  const outside = repo.commit('Made after the reload');
  await waitForRow(page, outside, 0);
}
