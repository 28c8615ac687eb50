// The two ways the page reaches the back end: the application shell's script bridge, and, in an
// ordinary browser tab, HTTP to the development server (POST /invoke, server-sent /events).

import { CoreError, failureText, hasErrorShape, ioError } from './coreError';
import { EVENTS_RECONNECT_MS } from './tuning';

export type Handler = (payload: unknown) => void;
export type Unsubscribe = () => void;
export type DragRecord = { kind: 'enter' } | { kind: 'leave' } | { kind: 'drop'; paths: string[] };

export interface Transport {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: Handler): Unsubscribe;
  pickFolder(): Promise<string | null>;
  closeWindow(): Promise<void>;
  onFolderDrag(handler: (drag: DragRecord) => void): Unsubscribe;
}

// ---------------------------------------------------------------------------------------------
// Native transport.
//
// The shell registers a script message handler "vyn" whose postMessage returns a promise that
// resolves with an envelope {ok: value} or {err: error}. Messages: {command: "invoke_core",
// args: {cmd, args}}, {command: "pick_folder"}, {command: "close_window"}. The shell delivers
// events and drag-and-drop by calling window.__vynShell.event(name, payload) and
// window.__vynShell.drag(kind, paths).

interface ShellBridge {
  postMessage(message: unknown): Promise<unknown>;
}

interface ShellHooks {
  event(name: string, payload: unknown): void;
  drag(kind: string, paths?: unknown): void;
}

type ShellGlobal = {
  webkit?: { messageHandlers?: { vyn?: ShellBridge } };
  __vynShell?: ShellHooks;
};

export class NativeTransport implements Transport {
  private bridge: ShellBridge | null = null;
  private handlers = new Map<string, Set<Handler>>();
  private dragHandlers = new Set<(drag: DragRecord) => void>();
  private hooked = false;

  constructor(private readonly global: ShellGlobal = globalThis as unknown as ShellGlobal) {}

  private load(): ShellBridge {
    if (this.bridge) return this.bridge;
    const bridge = this.global.webkit?.messageHandlers?.vyn;
    if (!bridge) throw new Error('the shell bridge is not there');
    this.bridge = bridge;
    this.hook();
    return bridge;
  }

  private hook(): void {
    if (this.hooked) return;
    this.hooked = true;
    this.global.__vynShell = {
      event: (name, payload) => {
        for (const h of [...(this.handlers.get(name) ?? [])]) h(payload);
      },
      drag: (kind, paths) => {
        let record: DragRecord | null = null;
        if (kind === 'enter') record = { kind: 'enter' };
        else if (kind === 'leave') record = { kind: 'leave' };
        else if (kind === 'drop')
          record = { kind: 'drop', paths: Array.isArray(paths) ? paths.filter((p) => typeof p === 'string') : [] };
        if (record) for (const h of [...this.dragHandlers]) h(record);
      },
    };
  }

  private async post(message: unknown): Promise<unknown> {
    const reply = (await this.load().postMessage(message)) as { ok?: unknown; err?: unknown } | null;
    if (reply && typeof reply === 'object' && 'err' in reply && reply.err !== undefined) throw reply.err;
    return reply && typeof reply === 'object' ? reply.ok : undefined;
  }

  async invoke(cmd: string, args: object): Promise<unknown> {
    try {
      return await this.post({ command: 'invoke_core', args: { cmd, args } });
    } catch (e) {
      if (hasErrorShape(e)) throw CoreError.from(e);
      throw ioError('The core did not answer', e);
    }
  }

  listen(event: string, handler: Handler): Unsubscribe {
    try {
      this.load();
    } catch (e) {
      console.error(`could not listen for ${event}`, e);
      return () => {};
    }
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      const s = this.handlers.get(event);
      if (!s) return;
      s.delete(handler);
      if (s.size === 0) this.handlers.delete(event);
    };
  }

  async pickFolder(): Promise<string | null> {
    let chosen: unknown;
    try {
      chosen = await this.post({ command: 'pick_folder', args: { directory: true, multiple: false } });
    } catch (e) {
      throw ioError('Could not show the folder picker', e);
    }
    return typeof chosen === 'string' ? chosen : null;
  }

  async closeWindow(): Promise<void> {
    try {
      await this.post({ command: 'close_window' });
    } catch (e) {
      throw ioError('Could not close the window', e);
    }
  }

  onFolderDrag(handler: (drag: DragRecord) => void): Unsubscribe {
    try {
      this.load();
    } catch (e) {
      console.error('could not listen for dropped folders', e);
      return () => {};
    }
    this.dragHandlers.add(handler);
    return () => void this.dragHandlers.delete(handler);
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

export interface DevDeps {
  fetch: (url: string, init: { method: string; headers: Record<string, string>; body: string }) => Promise<{
    ok: boolean;
    status: number;
    json(): Promise<unknown>;
  }>;
  openStream: (url: string) => EventStream;
  prompt: (text: string) => string | null;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
}

const CLOSED = 2;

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
    openStream: (url) => new EventSource(url) as unknown as EventStream,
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

  async invoke(cmd: string, args: object): Promise<unknown> {
    let body: unknown;
    try {
      const reply = await this.deps.fetch(`${this.base()}/invoke`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
      if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
      body = await reply.json();
    } catch (e) {
      throw ioError('Could not reach the dev server', e);
    }
    const envelope = (body ?? {}) as { ok?: unknown; err?: unknown };
    if (envelope.err !== undefined && envelope.err !== null) {
      if (hasErrorShape(envelope.err)) throw CoreError.from(envelope.err);
      throw new CoreError('io', 'Malformed error', failureText(envelope.err));
    }
    return envelope.ok;
  }

  private open(): void {
    if (this.stream || this.handlers.size === 0) return;
    const stream = this.deps.openStream(`${this.base()}/events`);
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

  onFolderDrag(): Unsubscribe {
    return () => {};
  }
}
