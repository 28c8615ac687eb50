// The two ways the page reaches the back end: the application shell's script bridge, and, in an
// ordinary browser tab, HTTP to the development server (POST /invoke, server-sent /events), each
// request carrying the server's token as a bearer token (devToken.ts).

import { CoreError, failureText, hasErrorShape, ioError } from './coreError';
import { takeDevToken } from './devToken';
import { EVENTS_RECONNECT_MS } from './tuning';

export type Handler = (payload: unknown) => void;
export type Unsubscribe = () => void;
export type DragRecord = { kind: 'enter' } | { kind: 'leave' } | { kind: 'drop'; paths: string[] };

export interface Transport {
  /** `signal` lets a caller give up on an answer it no longer wants; a transport that cannot
   * stop a request delivers its answer anyway, and the caller drops it. */
  invoke(cmd: string, args: object, signal?: AbortSignal): Promise<unknown>;
  /** As `invoke`, but answers with the reply's envelope undecoded (its bytes or its text), for a
   * caller that reads large replies off the main thread. */
  invokeRaw?(cmd: string, args: object, signal?: AbortSignal): Promise<ArrayBuffer | string>;
  listen(event: string, handler: Handler): Unsubscribe;
  pickFolder(): Promise<string | null>;
  closeWindow(): Promise<void>;
  onFolderDrag(handler: (drag: DragRecord) => void): Unsubscribe;
  /** Moves the window with the pointer, from the page's own title bar. */
  startWindowDrag(): Promise<void>;
  toggleMaximize(): Promise<void>;
}

// ---------------------------------------------------------------------------------------------
// Native transport.
//
// The shell puts `window.vynShell` into the page before the page's own scripts run: `invoke(cmd,
// args)` and `call(command, payload)` answer with an envelope {ok: value} or {err: error};
// `listen(name, handler)` and `onFolderDrag(handler)` return their unlisten functions. The shell's
// own commands are "plugin:dialog|open" (the folder picker) and "plugin:window|close".

interface ShellPage {
  invoke(cmd: string, args: object): Promise<unknown>;
  /** The envelope as the text the shell sent. */
  invokeText?(cmd: string, args: object): Promise<string>;
  call(command: string, payload: unknown): Promise<unknown>;
  listen(name: string, handler: Handler): Unsubscribe;
  onFolderDrag(handler: (record: unknown) => void): Unsubscribe;
}

type ShellGlobal = { vynShell?: ShellPage };

function unwrap(reply: unknown): unknown {
  const envelope = reply as { ok?: unknown; err?: unknown } | null;
  if (envelope && typeof envelope === 'object' && envelope.err !== undefined && envelope.err !== null) throw envelope.err;
  return envelope && typeof envelope === 'object' ? envelope.ok : undefined;
}

function dragRecord(value: unknown): DragRecord | null {
  const record = value as { kind?: unknown; paths?: unknown } | null;
  if (!record || typeof record !== 'object') return null;
  if (record.kind === 'enter' || record.kind === 'leave') return { kind: record.kind };
  if (record.kind === 'drop')
    return { kind: 'drop', paths: Array.isArray(record.paths) ? record.paths.filter((p): p is string => typeof p === 'string') : [] };
  return null;
}

export class NativeTransport implements Transport {
  constructor(private readonly global: ShellGlobal = globalThis as unknown as ShellGlobal) {}

  private shell(): ShellPage {
    const shell = this.global.vynShell;
    if (!shell) throw new Error('the shell bridge is not there');
    return shell;
  }

  async invoke(cmd: string, args: object): Promise<unknown> {
    let reply: unknown;
    try {
      reply = await this.shell().invoke(cmd, args);
    } catch (e) {
      if (hasErrorShape(e)) throw CoreError.from(e);
      throw ioError('The core did not answer', e);
    }
    try {
      return unwrap(reply);
    } catch (e) {
      if (hasErrorShape(e)) throw CoreError.from(e);
      throw new CoreError('io', 'Malformed error', failureText(e));
    }
  }

  async invokeRaw(cmd: string, args: object): Promise<string> {
    const shell = this.shell();
    if (!shell.invokeText) return JSON.stringify({ ok: await this.invoke(cmd, args) });
    try {
      return await shell.invokeText(cmd, args);
    } catch (e) {
      if (hasErrorShape(e)) throw CoreError.from(e);
      throw ioError('The core did not answer', e);
    }
  }

