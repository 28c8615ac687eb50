// The page's one shared record: the open tabs, the recent repositories, the settings, the
// notifications and what the window shows; with the functions that open, restore, activate and
// close tabs, save the session and route the back end's application-wide events.

import { api, onCoreEvent } from './api';
import { CoreError, isCoreError } from './coreError';
import { setLogOpen } from './commandLog.svelte';
import { dropView, existingView, viewFor } from './repoView.svelte';
import { homeRelative, homeRelativeIn } from './text';
import { applyTheme, nextTheme, onSystemThemeChange } from './theme';
import { HELD_ERROR_REPOS } from './tuning';
import type { CliStatus, CoreErrorForm, OpenedSnapshot, Recent, Settings, Snapshot, Theme } from './wire';

export interface Tab {
  repoId: number;
  path: string;
  name: string;
}

export interface ToastAction {
  label: string;
  run: () => void | Promise<void>;
  danger?: boolean;
  keepOpen?: boolean;
}

export interface Toast {
  id: number;
  kind: 'info' | 'error';
  message: string;
  detail?: string;
  foldDetail?: boolean;
  actions?: ToastAction[];
  link?: { label: string; run: () => void; keepOpen?: boolean };
  persistent?: boolean;
  /** Closes once the repository runs an operation with a higher id. */
  until?: { repoId: number; opId: number };
  /** Closes once this test returns false. */
  holds?: () => boolean;
}

/** Which open decides the tab to activate when the restore ends: the launch folder's, or one
 * saved tab's. The tab is then found by the repository id that open answered with, never by
 * comparing path texts (a relative, symlinked or worktree path would never match). */
type PendingActivation = { kind: 'launch'; path: string } | { kind: 'saved'; index: number; path: string };

const DEFAULT_SETTINGS: Settings = {
  theme: 'system',
  fetchIntervalSecs: 300,
  editorCommand: null,
  worktreePattern: '../{repo}.worktrees/{branch}',
};

export class AppStore {
  tabs = $state.raw<Tab[]>([]);
  activeRepoId = $state<number | null>(null);
  recents = $state.raw<Recent[]>([]);
  settings = $state.raw<Settings>({ ...DEFAULT_SETTINGS });
  toasts = $state.raw<Toast[]>([]);
  ready = $state(false);
  restoring = $state(false);
  gitMissing = $state(false);
  homeDir = $state<string | null>(null);
  logRequest = $state<{ repoId: number; from: number } | null>(null);
  cli = $state.raw<CliStatus>({ installed: null, shadowedBy: null, candidates: [] });

  private toastIds = 0;
  private ranks = new Map<number, number>();
  private pendingRestore = new Map<number, string>();
  private pendingActivation: PendingActivation | null = null;
  private heldErrors = new Map<number, CoreErrorForm[]>();
  private closing = new Set<number>();
  private started = false;
  private themeRequest = 0;

  // ---- toasts and errors -----------------------------------------------------------------

  addToast(toast: Omit<Toast, 'id'>): number {
    const id = ++this.toastIds;
    // Paths in the back end's texts are written with the home folder as "~", as the page's own.
    this.toasts = [...this.toasts, { ...toast, message: homeRelativeIn(toast.message, this.homeDir), id }];
    return id;
  }

  notify(kind: 'info' | 'error', message: string, detail?: string | null): number {
    return this.addToast(detail ? { kind, message, detail } : { kind, message });
  }

  dismissToast(id: number): void {
    this.toasts = this.toasts.filter((t) => t.id !== id);
  }

  focusNotices(): boolean {
    const newest = this.toasts[this.toasts.length - 1];
    if (!newest) return false;
    const button = document.querySelector<HTMLElement>(`[data-toast-id="${newest.id}"] button`);
    if (!button) return false;
    button.focus();
    return true;
  }

  report(error: unknown, title?: string): void {
    if (isCoreError(error, 'git_not_found')) {
      this.gitMissing = true;
      return;
    }
    const message = error instanceof Error ? error.message : String(error);
    const detail = isCoreError(error) ? error.detail : null;
    this.notify('error', title ? `${title}: ${message}` : message, detail);
  }

