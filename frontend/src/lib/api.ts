// The page's one way to the back end: `api`, one method per bridge command, over the transport
// that fits where the page runs (chosen at every call).

import { decodeRowsReply } from './rowsDecoder';
import { inShell } from './text';
import { DevTransport, NativeTransport, type DragRecord, type Transport, type Unsubscribe } from './transport';
import type {
  AppState,
  BodySearchResult,
  CliStatus,
  CommandLogOptions,
  CommandRecord,
  CommitDetails,
  Confirmed,
  DefaultPath,
  EventName,
  EventPayloads,
  OpenedSnapshot,
  OpOutcome,
  OpRequest,
  Recent,
  RepoPrefs,
  RepoPrefsPatch,
  RowsPage,
  Settings,
  SettingsPatch,
  Snapshot,
  UninstallReply,
  ViewOptions,
  WorktreeFiles,
} from './wire';

export { CoreError } from './coreError';

let native: NativeTransport | null = null;
let dev: DevTransport | null = null;
let forced: Transport | null = null;

/** Tests replace the transport; null returns to the automatic choice. */
export function setTransport(t: Transport | null): void {
  forced = t;
}

function transport(): Transport {
  if (forced) return forced;
  if (inShell()) return (native ??= new NativeTransport());
  return (dev ??= new DevTransport());
}

export function callCore<T = unknown>(cmd: string, args: object = {}, signal?: AbortSignal): Promise<T> {
  return transport().invoke(cmd, args, signal) as Promise<T>;
}

export function onCoreEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Unsubscribe {
  return transport().listen(event, handler as (payload: unknown) => void);
}

export function onFolderDrag(handler: (drag: DragRecord) => void): Unsubscribe {
  return transport().onFolderDrag(handler);
}

function makeClientId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const random = Math.random().toString(36).slice(2).padEnd(8, '0').slice(0, 8);
  return `${Date.now().toString(36)}-${random}`;
}

/** Fixed for the page load; the back end orders one client's operations by it. */
export const clientId = makeClientId();
const clientSeqs = new Map<number, number>();

/** Numbers are never reused: every call, also a resend after confirming, takes the next. */
export function nextClientSeq(repoId: number): number {
  const next = (clientSeqs.get(repoId) ?? 0) + 1;
  clientSeqs.set(repoId, next);
  return next;
}

const nothing = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

export const api = {
  getAppState: () => callCore<AppState>('get_app_state', {}),
  saveSession: (tabs: string[], active: string | null) => nothing(callCore('save_session', { tabs, active })),
  updateSettings: (patch: SettingsPatch) => callCore<Settings>('update_settings', { patch }),
  removeRecent: (path: string) => callCore<Recent[]>('remove_recent', { path }),
  resetSettings: () => nothing(callCore('reset_settings', {})),
  openRepo: (path: string, restore = false) =>
    callCore<OpenedSnapshot>('open_repo', restore ? { path, restore: true } : { path }),
  closeRepo: (repoId: number) => nothing(callCore('close_repo', { repoId })),
  getSnapshot: (repoId: number) => callCore<Snapshot>('get_snapshot', { repoId }),
  getRows: (repoId: number, generation: number, start: number, count: number, signal?: AbortSignal): Promise<RowsPage> => {
    const args = { repoId, generation, start, count };
    const t = transport();
    // A page of a busy graph is megabytes of text: it is read off the main thread.
    if (t.invokeRaw) return t.invokeRaw('get_rows', args, signal).then(decodeRowsReply);
    return callCore<RowsPage>('get_rows', args, signal);
  },
  findRow: (repoId: number, hash: string) => callCore<number | null>('find_row', { repoId, hash }),
  takeOpenedPaths: () => callCore<string[]>('take_opened_paths', {}),
  searchCommits: (repoId: number, query: string) => callCore<number[]>('search_commits', { repoId, query }),
  searchBodies: (repoId: number, query: string) => callCore<BodySearchResult>('search_bodies', { repoId, query }),
  commitDetails: (repoId: number, hash: string) => callCore<CommitDetails>('commit_details', { repoId, hash }),
  setViewOptions: (repoId: number, options: ViewOptions) =>
    callCore<Snapshot>('set_view_options', { repoId, options }),
  fetch: (repoId: number) => nothing(callCore('fetch', { repoId })),
  refresh: (repoId: number) => callCore<Snapshot>('refresh', { repoId }),
  setWindowFocused: (focused: boolean) => nothing(callCore('set_window_focused', { focused })),
  perfMark: (name: string, ms: number) => nothing(callCore('perf_mark', { name, ms })),
  commandLog: (sinceId: number, options: CommandLogOptions = {}) =>
    callCore<CommandRecord[]>('command_log', { sinceId, ...options }),
  runOp: (repoId: number, request: OpRequest, confirmed: Confirmed[] = []) =>
    callCore<OpOutcome>('run_op', { repoId, request, confirmed, clientId, clientSeq: nextClientSeq(repoId) }),
  stopOp: (repoId: number, opId: number) => callCore<boolean>('stop_op', { repoId, opId }),
  getRepoPrefs: (repoId: number) => callCore<RepoPrefs>('get_repo_prefs', { repoId }),
  setRepoPrefs: (repoId: number, patch: RepoPrefsPatch) => callCore<RepoPrefs>('set_repo_prefs', { repoId, patch }),
  setActiveWorktree: (repoId: number, path: string) => callCore<Snapshot>('set_active_worktree', { repoId, path }),
  worktreeFiles: (repoId: number, path: string) => callCore<WorktreeFiles>('worktree_files', { repoId, path }),
  worktreeDefaultPath: (repoId: number, branch: string) =>
    callCore<DefaultPath>('worktree_default_path', { repoId, branch }),
  openInEditor: (repoId: number, path: string | null) =>
    callCore<string | null>('open_in_editor', path === null ? { repoId } : { repoId, path }),
  installCli: (dir: string) => callCore<CliStatus>('install_cli', { dir }),
  uninstallCli: () => callCore<UninstallReply>('uninstall_cli', {}),
  closeWindow: () => transport().closeWindow(),
  pickFolder: () => transport().pickFolder(),
  startWindowDrag: () => transport().startWindowDrag(),
  toggleMaximize: () => transport().toggleMaximize(),
};

export type Api = typeof api;
