// Checking out a local branch: asks first whether to fast-forward it when it only lacks commits
// of its upstream, else checks it out at once.

import FastForwardDialog from './FastForwardDialog.svelte';
import { run } from './operations';
import { overlays } from './overlays.svelte';
import { existingView } from './repoView.svelte';
import type { RefLabel } from './wire';

export function checkoutBranch(repoId: number, branch: string, worktree: string, label?: RefLabel | null): void {
  const known = label ?? existingView(repoId)?.loadedLabel(branch) ?? null;
  if (known && known.upstream && known.behind > 0 && known.ahead === 0) {
    overlays.openDialog(FastForwardDialog, { repoId, branch, upstream: known.upstream, behind: known.behind, worktree });
    return;
  }
  run(repoId, { op: 'checkout_branch', branch, fastForward: false, expectWorktree: worktree });
}
