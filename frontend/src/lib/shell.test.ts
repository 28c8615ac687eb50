import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../App.svelte';
import { setTransport } from './api';
import { appState } from './appState.svelte';
import CliDialog from './CliDialog.svelte';
import { folderOf, launcherPath, showCliDialog } from './cli';
import { CoreError } from './coreError';
import DialogStack from './DialogStack.svelte';
import { overlays } from './overlays.svelte';
import { shortcutOf } from './shortcuts';
import FrameHarness from './testing/FrameHarness.svelte';
import { snap, type FakeCore } from './testing/fakeCore';
import { openTab, pageCore, resetPage, tick } from './testing/page';
import TitleBar from './TitleBar.svelte';
import Welcome from './Welcome.svelte';
import type { AppState } from './wire';

let core: FakeCore;
const appStateReply = (over: Partial<AppState> = {}): AppState => ({
  recents: [],
  session: { tabs: [], active: null },
  settings: { theme: 'system', fetchIntervalSecs: 300, editorCommand: null, worktreePattern: 'x' },
  launchPath: null,
  launchProblem: null,
  homeDir: '/home/ana',
  settingsProblem: null,
  gitProblem: null,
  cli: { installed: null, shadowedBy: null, candidates: [] },
  ...over,
});

beforeEach(() => {
  resetPage();
  localStorage.clear();
  core = pageCore();
  core.on('get_app_state', () => appStateReply());
  core.on('take_opened_paths', () => []);
  core.on('set_window_focused', () => null);
  core.on('close_repo', () => null);
  core.on('update_settings', (a) => ({ ...appStateReply().settings, ...(a.patch as object) }));
});
afterEach(() => {
  cleanup();
  resetPage();
  setTransport(null);
});

const press = (key: string, extra: Partial<KeyboardEventInit> = {}) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra });
  window.dispatchEvent(event);
  return event;
};

async function shellWithTabs(n: number) {
  render(App);
  await tick();
  for (let i = 1; i <= n; i++) openTab({ repoId: i, name: `r${i}`, rootPath: `/repos/r${i}` }, i === 1);
  await tick();
}

describe('shortcuts', () => {
  it('reads Linux keys: Ctrl, not Cmd, with the cycling keys on every platform', () => {
    const k = (key: string, over: Partial<KeyboardEvent> = {}) =>
      shortcutOf({ key, code: '', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, isComposing: false, ...over }, false);
    expect(k('9', { ctrlKey: true, code: 'Digit9' })).toEqual({ kind: 'jump', index: -1 });
    expect(k('F', { ctrlKey: true, shiftKey: true })).toEqual({ kind: 'fetch' });
    expect(k('w', { metaKey: true })).toBeNull();
    expect(k('w', { ctrlKey: true, altKey: true })).toBeNull();
    expect(k('Tab', { ctrlKey: true, shiftKey: true })).toEqual({ kind: 'cycle', delta: -1 });
    expect(k('F6')).toEqual({ kind: 'notices' });
    expect(k('c', { ctrlKey: true })).toBeNull();
  });

  it('Ctrl+9 activates the last tab, Ctrl+5 past the tabs does nothing, Ctrl+Tab wraps around', async () => {
    await shellWithTabs(3);
    expect(press('9', { ctrlKey: true, code: 'Digit9' }).defaultPrevented).toBe(true);
    expect(appState.activeRepoId).toBe(3);
    press('5', { ctrlKey: true, code: 'Digit5' });
    expect(appState.activeRepoId).toBe(3);
    press('Tab', { ctrlKey: true });
    expect(appState.activeRepoId).toBe(1);
    press('Tab', { ctrlKey: true, shiftKey: true });
    expect(appState.activeRepoId).toBe(3);
    // Holding Ctrl+Tab keeps cycling; a held Ctrl+R refreshes once.
    press('Tab', { ctrlKey: true, repeat: true });
    expect(appState.activeRepoId).toBe(1);
    core.on('refresh', () => snap({ repoId: 1, seq: 0 }));
    press('r', { ctrlKey: true });
    press('r', { ctrlKey: true, repeat: true });
    expect(core.calls('refresh')).toHaveLength(1);
  });

  it('Ctrl+W closes the active tab, and with no tab open the window', async () => {
    const closeWindow = vi.spyOn(core, 'closeWindow');
    await shellWithTabs(1);
    press('w', { ctrlKey: true });
    await tick();
    expect(appState.tabs).toHaveLength(0);
    expect(closeWindow).not.toHaveBeenCalled();
    press('w', { ctrlKey: true });
    await tick();
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });

  it('does nothing while a dialog is open, and keeps the browser from acting', async () => {
    const pick = vi.spyOn(core, 'pickFolder');
    await shellWithTabs(2);
    overlays.openDialog(FrameHarness, { onSubmit: () => {}, onCancel: () => {} });
    await tick();
    expect(press('w', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press('o', { ctrlKey: true }).defaultPrevented).toBe(true);
    press('Tab', { ctrlKey: true });
    await tick();
    expect(appState.tabs).toHaveLength(2);
    expect(appState.activeRepoId).toBe(1);
    expect(pick).not.toHaveBeenCalled();
  });
});

describe('what the window shows', () => {
  it('shows only the git-missing screen when git is not there, taking no shortcut but Ctrl+W', async () => {
    core.on('get_snapshot', (a) => {
      if (a.repoId === 0) throw new CoreError('git_not_found', 'git was not found on PATH');
      return snap({ repoId: a.repoId as number, seq: 0 });
    });
    const pick = vi.spyOn(core, 'pickFolder');
    const closeWindow = vi.spyOn(core, 'closeWindow');
    render(App);
    await tick();
    const notice = screen.getByRole('alert');
    expect(notice.textContent?.trim()).toBe('Git was not found. Install git and restart.');
    expect(screen.queryByText('Open repository…')).toBeNull();
    press('o', { ctrlKey: true });
    press('w', { ctrlKey: true });
    await tick();
    expect(pick).not.toHaveBeenCalled();
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });

  it('shows the welcome screen once ready with no tab, without the drop hint outside the shell', async () => {
    render(App);
    await tick();
    expect(screen.getByRole('button', { name: /Open repository…/ })).toBeTruthy();
    expect(screen.getByText('Repositories you open will be listed here.')).toBeTruthy();
    expect(screen.queryByText('or drop a folder onto this window')).toBeNull();
  });

  it('opens dropped folders one after the other, showing the drop frame while dragging', async () => {
    const opened: string[] = [];
    core.on('open_repo', async (a) => {
      opened.push(a.path as string);
      await tick(2);
      const repoId = opened.length;
      return { ...snap({ repoId, rootPath: a.path as string }), openedWorktree: null };
    });
    render(App);
    await tick();
    core.drag({ kind: 'enter' });
    await tick(1);
    expect(screen.getByText('Drop a folder to open it')).toBeTruthy();
    core.drag({ kind: 'drop', paths: ['/a', '/b'] });
    await tick(1);
    expect(screen.queryByText('Drop a folder to open it')).toBeNull();
    expect(opened).toEqual(['/a']);
    await tick(30);
    expect(opened).toEqual(['/a', '/b']);
    expect(appState.tabs.map((t) => t.path)).toEqual(['/a', '/b']);
  });

  it('reports window focus changes only', async () => {
    render(App);
    await tick();
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('focus'));
    // Once at start (the test page has focus), then each change.
    expect(core.calls('set_window_focused').map((a) => a.focused)).toEqual([true, false, true]);
  });

  it('suppresses the browser’s menu except in text fields', async () => {
    render(App);
    await tick();
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('main')!.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(true);
    const input = document.createElement('input');
    document.body.append(input);
    const inField = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    input.dispatchEvent(inField);
    expect(inField.defaultPrevented).toBe(false);
    input.remove();
  });
});

