// What the history's context menus hold and what each item does: built for one target (a row,
// with or without one of its labels) from the repository's snapshot. An item cannot be used
// (and says why), opens a dialog, runs an operation at once, or copies text.

import { api } from './api';
import { appState } from './appState.svelte';
import { checkoutBranch } from './branchActions';
import DeleteBranchDialog from './DeleteBranchDialog.svelte';
import DeleteTagDialog from './DeleteTagDialog.svelte';
import MergeDialog from './MergeDialog.svelte';
import { menuItem, SEPARATOR, isItem, type MenuEntry } from './menuModel';
import NameDialog from './NameDialog.svelte';
import { commitCount, remoteOf } from './names';
import { run } from './operations';
import { overlays } from './overlays.svelte';
import PickDialog from './PickDialog.svelte';
import PushDialog from './PushDialog.svelte';
import PushTagDialog from './PushTagDialog.svelte';
import RebaseDialog from './RebaseDialog.svelte';
import ResetDialog from './ResetDialog.svelte';
import StashDialog from './StashDialog.svelte';
import { homeRelative, shortName } from './text';
import type { GraphRow, RefLabel, Snapshot } from './wire';

export interface Target {
  row: GraphRow;
  label: RefLabel | null;
}

function blocked(s: Snapshot): string | null {
  if (s.inProgress) return `A ${s.inProgress.kind} is in progress`;
  if (s.status.conflicted > 0) return 'Files still have conflicts from an earlier step: resolve them first';
  return null;
}

function noCurrentBranch(s: Snapshot): string | null {
  if (s.head.branch === null) return 'HEAD is detached: there is no current branch';
  if (s.head.hash === null) return 'The current branch has no commits yet';
  return null;
}

function noRemote(s: Snapshot): string | null {
  return s.remotes.length === 0 ? 'This repository has no remote to push to' : null;
}

function elsewhere(label: RefLabel): string | null {
  return label.worktreePath && !label.current
    ? `Checked out in the worktree at ${homeRelative(label.worktreePath, appState.homeDir)}`
    : null;
}

const first = (...reasons: (string | null | false)[]): string | null => reasons.find((r) => typeof r === 'string') ?? null;

function branchMenu(label: RefLabel, s: Snapshot): MenuEntry[] {
  const r = shortName(label.name);
  const cur = s.head.branch === null ? 'the current branch' : shortName(s.head.branch);
  const upRemote = label.upstream ? remoteOf(label.upstream, s.remotes) : null;
  const sameName = label.upstream !== null && upRemote !== null && label.upstream.slice(upRemote.length + 1) === label.name;
  const wt = elsewhere(label);
  return [
    menuItem('checkout', 'Check out', {
      disabledReason: first(label.current && 'Already checked out', wt, blocked(s)),
    }),
    SEPARATOR,
    menuItem('rename', 'Rename…'),
    menuItem('delete', 'Delete…', {
      danger: true,
      disabledReason: first(label.current && 'The current branch cannot be deleted', wt),
    }),
    SEPARATOR,
    menuItem('merge', label.current ? 'Merge into the current branch…' : `Merge ${r} into ${cur}…`, {
      disabledReason: first(label.current && 'A branch cannot be merged into itself', noCurrentBranch(s), blocked(s)),
    }),
    menuItem('rebase', label.current ? 'Rebase the current branch onto this…' : `Rebase ${cur} onto ${r}…`, {
      disabledReason: first(label.current && 'A branch cannot be rebased onto itself', noCurrentBranch(s), blocked(s)),
    }),
    SEPARATOR,
    menuItem('push', sameName && label.ahead > 0 ? `Push ${commitCount(label.ahead)}…` : 'Push…', {
      disabledReason: noRemote(s),
    }),
    menuItem('pull', label.upstream && label.behind > 0 ? `Pull ${commitCount(label.behind)}` : 'Pull', {
      disabledReason: first(
        !label.upstream && `${r} has no upstream branch to pull from`,
        wt && `${wt}: pull it there`,
        label.current && blocked(s),
      ),
    }),
    SEPARATOR,
    menuItem('copy.name', 'Copy name'),
  ];
}

