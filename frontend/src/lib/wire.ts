// The JSON forms that cross between the page and the back end. Every reply and event payload
// carries all of its keys (absent values as null); the page reads them by name. Nothing else in
// the page declares these shapes: import them from here.

export type ErrorCode =
  | 'not_a_repo'
  | 'bare_repo'
  | 'path_missing'
  | 'git_not_found'
  | 'git_failed'
  | 'unknown_repo'
  | 'stale_generation'
  | 'bad_request'
  | 'io'
  | 'bad_name'
  | 'busy'
  | 'nothing_to_do';

export interface CoreErrorForm {
  code: ErrorCode | string;
  message: string;
  detail: string | null;
}

/** What the transports answer: {ok: value} or {err: error}. */
export type Envelope<T = unknown> = { ok: T; err?: undefined } | { err: unknown; ok?: undefined };

export interface HeadInfo {
  branch: string | null;
  hash: string | null;
}

export interface StatusSummary {
  changed: number;
  untracked: number;
  conflicted: number;
  conflictedPaths: string[];
}

export interface Upstream {
  name: string;
  ahead: number;
  behind: number;
}

export interface PullRequestInfo {
  number: number;
  title: string;
  url: string;
  state: 'open' | 'draft';
  head: string;
  base: string;
}

export type InProgressKind = 'merge' | 'rebase' | 'cherry-pick' | 'revert';

export interface WorktreeEntry {
  path: string;
  head: string | null;
  branch: string | null;
  isMain: boolean;
  locked: boolean;
  prunable: boolean;
  active: boolean;
  status: StatusSummary | null;
  upstream: Upstream | null;
  unpushed: number | null;
  inProgress: InProgressKind | null;
  lockReason: string | null;
  pr: PullRequestInfo | null;
}

export type ConflictState = 'markers' | 'undecided' | 'resolved';

export interface ConflictFile {
  path: string;
  state: ConflictState;
}

export interface InProgress {
  kind: InProgressKind;
  files: ConflictFile[];
  fileCount: number;
  step: number | null;
  total: number | null;
  subject: string | null;
  incoming: string | null;
  rebasing: string | null;
  commit: string | null;
  empty: boolean;
}

export interface FetchState {
  running: boolean;
  lastError: string | null;
  lastErrorDetail: string | null;
  lastAtMs: number | null;
}

export interface OpInfo {
  id: number;
  title: string;
  startedAtMs: number;
  queued: number;
}

export interface ViewOptions {
  branches: string[] | null;
  showRemotes: boolean;
  showTags: boolean;
  showStashes: boolean;
}

export interface Snapshot {
  repoId: number;
  name: string;
  rootPath: string;
  activeWorktree: string;
  generation: number;
  totalRows: number;
  loading: boolean;
  maxLane: number;
  head: HeadInfo;
  branches: string[];
  remoteBranches: string[];
  remotes: string[];
  worktrees: WorktreeEntry[];
  status: StatusSummary;
  uncommittedSubject: string;
  viewOptions: ViewOptions;
  fetch: FetchState;
  op: OpInfo | null;
  inProgress: InProgress | null;
  seq: number;
}

/** The reply of open_repo: a snapshot and the worktree that could not be made active. */
export interface OpenedSnapshot extends Snapshot {
  openedWorktree: string | null;
}

export type EdgeHalf = 'top' | 'bottom' | 'full';

export interface Edge {
  from: number;
  to: number;
  color: number;
  half: EdgeHalf;
}

export type RefKind = 'branch' | 'remote' | 'tag' | 'stash';

export interface RefLabel {
  kind: RefKind;
  name: string;
  remotes: string[];
  current: boolean;
  worktreePath: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
}

export type RowKind = 'commit' | 'uncommitted' | 'stash';

export interface GraphRow {
  index: number;
  kind: RowKind;
  hash: string;
  parents: string[];
  author: string;
  email: string;
  time: number;
  subject: string;
  lane: number;
  color: number;
  edges: Edge[];
  labels: RefLabel[];
  isHead: boolean;
  isMerge: boolean;
  detachedWorktrees: string[];
}

export interface RowsPage {
  generation: number;
  start: number;
  rows: GraphRow[];
}

export interface BodySearchResult {
  generation: number;
  rows: number[];
}

export type FileChangeStatus = 'A' | 'M' | 'D' | 'R' | 'C' | 'T';

export interface FileChange {
  path: string;
  oldPath: string | null;
  status: FileChangeStatus;
  additions: number | null;
  deletions: number | null;
}

export interface CommitDetails {
  hash: string;
  parents: string[];
  author: string;
  authorEmail: string;
  authorTime: number;
  committer: string;
  committerEmail: string;
  commitTime: number;
  message: string;
  files: FileChange[];
  shallowBoundary: boolean;
}

export type FileEntryStatus = 'M' | 'A' | 'D' | 'R' | 'C' | 'T' | 'U' | '?';

export interface FileEntry {
  path: string;
  origPath: string | null;
  status: FileEntryStatus;
  staged: boolean;
  unstaged: boolean;
}

export interface WorktreeFiles {
  files: FileEntry[];
  truncated: boolean;
}

export interface DefaultPath {
  path: string;
  exists: boolean;
}

export type Theme = 'system' | 'light' | 'dark';

export interface Settings {
  theme: Theme;
  fetchIntervalSecs: number;
  editorCommand: string | null;
  worktreePattern: string;
}