  listen(event: string, handler: Handler): Unsubscribe {
    try {
      return this.shell().listen(event, handler);
    } catch (e) {
      console.error(`could not listen for ${event}`, e);
      return () => {};
    }
  }

  async pickFolder(): Promise<string | null> {
    let chosen: unknown;
    try {
      chosen = unwrap(await this.shell().call('plugin:dialog|open', { directory: true, multiple: false }));
    } catch (e) {
      throw ioError('Could not show the folder picker', e);
    }
    return typeof chosen === 'string' ? chosen : null;
  }

  async closeWindow(): Promise<void> {
    try {
      unwrap(await this.shell().call('plugin:window|close', {}));
    } catch (e) {
      throw ioError('Could not close the window', e);
    }
  }

  async startWindowDrag(): Promise<void> {
    unwrap(await this.shell().call('plugin:window|start_dragging', {}));
  }

  async toggleMaximize(): Promise<void> {
    unwrap(await this.shell().call('plugin:window|internal_toggle_maximize', {}));
  }

  onFolderDrag(handler: (drag: DragRecord) => void): Unsubscribe {
    try {
      return this.shell().onFolderDrag((value) => {
        const record = dragRecord(value);
        if (record) handler(record);
      });
    } catch (e) {
      console.error('could not listen for dropped folders', e);
      return () => {};
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Development transport.

export interface EventStream {
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  readonly readyState: number;
  close(): void;
}

interface DevReply {
  ok: boolean;
  status: number;
  json(): Promise<unknown>;
  arrayBuffer?(): Promise<ArrayBuffer>;
}

export interface DevDeps {
  fetch: (url: string, init: { method: string; headers: Record<string, string>; body: string; signal?: AbortSignal }) => Promise<DevReply>;
  openStream: (url: string, headers: Record<string, string>) => EventStream;
  /** The server's token, or null when the tab has none. */
  token: () => string | null;
  prompt: (text: string) => string | null;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
}

const CONNECTING = 0;
const OPEN = 1;
const CLOSED = 2;

type StreamFetch = (
  url: string,
  init: { headers: Record<string, string>; signal: AbortSignal; cache: RequestCache },
) => Promise<{ ok: boolean; status: number; body: ReadableStream<Uint8Array> | null }>;

/**
 * A server-sent event stream read through fetch, which, unlike the browser's own EventSource, can
 * send the Authorization header. Hands each event's data (its `data:` lines joined by line feeds)
 * to `onmessage`. A failing status, a network failure or the end of the stream close it and call
 * `onerror` once; `close()` ends it without.
 */
export class FetchEventStream implements EventStream {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  readyState = CONNECTING;
  private readonly abort = new AbortController();

  constructor(url: string, headers: Record<string, string>, fetcher: StreamFetch = (u, i) => globalThis.fetch(u, i)) {
    void this.read(url, headers, fetcher);
  }

  close(): void {
    this.readyState = CLOSED;
    this.abort.abort();
  }

  private async read(url: string, headers: Record<string, string>, fetcher: StreamFetch): Promise<void> {
    let failure: unknown = null;
    try {
      const reply = await fetcher(url, {
        headers: { accept: 'text/event-stream', ...headers },
        signal: this.abort.signal,
        cache: 'no-store',
      });
      if (!reply.ok || !reply.body) throw new Error(`HTTP ${reply.status}`);
      if (this.readyState === CLOSED) return;
      this.readyState = OPEN;
      const reader = reply.body.getReader();
      const decoder = new TextDecoder();
      let pending = '';
      for (;;) {
        const { done, value } = await reader.read();
        if (done || this.readyState === CLOSED) break;
        pending += decoder.decode(value, { stream: true });
        let end: RegExpExecArray | null;
        while ((end = /\r?\n\r?\n/.exec(pending))) {
          this.dispatch(pending.slice(0, end.index));
          pending = pending.slice(end.index + end[0].length);
        }
      }
    } catch (e) {
      failure = e;
    }
    if (this.readyState === CLOSED) return;
    this.readyState = CLOSED;
    this.onerror?.(failure);
  }

  private dispatch(block: string): void {
    const data = block
      .split('\n')
      .map((line) => line.replace(/\r$/, ''))
      .filter((line) => line.startsWith('data:'))
      .map((line) => line.slice(line.startsWith('data: ') ? 6 : 5));
    if (data.length > 0 && this.readyState !== CLOSED) this.onmessage?.({ data: data.join('\n') });
  }
}

/** The base address: `__VYN_DEV_URL__` when the page sets it, else the page's own origin, so the
 * page served by the development server on any port reaches it without a cross-origin request. */
export function devBaseUrl(): string {
  const g = globalThis as { __VYN_DEV_URL__?: unknown; location?: { origin?: string } };
  if (typeof g.__VYN_DEV_URL__ === 'string' && g.__VYN_DEV_URL__) return g.__VYN_DEV_URL__.replace(/\/+$/, '');
  const origin = g.location?.origin;
  return origin && origin !== 'null' ? origin : 'http://127.0.0.1:1421';
}

function defaultDevDeps(): DevDeps {
  return {
    fetch: (url, init) => globalThis.fetch(url, init),
    openStream: (url, headers) => new FetchEventStream(url, headers),
    token: () => takeDevToken(),
    prompt: (text) => (typeof window !== 'undefined' && window.prompt ? window.prompt(text) : null),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
  };
}

export class DevTransport implements Transport {
  private handlers = new Map<string, Set<Handler>>();
  private stream: EventStream | null = null;
  private reconnect: unknown = null;
  private readonly deps: DevDeps;

  constructor(
    deps: Partial<DevDeps> = {},
    private readonly base: () => string = devBaseUrl,
  ) {
    this.deps = { ...defaultDevDeps(), ...deps };
  }

  /** The token as the server takes it; no header when the tab has none (the server refuses). */
  private authorization(): Record<string, string> {
    const token = this.deps.token();
    return token ? { authorization: `Bearer ${token}` } : {};
  }

  private async post<T>(cmd: string, args: object, signal: AbortSignal | undefined, read: (reply: DevReply) => Promise<T>): Promise<T> {
    try {
      const reply = await this.deps.fetch(`${this.base()}/invoke`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', ...this.authorization() },
        body: JSON.stringify({ cmd, args }),
        signal,
      });
      if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
      return await read(reply);
    } catch (e) {
      // A request given up on is not a failure to reach the server.
      if (signal?.aborted) throw signal.reason;
      throw ioError('Could not reach the dev server', e);
    }
  }

  invokeRaw(cmd: string, args: object, signal?: AbortSignal): Promise<ArrayBuffer | string> {
    return this.post(cmd, args, signal, async (reply) =>
      reply.arrayBuffer ? reply.arrayBuffer() : JSON.stringify(await reply.json()),
    );
  }

  async invoke(cmd: string, args: object, signal?: AbortSignal): Promise<unknown> {
    const body = await this.post(cmd, args, signal, (reply) => reply.json());
    const envelope = (body ?? {}) as { ok?: unknown; err?: unknown };
    if (envelope.err !== undefined && envelope.err !== null) {
      if (hasErrorShape(envelope.err)) throw CoreError.from(envelope.err);
      throw new CoreError('io', 'Malformed error', failureText(envelope.err));
    }
    return envelope.ok;
  }

  private open(): void {
    if (this.stream || this.handlers.size === 0) return;
    const stream = this.deps.openStream(`${this.base()}/events`, this.authorization());
    this.stream = stream;
    stream.onmessage = (e) => {
      let message: { name?: unknown; payload?: unknown };
      try {
        message = JSON.parse(String(e.data));
      } catch {
        return;
      }
      if (!message || typeof message.name !== 'string') return;
      for (const h of [...(this.handlers.get(message.name) ?? [])]) h(message.payload);
    };
    stream.onerror = () => {
      if (stream.readyState !== CLOSED || this.stream !== stream) return;
      this.stream = null;
      if (this.reconnect !== null) return;
      this.reconnect = this.deps.setTimeout(() => {
        this.reconnect = null;
        this.open();
      }, EVENTS_RECONNECT_MS);
    };
  }

  listen(event: string, handler: Handler): Unsubscribe {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    this.open();
    return () => {
      const s = this.handlers.get(event);
      if (!s) return;
      s.delete(handler);
      if (s.size === 0) this.handlers.delete(event);
      if (this.handlers.size > 0) return;
      this.stream?.close();
      this.stream = null;
      if (this.reconnect !== null) {
        this.deps.clearTimeout(this.reconnect);
        this.reconnect = null;
      }
    };
  }

  async pickFolder(): Promise<string | null> {
    const answer = this.deps.prompt('Repository path');
    const path = answer?.trim() ?? '';
    return path === '' ? null : path;
  }

  async closeWindow(): Promise<void> {}

  // A browser tab's window is the browser's own.
  async startWindowDrag(): Promise<void> {}

  async toggleMaximize(): Promise<void> {}

  onFolderDrag(): Unsubscribe {
    return () => {};
  }
}
