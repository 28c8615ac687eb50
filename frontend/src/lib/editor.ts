// Opening a file, or the worktree, in the user's editor.

import { api } from './api';
import { appState } from './appState.svelte';

const shownNotices = new Set<string>();

export async function editFile(repoId: number, path: string | null): Promise<void> {
  let notice: string | null;
  try {
    notice = await api.openInEditor(repoId, path);
  } catch (e) {
    appState.report(e);
    return;
  }
  // How the editor was chosen is worth saying once, not on every open.
  if (notice && !shownNotices.has(notice)) {
    shownNotices.add(notice);
    appState.notify('info', notice);
  }
}
