import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clientId, setTransport } from './api';
import { appState } from './appState.svelte';
import { logPanel } from './commandLog.svelte';
import { CoreError } from './coreError';
import DialogStack from './DialogStack.svelte';
import { runNamed, runOperation } from './operations';
import { overlays } from './overlays.svelte';
import { snap, type FakeCore } from './testing/fakeCore';
import { openTab, outcome, pageCore, resetPage, tick } from './testing/page';
import type { OpOutcome, OpRequest } from './wire';

let core: FakeCore;
let answers: (OpOutcome | CoreError)[];
let clock = 1000;

beforeEach(() => {
  resetPage();
  core = pageCore();
  answers = [];
  core.on('run_op', () => {
    const next = answers.shift();
    if (!next) throw new Error('no answer queued');
    if (next instanceof CoreError) throw next;
    return next;
  });
  clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  resetPage();
  setTransport(null);
});

const reset: OpRequest = { op: 'reset', hash: 'a'.repeat(40), mode: 'hard', expectHead: { branch: 'main', hash: 'b' }, expectWorktree: '/r' };
const s1 = (seq: number) => snap({ repoId: 1, seq });

describe('running an operation', () => {
  it('confirms dangers in an alert dialog and resends with the latest tokens and a new client number', async () => {
    openTab({ repoId: 1 });
    render(DialogStack);
    answers.push(
      outcome({
        status: 'needs_confirmation',
        title: 'Reset main',
        dangers: [{ kind: 'hard_reset', message: 'Uncommitted changes are lost.', detail: 'a.txt\n', token: 't1' }],
        snapshot: s1(2),
      }),
    );
    const running = runOperation(1, reset);
    await tick();

    const dialog = screen.getByRole('alertdialog');
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    expect(document.activeElement).toBe(cancel);
    expect(screen.getByRole('button', { name: 'Reset and discard' })).toBeTruthy();
    // Enter inside 400 ms of the dialog's appearance sends nothing.
    await fireEvent.keyDown(dialog, { key: 'Enter' });
    await tick();
    expect(core.calls('run_op')).toHaveLength(1);

    answers.push(
      outcome({
        status: 'needs_confirmation',
        title: 'Reset main',
        dangers: [
          { kind: 'hard_reset', message: 'Uncommitted changes are lost.', detail: null, token: 't2' },
          { kind: 'force_push', message: 'Also this.', detail: null, token: 't3' },
        ],
        snapshot: s1(3),
      }),
    );
    clock += 401;
    await fireEvent.click(screen.getByRole('button', { name: 'Reset and discard' }));
    await tick();
    const second = core.calls('run_op')[1];
    expect(second.confirmed).toEqual([{ kind: 'hard_reset', token: 't1' }]);
    expect(second.clientId).toBe(clientId);
    expect(second.clientSeq).toBe((core.calls('run_op')[0].clientSeq as number) + 1);

    // The second answer asks again, saying so.
    expect(screen.getByText('This changed since you confirmed it. Here it is as it is now.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Go ahead' })).toBeTruthy();
    answers.push(outcome({ opId: 7, message: 'Reset main to aaaaaaaa.', snapshot: s1(4) }));
    clock += 401;
    await fireEvent.click(screen.getByRole('button', { name: 'Go ahead' }));
    const final = await running;
    const third = core.calls('run_op')[2];
    expect(third.confirmed).toEqual([
      { kind: 'hard_reset', token: 't2' },
      { kind: 'force_push', token: 't3' },
    ]);
    expect(third.clientSeq).toBe((second.clientSeq as number) + 1);
    expect(final.status).toBe('done');
    expect(overlays.dialogs).toHaveLength(0);
    expect(appState.toasts.map((t) => [t.kind, t.message, t.persistent])).toEqual([['info', 'Reset main to aaaaaaaa.', false]]);
  });

  it('ends silently when the user cancels, with that answer’s snapshot applied', async () => {
    const view = openTab({ repoId: 1 });
    render(DialogStack);
    answers.push(
      outcome({ status: 'needs_confirmation', dangers: [{ kind: 'drop_stash', message: 'm', detail: null, token: null }], snapshot: s1(5) }),
    );
    const running = runOperation(1, { op: 'stash_drop', stash: 's', expectWorktree: '/r' });
    await tick();
    await fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Escape' });
    expect((await running).status).toBe('needs_confirmation');
    expect(appState.toasts).toHaveLength(0);
    expect(view.snapshot.seq).toBe(5);
  });

  it('names the repository in the confirmation only when it is not the active tab', async () => {
    openTab({ repoId: 1, name: 'first' });
    openTab({ repoId: 2, name: 'second' });
    render(DialogStack);
    answers.push(
      outcome({
        status: 'needs_confirmation',
        dangers: [{ kind: 'abort', message: 'm', detail: null, token: null }],
        snapshot: snap({ repoId: 1, name: 'first', seq: 2 }),
      }),
    );
    void runOperation(1, { op: 'abort', expectHead: { branch: null, hash: null }, expectWorktree: '/r' });
    await tick();
    expect(screen.getByRole('alertdialog').textContent).toContain('In first');
  });

  it('opens the pull-mode dialog from a failed pull’s hint, with no notification', async () => {
    openTab({ repoId: 1, head: { branch: 'main', hash: 'h' } });
    render(DialogStack);
    answers.push(
      outcome({
        status: 'failed',
        message: 'Your branch and its upstream have diverged.',
        hints: [{ kind: 'choose_pull_mode', branch: 'main' }],
        snapshot: snap({ repoId: 1, seq: 2, head: { branch: 'main', hash: 'h' } }),
      }),
    );
    await runOperation(1, { op: 'pull', branch: 'main', mode: 'default', expectHead: { branch: 'main', hash: 'h' }, expectWorktree: '/repos/repo1' });
    await tick();
    expect(appState.toasts).toHaveLength(0);
    const dialog = screen.getByRole('dialog', { name: 'Pull into main' });
    expect(dialog.textContent).toContain('Your branch and its upstream have diverged.');
    expect(dialog.textContent).toContain('A merge commit joins its upstream into main.');
    await fireEvent.click(screen.getByRole('radio', { name: /Rebase/ }));
    answers.push(outcome({ snapshot: s1(3) }));
    await fireEvent.click(screen.getByRole('button', { name: 'Pull' }));
    await tick();
    expect(core.calls('run_op')[1].request).toEqual({
      op: 'pull',
      branch: 'main',
      mode: 'rebase',
      expectHead: { branch: 'main', hash: 'h' },
      expectWorktree: '/repos/repo1',
    });
  });

  it('turns hints into actions that keep the notification until a later operation', async () => {
    const view = openTab({ repoId: 1 });
    answers.push(
      outcome({ opId: 3, message: 'Committed.', hints: [{ kind: 'push', branch: 'main', remote: 'origin' }, { kind: 'fetch' }], snapshot: s1(2) }),
    );
    await runOperation(1, reset);
    const [toast] = appState.toasts;
    expect(toast.persistent).toBe(true);
    expect(toast.until).toEqual({ repoId: 1, opId: 3 });
    expect(toast.actions?.map((a) => a.label)).toEqual(['Push main to origin/main', 'Fetch']);

    answers.push(outcome({ opId: 4, snapshot: s1(3) }));
    await runOperation(1, reset);
    expect(appState.toasts.map((t) => t.message)).toEqual(['Done.']);
    expect(view.snapshot.seq).toBe(3);
  });

  it('offers "Show log" on a failure only when commands were logged, and reports stopped runs to the log', async () => {
    openTab({ repoId: 1 });
    answers.push(outcome({ status: 'failed', message: 'No.', detail: 'git said no', logFrom: 12, snapshot: s1(2) }));
    await runOperation(1, reset);
    expect(appState.toasts[0]).toMatchObject({ kind: 'error', persistent: true, foldDetail: true, detail: 'git said no' });
    expect(appState.toasts[0].link?.label).toBe('Show log');

    answers.push(outcome({ status: 'failed', message: 'No again.', logFrom: 0, snapshot: s1(3) }));
    await runOperation(1, reset);
    expect(appState.toasts[1].link).toBeUndefined();

    answers.push(outcome({ opId: 9, status: 'stopped', snapshot: s1(4) }));
    await runOperation(1, reset);
    expect(appState.toasts).toHaveLength(2);
    expect(logPanel.stoppedOps.has(9)).toBe(true);
  });

  it('reports a refused request once, unless the caller owns that error', async () => {
    openTab({ repoId: 1 });
    answers.push(new CoreError('busy', 'Another operation runs.'));
    await expect(runOperation(1, reset)).rejects.toThrow('Another operation runs.');
    expect(appState.toasts.map((t) => t.message)).toEqual(['Another operation runs.']);

    const close = vi.fn();
    answers.push(new CoreError('bad_name', 'git refuses that name.'));
    expect(await runNamed(close, () => true, 1, { op: 'create_branch' })).toBe('git refuses that name.');
    expect(close).not.toHaveBeenCalled();
    answers.push(new CoreError('bad_name', 'git refuses that name.'));
    expect(await runNamed(close, () => false, 1, { op: 'create_branch' })).toBeNull();
    expect(close).toHaveBeenCalledTimes(1);
    expect(appState.toasts.map((t) => t.message)).toEqual(['Another operation runs.', 'git refuses that name.']);
  });

  it('labels force pushes and worktree switches by their display names', async () => {
    openTab({ repoId: 1 });
    answers.push(
      outcome({
        status: 'failed',
        hints: [
          { kind: 'force_push', branch: 'main', remote: 'origin', to: 'trunk' },
          { kind: 'make_active', worktree: '/home/ana/wt/feature' },
        ],
        snapshot: s1(2),
      }),
    );
    await runOperation(1, reset);
    expect(appState.toasts[0].actions?.map((a) => [a.label, a.danger ?? false])).toEqual([
      ['Force push main to origin/trunk…', true],
      ['Make ~/wt/feature active', false],
    ]);
  });
});