function remoteMenu(label: RefLabel, s: Snapshot): MenuEntry[] {
  const r = shortName(label.name);
  const cur = s.head.branch === null ? 'the current branch' : shortName(s.head.branch);
  const remote = remoteOf(label.name, s.remotes);
  return [
    menuItem('checkout', 'Check out as a local branch…', { disabledReason: blocked(s) }),
    menuItem('fetch_into_local', 'Fetch into a local branch…'),
    SEPARATOR,
    menuItem('merge', `Merge ${r} into ${cur}…`, { disabledReason: first(noCurrentBranch(s), blocked(s)) }),
    SEPARATOR,
    menuItem('delete', remote === null ? 'Delete from the remote…' : `Delete from ${shortName(remote)}…`, { danger: true }),
    SEPARATOR,
    menuItem('copy.name', 'Copy name'),
  ];
}

function commitMenu(row: GraphRow, s: Snapshot): MenuEntry[] {
  const head = s.head.branch === null ? 'HEAD' : shortName(s.head.branch);
  const detachedHere = s.head.branch === null && s.head.hash === row.hash;
  return [
    menuItem('checkout', 'Check out this commit', {
      disabledReason: first(detachedHere && 'HEAD is already detached at this commit', blocked(s)),
    }),
    SEPARATOR,
    menuItem('branch.create', 'Create branch here…'),
    menuItem('tag.create', 'Create tag here…'),
    SEPARATOR,
    menuItem('cherry_pick', 'Cherry-pick…', {
      disabledReason: first(s.head.hash === row.hash && 'This commit is already HEAD', blocked(s)),
    }),
    menuItem('revert', 'Revert…', { disabledReason: blocked(s) }),
    menuItem('reset', `Reset ${head} to here`, {
      submenu: [
        menuItem('reset.soft', 'Soft: keep changes, staged'),
        menuItem('reset.mixed', 'Mixed: keep changes, unstaged'),
        menuItem('reset.hard', 'Hard: discard all changes', { danger: true }),
      ],
    }),
    SEPARATOR,
    menuItem('copy.hash', 'Copy hash'),
    menuItem('copy.message', 'Copy message'),
  ];
}

function stashMenu(s: Snapshot): MenuEntry[] {
  const reason = blocked(s);
  return [
    menuItem('stash.apply', 'Apply', { disabledReason: reason }),
    menuItem('stash.pop', 'Pop', { disabledReason: reason }),
    SEPARATOR,
    menuItem('stash.branch', 'Create branch from stash…', { disabledReason: reason }),
    SEPARATOR,
    menuItem('stash.drop', 'Drop…', { danger: true }),
  ];
}

function uncommittedMenu(s: Snapshot): MenuEntry[] {
  const reason = first(
    s.head.hash === null && 'Stashing needs a first commit',
    s.inProgress !== null && `A ${s.inProgress.kind} is in progress`,
    s.status.conflicted > 0 && 'Conflicted files cannot be stashed: resolve them first',
  );
  return [menuItem('stash.save', 'Stash changes…', { disabledReason: reason })];
}

function tagMenu(s: Snapshot): MenuEntry[] {
  return [
    menuItem('push', 'Push…', { disabledReason: noRemote(s) }),
    menuItem('delete', 'Delete…', { danger: true }),
    SEPARATOR,
    menuItem('copy.name', 'Copy name'),
  ];
}

export function menuFor(target: Target, s: Snapshot): MenuEntry[] {
  const { row, label } = target;
  if (label?.kind === 'branch') return branchMenu(label, s);
  if (label?.kind === 'remote') return remoteMenu(label, s);
  if (label?.kind === 'tag') return tagMenu(s);
  if (label?.kind === 'stash' || row.kind === 'stash') return stashMenu(s);
  if (row.kind === 'uncommitted') return uncommittedMenu(s);
  return commitMenu(row, s);
}

async function copy(text: string, what: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    appState.notify('info', `Copied the ${what}.`);
  } catch {
    appState.notify('error', `Could not copy the ${what}.`);
  }
}