describe('title bar and welcome screen', () => {
  it('names the active tab and its panel by the repository alone', async () => {
    await shellWithTabs(2);
    expect(screen.getByRole('tab', { name: 'r1', selected: true })).toBeTruthy();
    expect(screen.getByRole('tabpanel', { name: 'r1' })).toBeTruthy();
  });

  it('moves between tabs with the arrow keys, wrapping, with focus following', async () => {
    for (let i = 1; i <= 3; i++) openTab({ repoId: i, name: `r${i}` }, i === 3);
    render(TitleBar);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.tabIndex)).toEqual([-1, -1, 0]);
    tabs[2].focus();
    await fireEvent.keyDown(tabs[2], { key: 'ArrowRight' });
    await tick();
    expect(appState.activeRepoId).toBe(1);
    expect(document.activeElement).toBe(screen.getAllByRole('tab')[0]);
  });

  it('keeps a busy repository’s tab open on Delete, with focus in the strip', async () => {
    core.on('close_repo', () => {
      throw new CoreError('busy', 'An operation runs in r2.');
    });
    for (let i = 1; i <= 2; i++) openTab({ repoId: i, name: `r${i}` }, i === 2);
    render(TitleBar);
    const tab = screen.getAllByRole('tab')[1];
    tab.focus();
    await fireEvent.keyDown(tab, { key: 'Delete' });
    await tick();
    expect(appState.tabs).toHaveLength(2);
    expect(appState.toasts.map((t) => t.message)).toEqual(['An operation runs in r2.']);
    expect(document.activeElement).toBe(screen.getAllByRole('tab')[1]);
  });

  it('moves the window from the bar’s empty strip, not from its controls', async () => {
    const drag = vi.spyOn(core, 'startWindowDrag');
    const maximize = vi.spyOn(core, 'toggleMaximize');
    render(TitleBar);
    await fireEvent.pointerDown(screen.getByRole('button', { name: 'Open repository' }), { button: 0 });
    expect(drag).not.toHaveBeenCalled();
    const strip = document.querySelector('.drag')!;
    await fireEvent.pointerDown(strip, { button: 0, detail: 1 });
    await fireEvent.dblClick(strip);
    expect(drag).toHaveBeenCalledTimes(1);
    expect(maximize).toHaveBeenCalledTimes(1);
  });

  it('steps the theme System, Light, Dark, System', async () => {
    render(TitleBar);
    const names: string[] = [];
    for (let i = 0; i < 4; i++) {
      const button = screen.getByRole('button', { name: /^Theme: / });
      names.push(button.getAttribute('aria-label')!);
      await fireEvent.click(button);
      await tick();
    }
    expect(names).toEqual(['Theme: System', 'Theme: Light', 'Theme: Dark', 'Theme: System']);
  });

  it('points to the installed command and removes it', async () => {
    appState.cli = { installed: '/home/ana/.local/bin/vyn', shadowedBy: null, candidates: [] };
    core.on('uninstall_cli', () => ({ installed: null, shadowedBy: null, candidates: [], removed: ['/home/ana/.local/bin/vyn'] }));
    render(Welcome);
    expect(document.querySelector('.launcher')?.textContent).toContain('command installed in ~/.local/bin');
    await fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await tick();
    expect(appState.toasts.map((t) => t.message)).toEqual(['Removed the vyn command: ~/.local/bin/vyn.']);
    expect(appState.cli.installed).toBeNull();
  });
});

