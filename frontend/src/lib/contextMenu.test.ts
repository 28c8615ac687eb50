import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { appState } from './appState.svelte';
import ContextMenu from './ContextMenu.svelte';
import { checkoutOnDoubleClick, menuFor, pickMenuItem } from './menus';
import { isItem, menuItem, placeAtPoint, placeBeside, SEPARATOR, type MenuEntry } from './menuModel';
import { overlays } from './overlays.svelte';
import { composeRowMenu } from './rowMenu';
import { makeRow, snap, type FakeCore } from './testing/fakeCore';
import { openTab, pageCore, resetPage, tick } from './testing/page';
import type { RefLabel, Snapshot } from './wire';

let core: FakeCore;
let clock = 1000;
beforeEach(() => {
  resetPage();
  core = pageCore();
  clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  resetPage();
  setTransport(null);
});

const label = (over: Partial<RefLabel>): RefLabel => ({
  kind: 'branch', name: 'topic', remotes: [], current: false, worktreePath: null, upstream: null, ahead: 0, behind: 0, ...over,
});
const rebasing: Partial<Snapshot> = {
  inProgress: {
    kind: 'rebase', files: [], fileCount: 0, step: 1, total: 2, subject: null, incoming: 'main', rebasing: 'topic', commit: null, empty: false,
  },
};

function reasons(entries: MenuEntry[]): Record<string, string | undefined> {
  const out: Record<string, string | undefined> = {};
  for (const e of entries) if (isItem(e)) out[e.label] = e.disabledReason;
  return out;
}

const active = () => document.querySelector('[role="menuitem"].active')?.textContent?.trim();
const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(window, { key: k, ...extra });

