import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from './api';
import { AppStore } from './appState.svelte';
import { CoreError } from './coreError';
import { nextTheme, resolveTheme } from './theme';
import { FakeCore, snap } from './testing/fakeCore';
import type { AppState, OpenedSnapshot } from './wire';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

let core: FakeCore;
let nextId = 100;

function appStateReply(over: Partial<AppState> = {}): AppState {
  return {
    recents: [],
    session: { tabs: [], active: null },
    settings: { theme: 'light', fetchIntervalSecs: 300, editorCommand: null, worktreePattern: 'x' },
    launchPath: null,
    launchProblem: null,
    homeDir: '/home/ana',
    settingsProblem: null,
    gitProblem: null,
    cli: { installed: null, shadowedBy: null, candidates: [] },
    ...over,
  };
}

/** Open replies the test releases in its own order. */
function deferredOpens(byPath: Record<string, { repoId: number; rootPath: string }>) {
  const waiting = new Map<string, { resolve: (s: OpenedSnapshot) => void; reject: (e: unknown) => void }>();
  core.on('open_repo', (a) => {
    const path = a.path as string;
    return new Promise((resolve, reject) => waiting.set(path, { resolve, reject }));
  });
  return {
    release(path: string) {
      const { repoId, rootPath } = byPath[path];
      waiting.get(path)!.resolve({ ...snap({ repoId, rootPath, name: rootPath.split('/').pop()! }), openedWorktree: null });
    },
    fail(path: string, e: unknown) {
      waiting.get(path)!.reject(e);
    },
    pending: () => [...waiting.keys()],
  };
}

beforeEach(() => {
  core = new FakeCore();
  core.on('get_snapshot', (a) => {
    if (a.repoId === 0) throw new CoreError('unknown_repo', 'no');
    return snap({ repoId: a.repoId as number });
  });
  core.on('save_session', () => null);
  core.on('take_opened_paths', () => []);
  core.on('perf_mark', () => null);
  core.on('get_rows', (a) => ({ generation: a.generation, start: a.start, rows: [] }));
  localStorage.clear();
});
afterEach(() => setTransport(null));

function ids() {
  const base = (nextId += 10);
  return { A: base + 1, B: base + 2, C: base + 3 };
}

