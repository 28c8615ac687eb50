// A clean page for the component tests of the shell, the dialogs and the operations: the shared
// stores emptied, and repositories opened as tabs over a FakeCore.

import { appState } from '../appState.svelte';
import { dropView, existingView, type RepoView } from '../repoView.svelte';
import { overlays } from '../overlays.svelte';
import type { OpOutcome, Snapshot } from '../wire';
import { FakeCore, snap } from './fakeCore';

export function resetPage(): void {
  for (const t of appState.tabs) dropView(t.repoId);
  appState.tabs = [];
  appState.activeRepoId = null;
  appState.toasts = [];
  appState.gitMissing = false;
  appState.ready = true;
  appState.restoring = false;
  appState.homeDir = '/home/ana';
  appState.recents = [];
  appState.cli = { installed: null, shadowedBy: null, candidates: [] };
  overlays.dialogs = [];
  overlays.menu = null;
}

/** A FakeCore that answers what every open view asks for. */
export function pageCore(): FakeCore {
  const core = new FakeCore();
  core.on('perf_mark', () => null);
  core.on('get_rows', (a) => ({ generation: a.generation, start: a.start, rows: [] }));
  core.on('save_session', () => null);
  // An old snapshot: what the test gave the view stays.
  core.on('get_snapshot', (a) => snap({ repoId: a.repoId as number, seq: 0 }));
  core.on('command_log', () => []);
  return core;
}

export function openTab(over: Partial<Snapshot> & { repoId: number }, active = true): RepoView {
  const s = snap(over);
  appState.addTab(s);
  if (active) appState.activeRepoId = s.repoId;
  return existingView(s.repoId)!;
}

export function outcome(over: Partial<OpOutcome> & { snapshot: Snapshot }): OpOutcome {
  return {
    opId: 1,
    status: 'done',
    title: 'Do it',
    message: 'Done.',
    detail: null,
    logFrom: 0,
    logTo: 0,
    dangers: [],
    hints: [],
    ...over,
  };
}

export const tick = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
};