  showLog(repoId: number, fromId: number): void {
    this.logRequest = { repoId, from: fromId };
    this.switchToTab(repoId);
    setLogOpen(true);
  }

  private noteRepoError(repoId: number, error: CoreErrorForm): void {
    const tab = this.tabs.find((t) => t.repoId === repoId);
    if (tab) {
      this.report(CoreError.from(error), tab.name);
      return;
    }
    const held = this.heldErrors.get(repoId);
    if (held) held.push(error);
    else this.heldErrors.set(repoId, [error]);
    while (this.heldErrors.size > HELD_ERROR_REPOS) {
      this.heldErrors.delete(this.heldErrors.keys().next().value as number);
    }
  }

  // ---- start-up ------------------------------------------------------------------------------

  async startApp(): Promise<void> {
    if (!this.started) {
      this.started = true;
      onSystemThemeChange(() => applyTheme(this.settings.theme));
      onCoreEvent('repo-error', (p) => this.noteRepoError(p.repoId, p.error));
      onCoreEvent('paths-opened', () => void this.openHandedPaths());
      onCoreEvent('cli-changed', (p) => (this.cli = p));
    }
    let state;
    try {
      state = await api.getAppState();
    } catch (e) {
      this.report(e);
      this.ready = true;
      return;
    }
    api.getSnapshot(0).catch((e) => {
      if (isCoreError(e, 'git_not_found')) this.gitMissing = true;
    });
    if (state.settingsProblem) this.settingsProblemToast(state.settingsProblem);
    if (state.gitProblem) this.addToast({ kind: 'error', message: state.gitProblem, persistent: true });
    this.recents = state.recents;
    this.settings = state.settings;
    this.homeDir = state.homeDir;
    this.cli = state.cli;
    applyTheme(state.settings.theme);
    // After the home folder: the path it names is written as the page writes paths.
    if (state.launchProblem) this.notify('error', state.launchProblem);

    const saved = state.session.tabs;
    const launch = state.launchPath;
    const activeIndex = state.session.active === null ? -1 : saved.indexOf(state.session.active);
    const pending: PendingActivation | null = launch
      ? { kind: 'launch', path: launch }
      : activeIndex >= 0
        ? { kind: 'saved', index: activeIndex, path: saved[activeIndex] }
        : null;
    this.pendingActivation = pending;
    this.restoring = pending !== null;
    this.ready = true;
    saved.forEach((path, i) => this.pendingRestore.set(i, path));

    const activateIfPending = (which: PendingActivation | null, repoId: number) => {
      if (which && this.pendingActivation === which) {
        this.activateTab(repoId);
        this.restoring = false;
      }
    };

    const jobs: Promise<void>[] = saved.map((path, i) =>
      api.openRepo(path, true).then(
        (s) => {
          this.pendingRestore.delete(i);
          this.addTab(s, i);
          if (pending?.kind === 'saved' && pending.index === i) activateIfPending(pending, s.repoId);
        },
        (e) => {
          this.pendingRestore.delete(i);
          this.report(e, `Could not reopen ${path}`);
        },
      ),
    );
    if (launch) {
      jobs.push(
        api.openRepo(launch).then(
          (s) => {
            const rank = saved.indexOf(launch);
            this.addTab(s, rank >= 0 ? rank : undefined);
            if (pending?.kind === 'launch') activateIfPending(pending, s.repoId);
            this.openedWorktreeNotice(s);
          },
          (e) => this.report(e),
        ),
      );
    }
    await Promise.all(jobs);
    if (this.activeRepoId === null && this.tabs.length) this.activateTab(this.tabs[0].repoId);
    this.pendingActivation = null;
    this.restoring = false;
    if (saved.length || launch) {
      await this.saveTabs();
      await this.refreshRecents();
    }
    await this.openHandedPaths();
  }

