// The page's side of the `vyn` shell command: where the launcher goes, installing and removing
// it, and the dialog that does both.

import { api } from './api';
import { appState } from './appState.svelte';
import CliDialog from './CliDialog.svelte';
import { overlays } from './overlays.svelte';
import { homeRelative } from './text';
import type { CliStatus } from './wire';

export function launcherPath(folder: string): string {
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return folder.endsWith('/') || folder.endsWith('\\') ? `${folder}vyn` : `${folder}${sep}vyn`;
}

export function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (at < 0) return '';
  if (at === 0) return path[0];
  return path.slice(0, at);
}

export function removedText(paths: readonly string[], home: string | null): string {
  if (paths.length === 0) return 'Nothing to remove: no vyn command written by vyn was found on your PATH.';
  return `Removed the vyn command: ${paths.map((p) => homeRelative(p, home)).join(', ')}.`;
}

export function installedText(folder: string, home: string | null): string {
  return `Installed the vyn command: wrote ${homeRelative(launcherPath(folder), home)}. Run vyn in a repository folder to open it here.`;
}

export async function installLauncher(folder: string): Promise<CliStatus> {
  const state = await api.installCli(folder);
  appState.cli = state;
  return state;
}

export async function removeLauncher(): Promise<string[]> {
  const { removed, ...state } = await api.uninstallCli();
  appState.cli = state;
  return removed;
}

export async function removeLauncherFromWelcome(): Promise<void> {
  let removed: string[];
  try {
    removed = await removeLauncher();
  } catch (e) {
    appState.notify('error', `Could not remove the vyn command: ${e instanceof Error ? e.message : String(e)}`);
    return;
  }
  appState.notify('info', removedText(removed, appState.homeDir));
}

const cliDialogOpen = () => overlays.dialogs.some((d) => d.component === CliDialog);

export async function showCliDialog(): Promise<void> {
  if (cliDialogOpen()) return;
  try {
    appState.cli = (await api.getAppState()).cli;
  } catch {
    // The state the page has is shown.
  }
  if (!cliDialogOpen()) overlays.openDialog(CliDialog, { state: { ...appState.cli } });
}