describe('shell command dialog', () => {
  it('with no candidate folder explains how to add one and cannot install', async () => {
    core.on('get_app_state', () => appStateReply());
    render(DialogStack);
    await showCliDialog();
    await showCliDialog();
    await tick();
    expect(overlays.dialogs).toHaveLength(1);
    const dialog = screen.getByRole('dialog', { name: 'Install the ‘vyn’ command' });
    expect(dialog.textContent).toContain('No folder on your PATH can take it');
    expect((screen.getByRole('button', { name: 'Install' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('chooses from choices up to four folders and from a list beyond, keeping the dialog open on failure', async () => {
    const four = ['/a', '/b', '/c', '/d'];
    const { unmount } = render(CliDialog, { state: { installed: '/gone/vyn', shadowedBy: null, candidates: four }, close: () => {} });
    expect(screen.getAllByRole('radio')).toHaveLength(4);
    expect((screen.getByRole('radio', { name: '/a' }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole('button', { name: 'Install again' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove' })).toBeTruthy();
    unmount();

    core.on('install_cli', () => {
      throw new CoreError('io', 'Permission denied');
    });
    const close = vi.fn();
    render(CliDialog, { state: { installed: null, shadowedBy: null, candidates: [...four, '/e'] }, close });
    expect(screen.getByRole('combobox', { name: 'Folder (on your PATH)' })).toBeTruthy();
    expect(screen.getByText(/Writes one small script, \/a\/vyn, and changes nothing else/)).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await tick();
    expect(close).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('Permission denied');
    expect((screen.getByRole('button', { name: 'Install' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('keeps the keyboard in the dialog through a failed install, and names the home folder “~” in its notices', async () => {
    appState.homeDir = '/home/ana';
    let fail = true;
    core.on('install_cli', () => {
      if (fail) throw new CoreError('io', 'Permission denied');
      return { installed: '/home/ana/bin/vyn', shadowedBy: null, candidates: ['/home/ana/bin'] };
    });
    core.on('uninstall_cli', () => ({ installed: null, shadowedBy: null, candidates: [], removed: ['/home/ana/bin/vyn', '/opt/bin/vyn'] }));
    render(CliDialog, { state: { installed: null, shadowedBy: null, candidates: ['/home/ana/bin', '/opt/bin'] }, close: vi.fn() });
    const install = screen.getByRole('button', { name: 'Install' });
    install.focus();
    await fireEvent.click(install);
    await tick();
    expect(screen.getByRole('alert').textContent).toBe('Permission denied');
    expect(document.activeElement).toBe(install);
    fail = false;
    await fireEvent.keyDown(install, { key: 'Enter' });
    await tick();
    expect(appState.toasts.at(-1)?.message).toBe('Installed the vyn command: wrote ~/bin/vyn. Run vyn in a repository folder to open it here.');
    cleanup();
    render(CliDialog, { state: { installed: '/home/ana/bin/vyn', shadowedBy: null, candidates: ['/home/ana/bin'] }, close: vi.fn() });
    await fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await tick();
    expect(appState.toasts.at(-1)?.message).toBe('Removed the vyn command: ~/bin/vyn, /opt/bin/vyn.');
  });

  it('writes launcher paths and folders', () => {
    expect(launcherPath('/usr/local/bin')).toBe('/usr/local/bin/vyn');
    expect(launcherPath('/usr/local/bin/')).toBe('/usr/local/bin/vyn');
    expect(launcherPath('C:\\bin')).toBe('C:\\bin\\vyn');
    expect(folderOf('/vyn')).toBe('/');
    expect(folderOf('vyn')).toBe('');
    expect(folderOf('/home/ana/bin/vyn')).toBe('/home/ana/bin');
  });
});