describe('restoring the session', () => {
  it('keeps the saved order whatever order the tabs open in, and activates the saved active tab', async () => {
    const { A, B, C } = ids();
    const app = new AppStore();
    core.on('get_app_state', () => appStateReply({ session: { tabs: ['/a', '/b', '/c'], active: '/b' } }));
    const opens = deferredOpens({
      '/a': { repoId: A, rootPath: '/a' },
      '/b': { repoId: B, rootPath: '/b' },
      '/c': { repoId: C, rootPath: '/c' },
    });
    const started = app.startApp();
    await flush();
    expect(app.restoring).toBe(true);
    opens.release('/c');
    await flush();
    opens.release('/a');
    await flush();
    // A save while B is still reopening keeps B in its place.
    await app.saveTabs();
    expect(core.calls('save_session').at(-1)).toEqual({ tabs: ['/a', '/b', '/c'], active: '/b' });
    expect(app.restoring).toBe(true);
    opens.release('/b');
    await started;
    expect(app.tabs.map((t) => t.path)).toEqual(['/a', '/b', '/c']);
    expect(app.activeRepoId).toBe(B);
    expect(app.restoring).toBe(false);
    expect(core.calls('open_repo')).toEqual([
      { path: '/a', restore: true },
      { path: '/b', restore: true },
      { path: '/c', restore: true },
    ]);
  });

  it('reports a tab that cannot be reopened and leaves it out of the next save', async () => {
    const { A, C } = ids();
    const app = new AppStore();
    core.on('get_app_state', () => appStateReply({ session: { tabs: ['/a', '/b', '/c'], active: null } }));
    const opens = deferredOpens({ '/a': { repoId: A, rootPath: '/a' }, '/c': { repoId: C, rootPath: '/c' } });
    const started = app.startApp();
    await flush();
    opens.release('/a');
    opens.fail('/b', new CoreError('path_missing', 'The folder is gone'));
    opens.release('/c');
    await started;
    expect(app.toasts.map((t) => t.message)).toEqual(['Could not reopen /b: The folder is gone']);
    expect(core.calls('save_session').at(-1)).toEqual({ tabs: ['/a', '/c'], active: '/a' });
  });

  it('writes paths under the home folder in the back end’s texts with “~”', async () => {
    const app = new AppStore();
    core.on('get_app_state', () => appStateReply({ homeDir: '/home/ana', session: { tabs: ['/home/ana/gone'], active: null } }));
    core.on('open_repo', () => {
      throw new CoreError('path_missing', 'Folder not found: /home/ana/gone');
    });
    await app.startApp();
    expect(app.toasts.map((t) => t.message)).toEqual(['Could not reopen ~/gone: Folder not found: ~/gone']);
  });

  it('tells once why the folder asked for at launch is not opened, and shows the welcome screen', async () => {
    const app = new AppStore();
    core.on('get_app_state', () => appStateReply({ launchProblem: 'Folder not found: /home/ana/typo' }));
    await app.startApp();
    expect(app.toasts.map((t) => [t.kind, t.message])).toEqual([['error', 'Folder not found: ~/typo']]);
    expect(core.calls('open_repo')).toEqual([]);
    expect(app.ready && !app.restoring && app.tabs.length === 0).toBe(true);
  });

  it('puts a launch path equal to a saved tab in that tab’s place', async () => {
    const { A, B } = ids();
    const app = new AppStore();
    core.on('get_app_state', () =>
      appStateReply({ session: { tabs: ['/a', '/b'], active: '/a' }, launchPath: '/b' }),
    );
    let launchOpen!: (s: OpenedSnapshot) => void;
    core.on('open_repo', (a) => {
      const path = a.path as string;
      const repoId = path === '/a' ? A : B;
      const reply = { ...snap({ repoId, rootPath: path }), openedWorktree: null };
      if (path === '/b' && !a.restore) return new Promise((r) => (launchOpen = r));
      return path === '/b' ? new Promise(() => {}) : reply;
    });
    const started = app.startApp();
    await flush();
    launchOpen({ ...snap({ repoId: B, rootPath: '/b' }), openedWorktree: null });
    await flush();
    expect(app.tabs.map((t) => t.path)).toEqual(['/a', '/b']);
    expect(app.activeRepoId).toBe(B);
    void started;
  });

  it.each([
    ['a relative path', 'src/../repo'],
    ['a subfolder', '/work/repo/src/lib'],
    ['a symlinked path', '/home/ana/link-to-repo'],
    ['a linked worktree', '/work/repo.worktrees/topic'],
  ])('activates the launched repository given by %s, by the id its open answered', async (_, launch) => {
    const { A, B } = ids();
    const app = new AppStore();
    core.on('get_app_state', () =>
      appStateReply({ session: { tabs: ['/saved', '/work/repo'], active: '/saved' }, launchPath: launch }),
    );
    const opens = deferredOpens({
      '/saved': { repoId: A, rootPath: '/saved' },
      '/work/repo': { repoId: B, rootPath: '/work/repo' },
      [launch]: { repoId: B, rootPath: '/work/repo' },
    });
    const started = app.startApp();
    await flush();
    // The launch open answers before the saved tab of the same repository: its rank is still
    // taken when the saved tab arrives.
    opens.release(launch);
    await flush();
    expect(app.activeRepoId).toBe(B);
    opens.release('/saved');
    opens.release('/work/repo');
    await started;
    expect(app.activeRepoId).toBe(B);
    expect(app.tabs.map((t) => t.repoId)).toEqual([A, B]);
  });

  it('appends a launch path that is not among the saved tabs and activates it', async () => {
    const { A, B } = ids();
    const app = new AppStore();
    core.on('get_app_state', () => appStateReply({ session: { tabs: ['/a'], active: '/a' }, launchPath: '/new' }));
    const opens = deferredOpens({ '/a': { repoId: A, rootPath: '/a' }, '/new': { repoId: B, rootPath: '/new' } });
    const started = app.startApp();
    await flush();
    opens.release('/new');
    opens.release('/a');
    await started;
    expect(app.tabs.map((t) => t.path)).toEqual(['/a', '/new']);
    expect(app.activeRepoId).toBe(B);
  });

  it('lets a tab the user activates during the restore win over the saved active one', async () => {
    const { A, B } = ids();
    const app = new AppStore();
    core.on('get_app_state', () => appStateReply({ session: { tabs: ['/a', '/b'], active: '/b' } }));
    const opens = deferredOpens({ '/a': { repoId: A, rootPath: '/a' }, '/b': { repoId: B, rootPath: '/b' } });
    const started = app.startApp();
    await flush();
    opens.release('/a');
    await flush();
    app.switchToTab(A);
    opens.release('/b');
    await started;
    expect(app.activeRepoId).toBe(A);
  });
});

