// What `npm run dev` passes on to a running vyn-dev-server. The page under Vite reaches the
// server through Vite's proxy at its own origin; the proxy is a door into the server for every
// program and page on the machine, so it passes on only calls that already carry the server's
// token as a bearer token (the page takes it from its address, devToken.ts), and only from no
// origin or its own. It never adds the token, and presents only its own page's origin as the
// server's.

import { timingSafeEqual } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';

export const PROXIED = ['/invoke', '/events'];

export interface Refusal {
  status: number;
  text: string;
}

function sameText(a: string, b: string): boolean {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && timingSafeEqual(x, y);
}

/** Whether the proxy passes `url` on: Vite's proxy forwards every address that starts with one
 * of its keys (/invoke/x, /invokeX, /events%2f…), so the guard must stand before all of them. */
export function proxied(url: string | undefined): boolean {
  const address = url ?? '';
  return PROXIED.some((key) => address.startsWith(key));
}

/** The server's origin and token from the address it printed (…/#token=TOKEN, or ?token=). */
export function devServerAddress(printed: string): { origin: string; token: string | null } {
  const address = new URL(printed);
  const fromFragment = /(?:^#|&)token=([^&]*)/.exec(address.hash)?.[1];
  return { origin: address.origin, token: fromFragment ?? address.searchParams.get('token') };
}

/** Why a call may not pass (null: it may). `token`: the server's, when known; unknown, the
 * caller must still present a bearer token, which the server then checks. */
export function refusal(headers: IncomingMessage['headers'], token: string | null): Refusal | null {
  const origin = headers.origin;
  if (origin !== undefined && origin !== `http://${headers.host ?? ''}`) {
    return { status: 403, text: 'Refused: requests from another origin are not passed on.\n' };
  }
  const bearer = /^\s*bearer[ \t]+(\S+)\s*$/i.exec(headers.authorization ?? '')?.[1];
  if (!bearer || (token !== null && !sameText(bearer, token))) {
    return {
      status: 401,
      text: 'Refused: open this page at its address followed by #token= and the token vyn-dev-server printed.\n',
    };
  }
  return null;
}

/** A connect middleware that answers what may not pass, before the proxy sees it. */
export function guard(token: string | null) {
  return (req: IncomingMessage, res: ServerResponse, next: () => void): void => {
    if (!proxied(req.url)) return next();
    const refused = refusal(req.headers, token);
    if (!refused) return next();
    res.statusCode = refused.status;
    if (refused.status === 401) res.setHeader('www-authenticate', 'Bearer');
    res.setHeader('content-type', 'text/plain; charset=utf-8');
    res.end(refused.text);
  };
}