export interface Recent {
  path: string;
  name: string;
  lastOpenedMs: number;
}

export interface Session {
  tabs: string[];
  active: string | null;
}

export interface CliStatus {
  installed: string | null;
  shadowedBy: string | null;
  candidates: string[];
}

export interface UninstallReply extends CliStatus {
  removed: string[];
}

export interface AppState {
  recents: Recent[];
  session: Session;
  settings: Settings;
  launchPath: string | null;
  launchProblem: string | null;
  homeDir: string | null;
  settingsProblem: string | null;
  gitProblem: string | null;
  cli: CliStatus;
}

export interface RepoPrefs {
  mergeNoFf: boolean;
  activeWorktree: string | null;
}

export type CommandKind = 'read' | 'write';

export interface CommandRecord {
  id: number;
  kind: CommandKind;
  cwd: string;
  args: string[];
  startedAtMs: number;
  durationMs: number;
  exitCode: number;
  stdout: string;
  stderr: string;
  repoId: number | null;
  opId: number | null;
  opTitle: string | null;
}

export type DangerKind =
  | 'force_push'
  | 'hard_reset'
  | 'delete_unmerged_branch'
  | 'delete_remote_branch'
  | 'drop_stash'
  | 'abort'
  | 'skip_discards'
  | 'remove_worktree_with_work'
  | 'remove_worktree_ignored_files'
  | 'delete_unmerged_branch_with_worktree'
  | 'prune_worktrees'
  | 'prune_worktrees_loses_commits';

export interface Danger {
  kind: DangerKind;
  message: string;
  detail: string | null;
  token: string | null;
}

export interface Confirmed {
  kind: DangerKind;
  token: string | null;
}

export type OpHint =
  | { kind: 'push'; branch: string; remote: string }
  | { kind: 'fetch' }
  | { kind: 'pull'; branch: string }
  | { kind: 'force_push'; branch: string; remote: string; to: string | null }
  | { kind: 'choose_pull_mode'; branch: string }
  | { kind: 'skip'; commit: string }
  | { kind: 'make_active'; worktree: string };

export type OpStatus = 'done' | 'failed' | 'stopped' | 'needs_confirmation';

export interface OpOutcome {
  opId: number;
  status: OpStatus;
  title: string;
  message: string;
  detail: string | null;
  logFrom: number;
  logTo: number;
  dangers: Danger[];
  hints: OpHint[];
  snapshot: Snapshot;
}

// Event payloads.
export interface RepoErrorPayload {
  repoId: number;
  error: CoreErrorForm;
}

export interface EventPayloads {
  'repo-changed': Snapshot;
  'repo-error': RepoErrorPayload;
  'paths-opened': Record<string, never>;
  'cli-changed': CliStatus;
  'menu-install-cli': null;
}

export type EventName = keyof EventPayloads;

// Argument records the page sends (keys exactly as sent).
export interface SettingsPatch {
  theme?: Theme;
  fetchIntervalSecs?: number;
  editorCommand?: string | null;
  worktreePattern?: string;
}

export interface RepoPrefsPatch {
  mergeNoFf?: boolean;
  activeWorktree?: string | null;
}

export interface CommandLogOptions {
  repoId?: number;
  writesOnly?: boolean;
}

export type MergeTargetKind = 'branch' | 'remote' | 'commit';

export interface MergeTarget {
  kind: MergeTargetKind;
  name: string;
}

/**
 * An operation request: tagged by `op`, its other keys the kind's body. The page builds them in
 * the operation dialogs; here only the tag is fixed.
 */
export type OpName =
  | 'checkout_branch'
  | 'checkout_remote'
  | 'checkout_commit'
  | 'create_branch'
  | 'rename_branch'
  | 'delete_branch'
  | 'merge'
  | 'rebase'
  | 'cherry_pick'
  | 'revert'
  | 'reset'
  | 'create_tag'
  | 'delete_tag'
  | 'push_tag'
  | 'push'
  | 'pull'
  | 'fetch_into_local'
  | 'delete_remote_branch'
  | 'stash_save'
  | 'stash_apply'
  | 'stash_pop'
  | 'stash_drop'
  | 'stash_branch'
  | 'continue'
  | 'abort'
  | 'skip'
  | 'worktree_add'
  | 'worktree_remove'
  | 'worktree_prune'
  | 'commit';

export interface OpRequest {
  op: OpName;
  [key: string]: unknown;
}

export const DEFAULT_VIEW_OPTIONS: Readonly<ViewOptions> = Object.freeze({
  branches: null,
  showRemotes: true,
  showTags: true,
  showStashes: true,
});

/** The snapshot a view shows before the back end has answered. */
export function placeholderSnapshot(repoId = 0): Snapshot {
  return {
    repoId,
    name: '',
    rootPath: '',
    activeWorktree: '',
    generation: -1,
    totalRows: 0,
    loading: true,
    maxLane: 0,
    head: { branch: null, hash: null },
    branches: [],
    remoteBranches: [],
    remotes: [],
    worktrees: [],
    status: { changed: 0, untracked: 0, conflicted: 0, conflictedPaths: [] },
    uncommittedSubject: 'Uncommitted changes (0)',
    viewOptions: { ...DEFAULT_VIEW_OPTIONS },
    fetch: { running: false, lastError: null, lastErrorDetail: null, lastAtMs: null },
    op: null,
    inProgress: null,
    seq: 0,
  };
}
