// The window's keyboard shortcuts: which key combination is which, and what each does. "Mod" is
// Cmd on the Mac and Ctrl elsewhere; none of these is a key the desktop shell's menu takes.

import { api } from './api';
import { appState } from './appState.svelte';
import { logPanel, setLogOpen } from './commandLog.svelte';
import { overlays } from './overlays.svelte';
import { existingView } from './repoView.svelte';
import { isMac } from './text';

export type Shortcut =
  | { kind: 'notices' }
  | { kind: 'cycle'; delta: 1 | -1 }
  | { kind: 'open' }
  | { kind: 'close' }
  | { kind: 'jump'; index: number }
  | { kind: 'search' }
  | { kind: 'refresh' }
  | { kind: 'fetch' }
  | { kind: 'log' };

type KeyFacts = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'isComposing'>;

export function shortcutOf(e: KeyFacts, mac: boolean = isMac()): Shortcut | null {
  if (e.altKey || e.isComposing) return null;
  if (e.key === 'F6' && !e.metaKey && !e.ctrlKey && !e.shiftKey) return { kind: 'notices' };
  if (e.key === 'Tab' && e.ctrlKey && !e.metaKey) return { kind: 'cycle', delta: e.shiftKey ? -1 : 1 };
  const mod = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (!mod) return null;
  const digit = /^Digit([1-9])$/.exec(e.code)?.[1] ?? (/^[1-9]$/.test(e.key) ? e.key : null);
  const key = e.key.toLowerCase();
  if (e.shiftKey) {
    if (key === 'f') return { kind: 'fetch' };
    if (key === 'l') return { kind: 'log' };
    return null;
  }
  if (digit !== null) return { kind: 'jump', index: digit === '9' ? -1 : Number(digit) - 1 };
  if (key === 'o') return { kind: 'open' };
  if (key === 'w') return { kind: 'close' };
  if (key === 'f') return { kind: 'search' };
  if (key === 'r') return { kind: 'refresh' };
  return null;
}

function activeView() {
  return appState.activeRepoId === null ? undefined : existingView(appState.activeRepoId);
}

export function perform(s: Shortcut): void {
  switch (s.kind) {
    case 'notices':
      appState.focusNotices();
      return;
    case 'cycle':
      appState.cycleTabs(s.delta);
      return;
    case 'open':
      void appState.openFromPicker();
      return;
    case 'close':
      if (appState.tabs.length) appState.closeActiveTab();
      else api.closeWindow().catch(() => appState.notify('error', 'Could not close the window.'));
      return;
    case 'jump':
      appState.jumpToTab(s.index);
      return;
    case 'search':
      activeView()?.search.show();
      return;
    case 'refresh':
      void activeView()?.refresh();
      return;
    case 'fetch':
      activeView()?.fetch();
      return;
    case 'log':
      if (appState.tabs.length) setLogOpen(!logPanel.open, true);
      return;
  }
}

/** The shell's window key handler: a shortcut's default action is always prevented; it then runs
 * unless it is an auto-repeat (cycling tabs may repeat), a dialog is open, or git is missing
 * (closing still works then). */
export function handleShortcut(e: KeyboardEvent): void {
  const s = shortcutOf(e);
  if (!s) return;
  e.preventDefault();
  if (e.repeat && s.kind !== 'cycle') return;
  if (overlays.dialog) return;
  if (appState.gitMissing && s.kind !== 'close') return;
  perform(s);
}