  private settingsProblemToast(problem: string): void {
    const id = this.addToast({
      kind: 'error',
      message: 'Settings are not being saved',
      detail: problem,
      persistent: true,
      actions: [
        {
          label: 'Reset settings',
          keepOpen: true,
          run: async () => {
            try {
              await api.resetSettings();
            } catch (e) {
              this.report(e, 'Could not reset settings');
              return;
            }
            this.dismissToast(id);
            this.notify('info', 'Settings reset: saving again.');
          },
        },
      ],
    });
  }

  // ---- tabs -----------------------------------------------------------------------------------

  private rankOf(repoId: number): number {
    return this.ranks.get(repoId) ?? Infinity;
  }

  private insertByRank(tabs: Tab[], tab: Tab, rank: number): Tab[] {
    const at = tabs.findIndex((t) => this.rankOf(t.repoId) > rank);
    return at < 0 ? [...tabs, tab] : [...tabs.slice(0, at), tab, ...tabs.slice(at)];
  }

  addTab(snapshot: Snapshot, rank?: number): void {
    const existing = this.tabs.find((t) => t.repoId === snapshot.repoId);
    if (existing) {
      if (rank !== undefined && !this.ranks.has(snapshot.repoId)) {
        this.ranks.set(snapshot.repoId, rank);
        this.tabs = this.insertByRank(
          this.tabs.filter((t) => t !== existing),
          existing,
          rank,
        );
      }
      return;
    }
    const tab: Tab = { repoId: snapshot.repoId, path: snapshot.rootPath, name: snapshot.name };
    if (rank === undefined) this.tabs = [...this.tabs, tab];
    else {
      this.ranks.set(tab.repoId, rank);
      this.tabs = this.insertByRank(this.tabs, tab, rank);
    }
    const view = viewFor(tab.repoId, snapshot);
    view.onNotice = (title, text) => this.notify('error', title, text);
    const held = this.heldErrors.get(tab.repoId);
    this.heldErrors.delete(tab.repoId);
    for (const error of held ?? []) this.report(CoreError.from(error), tab.name);
  }

  private openedWorktreeNotice(s: OpenedSnapshot): void {
    if (s.openedWorktree === null || s.openedWorktree === undefined) return;
    const opened = homeRelative(s.openedWorktree, this.homeDir);
    const active = homeRelative(s.activeWorktree, this.homeDir);
    this.addToast({
      kind: 'info',
      persistent: true,
      message: `${opened} could not be made the active worktree of ${s.name} while an operation runs there: the tab still works in ${active}.`,
    });
  }

  async openRepository(path: string): Promise<boolean> {
    let s: OpenedSnapshot;
    try {
      s = await api.openRepo(path);
    } catch (e) {
      this.report(e);
      return false;
    }
    const had = this.tabs.some((t) => t.repoId === s.repoId);
    this.addTab(s);
    if (had) existingView(s.repoId)?.applySnapshot(s);
    this.activateTab(s.repoId);
    this.openedWorktreeNotice(s);
    return true;
  }

  async openAndRemember(path: string): Promise<void> {
    if (await this.openRepository(path)) {
      await this.saveTabs();
      await this.refreshRecents();
    }
  }

  async openFromPicker(): Promise<void> {
    let path: string | null;
    try {
      path = await api.pickFolder();
    } catch (e) {
      this.report(e);
      return;
    }
    if (path) await this.openAndRemember(path);
  }

  async openHandedPaths(): Promise<void> {
    let paths: string[];
    try {
      paths = await api.takeOpenedPaths();
    } catch {
      return;
    }
    for (const path of paths) await this.openAndRemember(path);
  }

  activateTab(repoId: number): void {
    this.activeRepoId = repoId;
    this.pendingActivation = null;
    const view = existingView(repoId);
    if (view?.stale) void view.sync();
  }

  switchToTab(repoId: number): void {
    if (!this.tabs.some((t) => t.repoId === repoId) || this.activeRepoId === repoId) return;
    this.activateTab(repoId);
    void this.saveTabs();
  }

