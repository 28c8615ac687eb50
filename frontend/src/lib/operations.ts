// The one way the page changes a repository: `runOperation` sends the request, applies the
// snapshot every answer carries, has the user confirm the dangers the back end reports and sends
// again with those confirmations, and turns the outcome into a notification with follow-ups.

import { api } from './api';
import { appState, type Toast, type ToastAction } from './appState.svelte';
import { markStopped } from './commandLog.svelte';
import { isCoreError } from './coreError';
import DangerDialog from './DangerDialog.svelte';
import { overlays } from './overlays.svelte';
import PullModeDialog from './PullModeDialog.svelte';
import { existingView } from './repoView.svelte';
import { homeRelative, shortName } from './text';
import type { Confirmed, Danger, HeadInfo, OpHint, OpInfo, OpOutcome, OpRequest } from './wire';

export interface RunOptions {
  /** Error codes the caller reports itself. */
  ownErrors?: readonly string[];
}

export function busy(repoId: number): OpInfo | null {
  return existingView(repoId)?.snapshot.op ?? null;
}

export function currentHead(repoId: number): HeadInfo {
  const head = existingView(repoId)?.snapshot.head;
  return head ? { branch: head.branch, hash: head.hash } : { branch: null, hash: null };
}

function confirmDangers(repoId: number, outcome: OpOutcome, again: boolean): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    let id = 0;
    const answer = (yes: boolean) => {
      if (answered) return;
      answered = true;
      overlays.removeDialog(id);
      resolve(yes);
    };
    const repository = appState.activeRepoId === repoId ? null : (outcome.snapshot.name || null);
    id = overlays.pushDialog(DangerDialog, {
      title: outcome.title,
      dangers: outcome.dangers,
      repository,
      again,
      onConfirm: () => answer(true),
      onCancel: () => answer(false),
    });
  });
}

export async function runOperation(repoId: number, request: OpRequest, options: RunOptions = {}): Promise<OpOutcome> {
  let confirmed: Confirmed[] = [];
  for (;;) {
    let outcome: OpOutcome;
    try {
      outcome = await api.runOp(repoId, request, confirmed);
    } catch (e) {
      const code = isCoreError(e) ? e.code : null;
      if (code === null || !(options.ownErrors ?? []).includes(code)) appState.report(e);
      throw e;
    }
    existingView(repoId)?.applySnapshot(outcome.snapshot);
    if (outcome.status !== 'needs_confirmation') {
      handleOutcome(repoId, outcome);
      return outcome;
    }
    if (!(await confirmDangers(repoId, outcome, confirmed.length > 0))) return outcome;
    confirmed = outcome.dangers.map((d: Danger) => ({ kind: d.kind, token: d.token }));
  }
}

/** Runs with every rejection dropped: the loop has reported it already. */
export function run(repoId: number, request: OpRequest): void {
  runOperation(repoId, request).catch(() => {});
}

export function runFromDialog(close: () => void, repoId: number, request: OpRequest): Promise<void> {
  close();
  return runOperation(repoId, request).then(
    () => {},
    () => {},
  );
}

/** Runs a request of a name dialog: a "bad_name" refusal while the dialog is still open comes
 * back as its message (shown under the field); anything else closes the dialog. */
export async function runNamed(
  close: () => void,
  isOpen: () => boolean,
  repoId: number,
  request: OpRequest,
): Promise<string | null> {
  try {
    await runOperation(repoId, request, { ownErrors: ['bad_name'] });
  } catch (e) {
    if (isCoreError(e, 'bad_name')) {
      if (isOpen()) return e.message;
      appState.report(e);
    }
  }
  close();
  return null;
}

export function handleOutcome(repoId: number, outcome: OpOutcome): void {
  if (outcome.status === 'stopped') markStopped(outcome.opId);
  const stale = appState.toasts.filter((t) => t.until && t.until.repoId === repoId && t.until.opId < outcome.opId);
  for (const t of stale) appState.dismissToast(t.id);

  const choose = outcome.hints.find((h) => h.kind === 'choose_pull_mode');
  if (outcome.status === 'failed' && choose) {
    const view = existingView(repoId);
    overlays.openDialog(PullModeDialog, {
      repoId,
      branch: choose.branch,
      upstream: view?.loadedLabel(choose.branch)?.upstream ?? null,
      message: outcome.message,
      head: currentHead(repoId),
      worktree: outcome.snapshot.activeWorktree,
    });
    return;
  }
  if (outcome.status === 'stopped') return;

  const worktree = outcome.snapshot.activeWorktree;
  const actions = outcome.hints.flatMap((h) => hintActions(repoId, h, worktree));
  const toast: Omit<Toast, 'id'> = {
    kind: outcome.status === 'failed' ? 'error' : 'info',
    message: outcome.message,
    foldDetail: true,
    actions,
  };
  if (outcome.detail !== null) toast.detail = outcome.detail;
  if (actions.length) toast.until = { repoId, opId: outcome.opId };
  const skip = outcome.hints.find((h) => h.kind === 'skip');
  if (skip) toast.holds = () => existingView(repoId)?.snapshot.inProgress?.commit === skip.commit;
  if (outcome.status === 'done') {
    toast.persistent = actions.length > 0;
  } else {
    toast.persistent = true;
    if (outcome.logFrom > 0) {
      const from = outcome.logFrom;
      toast.link = { label: 'Show log', keepOpen: true, run: () => appState.showLog(repoId, from) };
    }
  }
  appState.addToast(toast);
}

export function hintActions(repoId: number, hint: OpHint, worktree: string): ToastAction[] {
  switch (hint.kind) {
    case 'push':
      return [
        {
          label: `Push ${shortName(hint.branch)} to ${shortName(`${hint.remote}/${hint.branch}`)}`,
          run: () => run(repoId, { op: 'push', branch: hint.branch, remote: hint.remote, to: null, force: false }),
        },
      ];
    case 'fetch':
      return [{ label: 'Fetch', run: () => existingView(repoId)?.fetch() }];
    case 'pull':
      return [
        {
          label: `Pull ${shortName(hint.branch)}`,
          run: () =>
            run(repoId, {
              op: 'pull',
              branch: hint.branch,
              mode: 'default',
              expectHead: currentHead(repoId),
              expectWorktree: worktree,
            }),
        },
      ];
    case 'force_push':
      return [
        {
          label: `Force push ${shortName(hint.branch)} to ${shortName(`${hint.remote}/${hint.to ?? hint.branch}`)}…`,
          danger: true,
          run: () => run(repoId, { op: 'push', branch: hint.branch, remote: hint.remote, to: hint.to, force: true }),
        },
      ];
    case 'choose_pull_mode':
      return [];
    case 'skip':
      return [
        {
          label: 'Skip this commit',
          run: () =>
            run(repoId, { op: 'skip', expectHead: currentHead(repoId), commit: hint.commit, expectWorktree: worktree }),
        },
      ];
    case 'make_active':
      return [
        {
          label: `Make ${shortName(homeRelative(hint.worktree, appState.homeDir))} active`,
          run: async () => {
            try {
              const s = await api.setActiveWorktree(repoId, hint.worktree);
              existingView(repoId)?.applySnapshot(s);
            } catch (e) {
              appState.notify('error', `Could not make that worktree active: ${e instanceof Error ? e.message : String(e)}`);
            }
          },
        },
      ];
  }
}