describe('errors', () => {
  it('holds repository errors until the tab exists, for at most 16 repositories', async () => {
    const app = new AppStore();
    core.on('get_app_state', () => appStateReply());
    await app.startApp();
    const base = (nextId += 100);
    for (let i = 0; i < 17; i++)
      core.emit('repo-error', { repoId: base + i, error: { code: 'git_failed', message: `m${i}`, detail: null } });
    expect(app.toasts).toHaveLength(0);
    app.addTab(snap({ repoId: base, name: 'first' }));
    expect(app.toasts).toHaveLength(0);
    app.addTab(snap({ repoId: base + 7, name: 'seventh' }));
    expect(app.toasts.map((t) => t.message)).toEqual(['seventh: m7']);
  });

  it('switches to the git-missing notice instead of a toast', () => {
    const app = new AppStore();
    app.report(new CoreError('git_not_found', 'git is missing'));
    expect(app.gitMissing).toBe(true);
    expect(app.toasts).toHaveLength(0);
    app.report(new CoreError('io', 'Disk', 'full'), 'Could not save');
    expect(app.toasts[0]).toMatchObject({ kind: 'error', message: 'Could not save: Disk', detail: 'full' });
  });
});

describe('tabs', () => {
  function withTabs(n: number) {
    const app = new AppStore();
    const base = (nextId += 10);
    for (let i = 0; i < n; i++) app.addTab(snap({ repoId: base + i, rootPath: `/t${i}` }));
    return { app, id: (i: number) => base + i };
  }

  it('activates the tab to the left when the active last tab closes, and none after the only one', async () => {
    core.on('close_repo', () => null);
    const { app, id } = withTabs(2);
    app.activateTab(id(1));
    await app.closeTab(id(1));
    expect(app.activeRepoId).toBe(id(0));
    await app.closeTab(id(0));
    expect(app.activeRepoId).toBeNull();
    expect(app.tabs).toHaveLength(0);
  });

  it('activates the tab to the right when a middle tab closes', async () => {
    core.on('close_repo', () => null);
    const { app, id } = withTabs(3);
    app.activateTab(id(1));
    await app.closeTab(id(1));
    expect(app.activeRepoId).toBe(id(2));
  });

  it('keeps a busy tab open and shows the back end’s message', async () => {
    core.on('close_repo', () => {
      throw new CoreError('busy', 'An operation is running.');
    });
    const { app, id } = withTabs(1);
    await app.closeTab(id(0));
    expect(app.tabs).toHaveLength(1);
    expect(app.toasts[0]).toMatchObject({ kind: 'info', message: 'An operation is running.' });
  });

  it('closes the next tab on a second Mod+W while the first close is in flight', async () => {
    const releases: (() => void)[] = [];
    core.on('close_repo', () => new Promise<null>((r) => releases.push(() => r(null))));
    const { app, id } = withTabs(2);
    app.activateTab(id(0));
    app.closeActiveTab();
    app.closeActiveTab();
    expect(core.calls('close_repo').map((a) => a.repoId)).toEqual([id(0), id(1)]);
    releases.forEach((r) => r());
    await flush();
    expect(app.tabs).toHaveLength(0);
  });

  it('cycles and jumps through the tabs', () => {
    const { app, id } = withTabs(3);
    app.activateTab(id(0));
    app.cycleTabs(-1);
    expect(app.activeRepoId).toBe(id(2));
    app.cycleTabs(1);
    expect(app.activeRepoId).toBe(id(0));
    app.jumpToTab(-1);
    expect(app.activeRepoId).toBe(id(2));
    app.jumpToTab(7);
    expect(app.activeRepoId).toBe(id(2));
  });
});

describe('theme', () => {
  it.each([
    ['system', 'light'],
    ['light', 'dark'],
    ['dark', 'system'],
    ['odd', 'system'],
  ])('nextTheme(%s) is %s', (a, b) => expect(nextTheme(a)).toBe(b));

  it('follows the system only for "system"', () => {
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('system', false)).toBe('light');
    expect(resolveTheme('light', true)).toBe('light');
  });

  it('applies the theme at once and keeps only the newest reply', async () => {
    const app = new AppStore();
    const replies: ((v: unknown) => void)[] = [];
    core.on('update_settings', () => new Promise((r) => replies.push(r)));
    void app.setTheme('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('vyn-theme')).toBe('dark');
    void app.setTheme('light');
    replies[1]({ theme: 'light', fetchIntervalSecs: 1, editorCommand: null, worktreePattern: '' });
    replies[0]({ theme: 'dark', fetchIntervalSecs: 2, editorCommand: null, worktreePattern: '' });
    await flush();
    expect(app.settings.theme).toBe('light');
  });
});