  cycleTabs(delta: number): void {
    const n = this.tabs.length;
    if (n === 0) return;
    const at = this.tabs.findIndex((t) => t.repoId === this.activeRepoId);
    this.switchToTab(this.tabs[(((at + delta) % n) + n) % n].repoId);
  }

  jumpToTab(index: number): void {
    const tab = this.tabs[index < 0 ? this.tabs.length + index : index];
    if (tab) this.switchToTab(tab.repoId);
  }

  async closeTab(repoId: number): Promise<void> {
    if (this.closing.has(repoId) || !this.tabs.some((t) => t.repoId === repoId)) return;
    this.closing.add(repoId);
    let busy = false;
    try {
      await api.closeRepo(repoId);
    } catch (e) {
      if (isCoreError(e, 'busy')) {
        busy = true;
        this.notify('info', e.message);
      } else if (!isCoreError(e, 'unknown_repo')) this.report(e);
    } finally {
      this.closing.delete(repoId);
    }
    if (busy) return;
    const at = this.tabs.findIndex((t) => t.repoId === repoId);
    if (at < 0) return;
    const wasActive = this.activeRepoId === repoId;
    this.tabs = this.tabs.filter((t) => t.repoId !== repoId);
    if (wasActive) this.activeRepoId = this.tabs[at]?.repoId ?? this.tabs[at - 1]?.repoId ?? null;
    void this.saveTabs();
    dropView(repoId);
  }

  closeActiveTab(): void {
    let at = this.tabs.findIndex((t) => t.repoId === this.activeRepoId);
    if (at < 0) return;
    const aside = new Set<number>();
    while (this.closing.has(this.tabs[at].repoId)) {
      aside.add(at);
      let next = -1;
      for (let j = at + 1; j < this.tabs.length; j++)
        if (!aside.has(j)) {
          next = j;
          break;
        }
      if (next < 0)
        for (let j = at - 1; j >= 0; j--)
          if (!aside.has(j)) {
            next = j;
            break;
          }
      if (next < 0) return;
      at = next;
    }
    void this.closeTab(this.tabs[at].repoId);
  }

  // ---- session, recents, focus, theme ------------------------------------------------------

  async saveTabs(): Promise<void> {
    const entries = this.tabs.map((t, position) => ({ rank: this.rankOf(t.repoId), position, path: t.path }));
    const openRanks = new Set(entries.map((e) => e.rank));
    for (const [index, path] of this.pendingRestore) {
      if (!openRanks.has(index)) entries.push({ rank: index, position: -1, path });
    }
    entries.sort((a, b) => a.rank - b.rank || a.position - b.position);
    const activeTab = this.tabs.find((t) => t.repoId === this.activeRepoId);
    const active = activeTab?.path ?? this.pendingActivation?.path ?? null;
    try {
      await api.saveSession(
        entries.map((e) => e.path),
        active,
      );
    } catch (e) {
      this.report(e, 'Could not save the open tabs');
    }
  }

  async refreshRecents(): Promise<void> {
    try {
      this.recents = (await api.getAppState()).recents;
    } catch {
      // The list shown stays as it was.
    }
  }

  async forgetRecent(path: string): Promise<void> {
    try {
      this.recents = await api.removeRecent(path);
    } catch (e) {
      this.report(e);
    }
  }

  windowFocusChanged(focused: boolean): void {
    api.setWindowFocused(focused).catch(() => {});
    if (!focused) return;
    for (const tab of this.tabs) {
      const view = existingView(tab.repoId);
      if (!view) continue;
      if (tab.repoId === this.activeRepoId) void view.sync();
      else view.stale = true;
    }
  }

  async setTheme(setting: Theme): Promise<void> {
    this.settings = { ...this.settings, theme: setting };
    applyTheme(setting);
    const request = ++this.themeRequest;
    try {
      const settings = await api.updateSettings({ theme: setting });
      if (request === this.themeRequest) this.settings = settings;
    } catch (e) {
      this.report(e, 'Could not save the theme');
    }
  }

  cycleTheme(): Promise<void> {
    return this.setTheme(nextTheme(this.settings.theme));
  }
}

export const appState = new AppStore();
