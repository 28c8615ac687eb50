// The development server's token in an ordinary browser tab. The server prints an address whose
// fragment carries it (…/#token=TOKEN): a browser sends a fragment to no server. The page moves
// the token into this tab's session storage, which only its own origin (scheme, host and port)
// reads and which a reload of the tab keeps, and takes it out of the address bar. It is never a
// cookie: a browser sends a host's cookies to every port of that host.

const KEY = 'vyn-dev-token';
const FRAGMENT = /^#(?:.*&)?token=([^&]*)/;

export interface TokenPlace {
  location: { hash: string; pathname: string; search: string };
  history: { state: unknown; replaceState(state: unknown, unused: string, url: string): void };
  /** Null when the page may not use session storage. */
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
}

// Where storage is refused (a sandboxed frame, a full store), the token lives as long as the page.
let held: string | null = null;

function browserPlace(): TokenPlace | null {
  const g = globalThis as { location?: TokenPlace['location']; history?: TokenPlace['history']; sessionStorage?: Storage };
  if (!g.location || !g.history) return null;
  let storage: TokenPlace['storage'] = null;
  try {
    storage = g.sessionStorage ?? null;
  } catch {
    storage = null;
  }
  return { location: g.location, history: g.history, storage };
}

/** Takes the token from the address's fragment, when it has one, into the tab's storage and out
 * of the address bar; returns the token the tab holds, or null. */
export function takeDevToken(place: TokenPlace | null = browserPlace()): string | null {
  if (!place) return held;
  const m = FRAGMENT.exec(place.location.hash);
  if (m) {
    let token = m[1];
    try {
      token = decodeURIComponent(token);
    } catch {
      // A malformed escape is kept as written; the server refuses it.
    }
    try {
      if (!place.storage) throw new Error('no session storage');
      place.storage.setItem(KEY, token);
    } catch {
      held = token;
    }
    place.history.replaceState(place.history.state, '', place.location.pathname + place.location.search);
    return token;
  }
  try {
    return place.storage?.getItem(KEY) ?? held;
  } catch {
    return held;
  }
}