describe('menu component', () => {
  it('opened from the keyboard highlights the first item, disabled or not, and shows its reason', async () => {
    render(ContextMenu);
    const s = snap({ repoId: 1, head: { branch: 'main', hash: 'h' }, ...rebasing });
    overlays.openMenu({ x: 10, y: 10 }, menuFor({ row: makeRow(0, 'h2'), label: label({}) }, s), () => {}, { keyboard: true });
    await tick();
    expect(screen.getByRole('menu', { name: 'Actions' })).toBeTruthy();
    expect(active()).toBe('Check out');
    const item = screen.getByRole('menuitem', { name: 'Check out' });
    expect(item.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(item);
    const tip = screen.getByRole('tooltip');
    expect(tip.textContent?.trim()).toBe('A rebase is in progress');
    expect(item.getAttribute('aria-describedby')).toBe(tip.id);
  });

  it('jumps by type-ahead, restarting after a pause', async () => {
    render(ContextMenu);
    const items = [menuItem('checkout', 'Check out'), SEPARATOR, menuItem('rename', 'Rename…'), menuItem('copy.name', 'Copy name')];
    overlays.openMenu({ x: 0, y: 0 }, items, () => {});
    await tick();
    expect(active()).toBeUndefined();
    await key('c');
    await tick();
    expect(active()).toBe('Check out');
    clock += 700;
    await key('c');
    await tick();
    expect(active()).toBe('Copy name');
    clock += 100;
    await key('c');
    await tick();
    expect(active()).toBe('Copy name');
    clock += 700;
    await key('r');
    await tick();
    expect(active()).toBe('Rename…');
    clock += 700;
    await key('c');
    clock += 100;
    await key('o');
    await tick();
    expect(active()).toBe('Copy name');
  });

  it('opens and leaves submenus by keyboard and picks an item in one', async () => {
    render(ContextMenu);
    const picked = vi.fn();
    const s = snap({ repoId: 1, head: { branch: 'main', hash: 'h' } });
    overlays.openMenu({ x: 0, y: 0 }, menuFor({ row: makeRow(3, 'c3'), label: null }, s), picked, { keyboard: true });
    await tick();
    await key('End');
    await key('ArrowUp');
    await key('ArrowUp');
    await tick();
    expect(active()).toBe('Reset main to here');
    await key('ArrowRight');
    await tick();
    expect(screen.getAllByRole('menu')).toHaveLength(2);
    expect(screen.getByRole('menuitem', { name: 'Reset main to here' }).getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement?.textContent?.trim()).toBe('Soft: keep changes, staged');
    await key('ArrowLeft');
    await tick();
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    await key('ArrowRight');
    await key('ArrowUp');
    await key('Enter');
    await tick();
    expect(picked).toHaveBeenCalledWith('reset.hard');
    expect(overlays.menu).toBeNull();
  });

  it('opens a submenu when the pointer rests on its item, and closes it on moving to another', async () => {
    render(ContextMenu);
    const s = snap({ repoId: 1, head: { branch: 'main', hash: 'h' } });
    overlays.openMenu({ x: 0, y: 0 }, menuFor({ row: makeRow(3, 'c3'), label: null }, s), () => {});
    await tick();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const flush = () => Promise.resolve().then(() => Promise.resolve());
    try {
      await fireEvent.pointerMove(screen.getByRole('menuitem', { name: 'Reset main to here' }));
      vi.advanceTimersByTime(139);
      await flush();
      expect(screen.getAllByRole('menu')).toHaveLength(1);
      vi.advanceTimersByTime(1);
      await flush();
      expect(screen.getAllByRole('menu')).toHaveLength(2);
      await fireEvent.pointerMove(screen.getByRole('menuitem', { name: 'Copy hash' }));
      vi.advanceTimersByTime(140);
      await flush();
      expect(screen.getAllByRole('menu')).toHaveLength(1);
      expect(active()).toBe('Copy hash');
    } finally {
      vi.useRealTimers();
    }
  });

  it('closes on a key with Ctrl and leaves the key to the page', async () => {
    render(ContextMenu);
    overlays.openMenu({ x: 0, y: 0 }, [menuItem('a', 'A')], () => {});
    await tick();
    const event = new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, cancelable: true, bubbles: true });
    window.dispatchEvent(event);
    expect(overlays.menu).toBeNull();
    expect(event.defaultPrevented).toBe(false);
  });

  it('closes when an operation starts on its repository, and on a rebuilt history without its targets', async () => {
    const view = openTab({ repoId: 1 });
    render(ContextMenu);
    overlays.openMenu({ x: 0, y: 0 }, [menuItem('a', 'A')], () => {}, { repoId: 1 });
    await tick();
    view.applySnapshot(snap({ repoId: 1, seq: 2, op: { id: 5, title: 'Push', startedAtMs: 0, queued: 0 } }));
    await tick();
    expect(overlays.menu).toBeNull();

    let alive = true;
    overlays.openMenu({ x: 0, y: 0 }, [menuItem('a', 'A')], () => {}, { repoId: 1, alive: async () => alive });
    await tick();
    view.applySnapshot(snap({ repoId: 1, seq: 3, generation: 1, op: { id: 5, title: 'Push', startedAtMs: 0, queued: 0 } }));
    view.applySnapshot(snap({ repoId: 1, seq: 4, generation: 1, totalRows: 0, op: { id: 5, title: 'Push', startedAtMs: 0, queued: 0 } }));
    await tick();
    expect(overlays.menu).not.toBeNull();
    alive = false;
    view.applySnapshot(snap({ repoId: 1, seq: 5, generation: 2, op: { id: 5, title: 'Push', startedAtMs: 0, queued: 0 } }));
    await tick();
    expect(overlays.menu).toBeNull();
  });

  it('opens up and to the left near the bottom-right corner, and beside its item', () => {
    expect(placeAtPoint(990, 790, 200, 150, 1000, 800)).toEqual({ left: 790, top: 644 });
    expect(placeAtPoint(2, 3, 200, 150, 1000, 800)).toEqual({ left: 6, top: 6 });
    expect(placeBeside({ left: 100, right: 300, top: 50, bottom: 76 }, 210, 100, 1000, 800)).toEqual({ left: 302, top: 45 });
    expect(placeBeside({ left: 700, right: 900, top: 750, bottom: 776 }, 210, 100, 1000, 800)).toEqual({ left: 488, top: 694 });
  });
});