export function pickMenuItem(id: string, target: Target, s: Snapshot): void {
  const { row, label } = target;
  const repoId = s.repoId;
  const worktree = s.activeWorktree;
  const head = s.head;
  if (label?.kind === 'tag') {
    if (id === 'push') return void overlays.openDialog(PushTagDialog, { repoId, name: label.name, remotes: s.remotes });
    if (id === 'delete') return void overlays.openDialog(DeleteTagDialog, { repoId, name: label.name, remotes: s.remotes });
  } else if (label?.kind === 'branch') {
    const name = label.name;
    switch (id) {
      case 'checkout':
        return checkoutBranch(repoId, name, worktree, label);
      case 'rename':
        return void overlays.openDialog(NameDialog, { kind: 'rename_branch', repoId, branch: name, branches: s.branches, worktree });
      case 'delete':
        return void overlays.openDialog(DeleteBranchDialog, { repoId, branch: name, upstream: label.upstream, worktree });
      case 'merge':
        if (head.branch !== null)
          overlays.openDialog(MergeDialog, { repoId, target: { kind: 'branch', name }, into: head.branch, head, worktree });
        return;
      case 'rebase':
        if (head.branch !== null) overlays.openDialog(RebaseDialog, { repoId, onto: name, branch: head.branch, head, worktree });
        return;
      case 'push':
        return void overlays.openDialog(PushDialog, { repoId, branch: name, upstream: label.upstream, remotes: s.remotes });
      case 'pull':
        return run(repoId, { op: 'pull', branch: name, mode: 'default', expectHead: head, expectWorktree: worktree });
    }
  } else if (label?.kind === 'remote') {
    const name = label.name;
    switch (id) {
      case 'checkout':
        return void overlays.openDialog(NameDialog, {
          kind: 'checkout_remote',
          repoId,
          remoteBranch: name,
          remotes: s.remotes,
          branches: s.branches,
          worktree,
        });
      case 'fetch_into_local':
        return void overlays.openDialog(NameDialog, {
          kind: 'fetch_into_local',
          repoId,
          remoteBranch: name,
          remotes: s.remotes,
          branches: s.branches,
        });
      case 'merge':
        if (head.branch !== null)
          overlays.openDialog(MergeDialog, { repoId, target: { kind: 'remote', name }, into: head.branch, head, worktree });
        return;
      case 'delete': {
        const remote = remoteOf(name, s.remotes);
        if (remote === null) return void appState.notify('error', `No remote of this repository has ${shortName(name)}.`);
        return run(repoId, { op: 'delete_remote_branch', remote, branch: name.slice(remote.length + 1) });
      }
    }
  } else if (row.kind === 'stash' || label?.kind === 'stash') {
    const stash = row.hash;
    switch (id) {
      case 'stash.apply':
      case 'stash.pop':
      case 'stash.drop':
        return run(repoId, { op: id.replace('.', '_') as 'stash_apply', stash, expectWorktree: worktree });
      case 'stash.branch':
        return void overlays.openDialog(NameDialog, {
          kind: 'stash_branch',
          repoId,
          stash,
          subject: row.subject,
          branches: s.branches,
          worktree,
        });
    }
  } else if (row.kind === 'uncommitted') {
    if (id === 'stash.save') return void overlays.openDialog(StashDialog, { repoId, untracked: s.status.untracked, worktree });
  } else {
    switch (id) {
      case 'checkout':
        return run(repoId, { op: 'checkout_commit', hash: row.hash, expectWorktree: worktree });
      case 'branch.create':
        return void overlays.openDialog(NameDialog, {
          kind: 'create_branch',
          repoId,
          hash: row.hash,
          subject: row.subject,
          branches: s.branches,
          worktree,
        });
      case 'tag.create':
        return void overlays.openDialog(NameDialog, { kind: 'create_tag', repoId, hash: row.hash, subject: row.subject, worktree });
      case 'cherry_pick':
      case 'revert':
        return void overlays.openDialog(PickDialog, {
          kind: id,
          repoId,
          hash: row.hash,
          subject: row.subject,
          parents: row.parents,
          head,
          worktree,
        });
      case 'reset.soft':
      case 'reset.mixed':
      case 'reset.hard':
        return void overlays.openDialog(ResetDialog, {
          repoId,
          hash: row.hash,
          subject: row.subject,
          head,
          worktree,
          mode: id.slice('reset.'.length),
        });
    }
  }
  switch (id) {
    case 'copy.hash':
      return void copy(row.hash, 'hash');
    case 'copy.name': {
      const what = label?.kind === 'tag' ? 'tag name' : label?.kind === 'stash' ? 'stash name' : 'branch name';
      return void copy(label?.name ?? '', what);
    }
    case 'copy.message':
      api.commitDetails(repoId, row.hash).then(
        (d) => copy(d.message, 'message'),
        (e) => appState.notify('error', `Could not copy the message: ${e instanceof Error ? e.message : String(e)}`),
      );
      return;
    default:
      appState.notify('info', 'This action is not available yet.');
  }
}

export function checkoutOnDoubleClick(label: RefLabel, row: GraphRow, s: Snapshot): void {
  if (label.kind !== 'branch' || label.current) return;
  const item = menuFor({ row, label }, s).find((e) => isItem(e) && e.id === 'checkout');
  if (isItem(item) && item.disabledReason) {
    appState.notify('info', item.disabledReason);
    return;
  }
  pickMenuItem('checkout', { row, label }, s);
}