describe('menu contents', () => {
  const base = { repoId: 1, head: { branch: 'main', hash: 'h'.repeat(40) }, remotes: ['origin'], branches: ['main', 'topic'] };

  it('says why items cannot be used during a rebase', () => {
    const s = snap({ ...base, ...rebasing });
    expect(reasons(menuFor({ row: makeRow(0, 'x'), label: label({}) }, s))).toMatchObject({
      'Check out': 'A rebase is in progress',
      'Merge topic into main…': 'A rebase is in progress',
      'Rebase main onto topic…': 'A rebase is in progress',
      'Rename…': undefined,
    });
    expect(reasons(menuFor({ row: makeRow(0, 'x'), label: null }, s))['Revert…']).toBe('A rebase is in progress');
    expect(reasons(menuFor({ row: makeRow(0, 's', { kind: 'stash' }), label: null }, snap({ ...base, ...{ inProgress: { ...rebasing.inProgress!, kind: 'cherry-pick' } } })))).toMatchObject({
      Apply: 'A cherry-pick is in progress',
      'Drop…': undefined,
    });
  });

  it('knows the current branch and a branch checked out elsewhere', () => {
    const s = snap(base);
    expect(reasons(menuFor({ row: makeRow(0, 'x'), label: label({ name: 'main', current: true }) }, s))).toMatchObject({
      'Check out': 'Already checked out',
      'Merge into the current branch…': 'A branch cannot be merged into itself',
      'Delete…': 'The current branch cannot be deleted',
    });
    const away = label({ worktreePath: '/home/ana/wt/topic', upstream: 'origin/topic' });
    expect(reasons(menuFor({ row: makeRow(0, 'x'), label: away }, s))).toMatchObject({
      'Check out': 'Checked out in the worktree at ~/wt/topic',
      'Delete…': 'Checked out in the worktree at ~/wt/topic',
      Pull: 'Checked out in the worktree at ~/wt/topic: pull it there',
    });
  });

  it('counts commits to push only to an upstream of the same name', () => {
    const s = snap(base);
    const items = (l: RefLabel) => menuFor({ row: makeRow(0, 'x'), label: l }, s).filter(isItem).map((e) => e.label);
    expect(items(label({ upstream: 'origin/topic', ahead: 2, behind: 1 }))).toContain('Push 2 commits…');
    expect(items(label({ upstream: 'origin/topic', ahead: 2, behind: 1 }))).toContain('Pull 1 commit');
    expect(items(label({ upstream: 'origin/other', ahead: 2 }))).toContain('Push…');
  });

  it('offers checking out a commit unless HEAD is detached there, and names the reset after HEAD', () => {
    const detached = snap({ ...base, head: { branch: null, hash: 'c1' } });
    expect(reasons(menuFor({ row: makeRow(0, 'c1'), label: null }, detached))['Check out this commit']).toBe('HEAD is already detached at this commit');
    const other = reasons(menuFor({ row: makeRow(0, 'c2'), label: null }, detached));
    expect(other['Check out this commit']).toBeUndefined();
    expect('Reset HEAD to here' in other).toBe(true);
    const empty = snap({ ...base, head: { branch: 'main', hash: null } });
    expect(reasons(menuFor({ row: makeRow(0, 'u', { kind: 'uncommitted' }), label: null }, empty))).toEqual({
      'Stash changes…': 'Stashing needs a first commit',
    });
  });

  it('refuses to delete a remote branch of no known remote, sending nothing', async () => {
    core.on('run_op', () => null);
    pickMenuItem('delete', { row: makeRow(0, 'x'), label: label({ kind: 'remote', name: 'gone/topic' }) }, snap(base));
    await tick();
    expect(appState.toasts.map((t) => t.message)).toEqual(['No remote of this repository has gone/topic.']);
    expect(core.calls('run_op')).toHaveLength(0);
  });

  it('checks out on a double click, unless current or checked out elsewhere', async () => {
    core.on('run_op', () => new Promise(() => {}));
    const s = snap(base);
    checkoutOnDoubleClick(label({ name: 'main', current: true }), makeRow(0, 'x'), s);
    checkoutOnDoubleClick(label({ worktreePath: '/elsewhere' }), makeRow(0, 'x'), s);
    checkoutOnDoubleClick(label({}), makeRow(0, 'x'), s);
    await tick();
    expect(appState.toasts.map((t) => t.message)).toEqual(['Checked out in the worktree at /elsewhere']);
    expect(core.calls('run_op').map((a) => a.request)).toEqual([
      { op: 'checkout_branch', branch: 'topic', fastForward: false, expectWorktree: '/repos/repo1' },
    ]);
  });

  it('composes a row’s menu with its labels in a submenu, each pick reaching its target', () => {
    const row = makeRow(0, 'x', { labels: [label({ name: 'topic', remotes: ['origin'] }), label({ kind: 'tag', name: 'v1' })] });
    const { targets, items } = composeRowMenu({ row, chip: null, remotesPart: false }, snap(base));
    const labels = items.filter(isItem).find((e) => e.id === 'labels')!;
    expect(labels.label).toBe('Branches and tags');
    expect(labels.submenu!.filter(isItem).map((e) => e.label)).toEqual(['Branch topic', 'Remote branch origin/topic', 'Tag v1']);
    expect(targets.map((t) => t.label?.name ?? null)).toEqual([null, 'topic', 'origin/topic', 'v1']);
    const tagItems = (labels.submenu![2] as { submenu: MenuEntry[] }).submenu.filter(isItem).map((e) => e.id);
    expect(tagItems).toEqual(['3:push', '3:delete', '3:copy.name']);
  });
});
