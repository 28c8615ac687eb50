import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { checkoutBranch } from './branchActions';
import { CoreError } from './coreError';
import DeleteTagDialog from './DeleteTagDialog.svelte';
import DialogStack from './DialogStack.svelte';
import MergeDialog from './MergeDialog.svelte';
import { overlays } from './overlays.svelte';
import PickDialog from './PickDialog.svelte';
import PushDialog from './PushDialog.svelte';
import ResetDialog from './ResetDialog.svelte';
import StashDialog from './StashDialog.svelte';
import { makeRow, snap, type FakeCore } from './testing/fakeCore';
import { openTab, outcome, pageCore, resetPage, tick } from './testing/page';
import type { RefLabel } from './wire';

let core: FakeCore;
let answer: () => unknown;
let clock = 1000;
beforeEach(() => {
  resetPage();
  core = pageCore();
  answer = () => outcome({ snapshot: snap({ repoId: 1, seq: 9 }) });
  core.on('run_op', () => answer());
  clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  resetPage();
  setTransport(null);
});

const head = { branch: 'main', hash: 'h'.repeat(40) };
const sent = () => core.calls('run_op').map((a) => a.request);
const label = (over: Partial<RefLabel>): RefLabel => ({
  kind: 'branch', name: 'topic', remotes: [], current: false, worktreePath: null, upstream: null, ahead: 0, behind: 0, ...over,
});

describe('checking out a local branch', () => {
  it('asks whether to fast-forward a branch that only lacks its upstream’s commits', async () => {
    openTab({ repoId: 1 });
    render(DialogStack);
    checkoutBranch(1, 'topic', '/w', label({ upstream: 'origin/topic', behind: 3 }));
    await tick();
    const dialog = screen.getByRole('dialog', { name: 'Fast-forward 3 commits first?' });
    expect(dialog.textContent).toContain('topic is 3 commits behind origin/topic.');
    await fireEvent.click(screen.getByRole('button', { name: 'No' }));
    await tick();
    expect(overlays.dialogs).toHaveLength(0);
    expect(sent()).toEqual([{ op: 'checkout_branch', branch: 'topic', fastForward: false, expectWorktree: '/w' }]);
  });

  it.each([
    ['also ahead', label({ upstream: 'origin/topic', behind: 3, ahead: 1 })],
    ['without an upstream', label({})],
  ])('checks a branch %s out at once', async (_, l) => {
    openTab({ repoId: 1 });
    checkoutBranch(1, 'topic', '/w', l);
    await tick();
    expect(overlays.dialogs).toHaveLength(0);
    expect(sent()).toEqual([{ op: 'checkout_branch', branch: 'topic', fastForward: false, expectWorktree: '/w' }]);
  });
});

describe('push', () => {
  const close = () => {};
  it('waits for a remote to be chosen when none is the obvious one', async () => {
    render(PushDialog, { repoId: 1, branch: 'topic', upstream: null, remotes: ['upstream', 'fork'], close });
    expect(screen.getByText('Choose the remote.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Push' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.change(screen.getByRole('combobox', { name: 'Remote' }), { target: { value: 'fork' } });
    expect(screen.getByText('fork/topic becomes its upstream: it has none yet.')).toBeTruthy();
  });

  it('offers the upstream of another name as a target, and a force push as a danger', async () => {
    render(PushDialog, { repoId: 1, branch: 'topic', upstream: 'origin/feature/topic', remotes: ['origin', 'fork'], close });
    expect((screen.getByRole('combobox', { name: 'Remote' }) as HTMLSelectElement).value).toBe('origin');
    await fireEvent.click(screen.getByRole('radio', { name: 'origin/feature/topic', description: 'Its upstream, which has another name.' }));
    await fireEvent.click(screen.getByRole('checkbox', { name: /Force push \(with lease\)/ }));
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    const force = screen.getByRole('button', { name: 'Force push' });
    await fireEvent.click(force);
    expect(sent()).toEqual([]);
    clock += 401;
    await fireEvent.click(force);
    await tick();
    expect(sent()).toEqual([{ op: 'push', branch: 'topic', remote: 'origin', to: 'feature/topic', force: true }]);
  });

  it('replaces the choice of targets by one box on another remote, sending no other name', async () => {
    render(PushDialog, { repoId: 1, branch: 'topic', upstream: 'origin/feature/topic', remotes: ['origin', 'fork'], close });
    await fireEvent.change(screen.getByRole('combobox', { name: 'Remote' }), { target: { value: 'fork' } });
    expect(screen.queryByRole('radio')).toBeNull();
    expect(screen.getByText('fork/topic')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Push' }));
    await tick();
    expect(sent()[0]).toMatchObject({ remote: 'fork', to: null, force: false });
  });
});

describe('tags and stashes', () => {
  it('deletes a tag on the only remote without asking which', async () => {
    render(DeleteTagDialog, { repoId: 1, name: 'v1', remotes: ['origin'], close: () => {} });
    expect(screen.queryByRole('combobox')).toBeNull();
    await fireEvent.click(screen.getByRole('checkbox', { name: /Also delete it on origin/ }));
    clock += 401;
    await fireEvent.click(screen.getByRole('button', { name: 'Delete tag' }));
    await tick();
    expect(sent()).toEqual([{ op: 'delete_tag', name: 'v1', remote: 'origin' }]);
  });

  it('names the remote option by its title alone: a press on its note ticks nothing', async () => {
    render(DeleteTagDialog, { repoId: 1, name: 'v1', remotes: ['origin'], close: () => {} });
    const also = screen.getByRole('checkbox', { name: 'Also delete it on origin', description: 'Others then no longer get it when they fetch.' });
    await fireEvent.click(screen.getByText('Others then no longer get it when they fetch.'));
    expect((also as HTMLInputElement).checked).toBe(false);
    await fireEvent.click(screen.getByText('Also delete it on origin'));
    expect((also as HTMLInputElement).checked).toBe(true);
  });

  it('sends a blank stash message as none', async () => {
    render(StashDialog, { repoId: 1, untracked: 2, worktree: '/w', close: () => {} });
    expect(screen.getByText(/2 new files git does not track yet; without this, they stay where they are\./)).toBeTruthy();
    await fireEvent.input(screen.getByRole('textbox', { name: /Message/ }), { target: { value: '   ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Stash' }));
    await tick();
    expect(sent()).toEqual([{ op: 'stash_save', message: null, includeUntracked: false, expectWorktree: '/w' }]);
  });
});

describe('history dialogs', () => {
  it('takes the remembered merge preference unless the user already chose, and stores a changed one', async () => {
    let release: (v: unknown) => void = () => {};
    core.on('get_repo_prefs', () => new Promise((r) => (release = r)));
    core.on('set_repo_prefs', () => ({ mergeNoFf: true, activeWorktree: null }));
    render(MergeDialog, { props: { repoId: 1, target: { kind: 'branch', name: 'topic' }, into: 'main', head, worktree: '/w', close: () => {} } });
    const noFf = screen.getByRole('checkbox', { name: /Create a merge commit/ }) as HTMLInputElement;
    release({ mergeNoFf: false, activeWorktree: null });
    await tick();
    expect(noFf.checked).toBe(false);
    await fireEvent.click(noFf);
    await fireEvent.click(screen.getByRole('button', { name: 'Merge' }));
    await tick();
    expect(sent()[0]).toMatchObject({ op: 'merge', noFf: true, squash: false, noCommit: false, expectHead: head });
    expect(core.calls('set_repo_prefs')).toEqual([{ repoId: 1, patch: { mergeNoFf: true } }]);
  });

  it('squashing sends no merge commit and a refused request stores nothing', async () => {
    core.on('get_repo_prefs', () => ({ mergeNoFf: true, activeWorktree: null }));
    core.on('set_repo_prefs', () => ({ mergeNoFf: false, activeWorktree: null }));
    answer = () => {
      throw new CoreError('bad_request', 'Bad arguments for run_op');
    };
    render(MergeDialog, { props: { repoId: 1, target: { kind: 'remote', name: 'origin/x' }, into: 'main', head, worktree: '/w', close: () => {} } });
    await tick();
    await fireEvent.click(screen.getByRole('checkbox', { name: /Squash the commits/ }));
    const noFf = screen.getByRole('checkbox', { name: /Create a merge commit/ }) as HTMLInputElement;
    expect(noFf.disabled).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Merge' }));
    await tick();
    expect(sent()[0]).toMatchObject({ noFf: false, squash: true });
    expect(core.calls('set_repo_prefs')).toEqual([]);
  });

  it('reset from the hard item starts as a danger, and mixed turns it back', async () => {
    render(ResetDialog, { repoId: 1, hash: 'a'.repeat(40), subject: 's', head, worktree: '/w', mode: 'hard', close: () => {} });
    expect(screen.getByRole('alertdialog', { name: 'Reset main to aaaaaaaa' })).toBeTruthy();
    expect((screen.getByRole('radio', { name: 'Hard' }) as HTMLInputElement).checked).toBe(true);
    // The keyboard starts on Cancel all the same, where a stray Enter cancels.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    await fireEvent.click(screen.getByRole('radio', { name: 'Mixed' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    await tick();
    expect(sent()[0]).toMatchObject({ op: 'reset', mode: 'mixed' });
  });

  it('cherry-picks a merge relative to the chosen parent, with subjects from the rows or the details', async () => {
    const view = openTab({ repoId: 1, head: { branch: null, hash: 'x' } });
    view.cache.reset(1, 1);
    core.on('get_rows', () => ({ generation: 1, start: 0, rows: [makeRow(0, 'p1'.padEnd(40, '0'), { subject: 'From rows' })] }));
    await view.cache.ensure(0, 0);
    core.on('commit_details', () => ({ message: 'From details\n\nbody' }));
    render(PickDialog, {
      kind: 'cherry_pick', repoId: 1, hash: 'c'.repeat(40), subject: 's', parents: ['p1'.padEnd(40, '0'), 'p2'.padEnd(40, '0')],
      head: { branch: null, hash: 'x' }, worktree: '/w', close: () => {},
    });
    await tick();
    expect(screen.getByRole('dialog', { name: 'Cherry-pick cccccccc onto HEAD' })).toBeTruthy();
    expect(screen.getByText('From rows')).toBeTruthy();
    expect(screen.getByText('From details')).toBeTruthy();
    await fireEvent.click(screen.getByRole('radio', { description: 'Parent 2: the branch merged in' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Cherry-pick' }));
    await tick();
    expect(sent()[0]).toMatchObject({ op: 'cherry_pick', mainline: 2, noCommit: false });
  });

  it('reverts a commit with one parent without asking for a parent', async () => {
    render(PickDialog, {
      kind: 'revert', repoId: 1, hash: 'c'.repeat(40), subject: 's', parents: ['p'], head: { branch: null, hash: 'x' }, worktree: '/w', close: () => {},
    });
    expect(screen.getByText(/A new commit on the detached HEAD undoes the changes of/)).toBeTruthy();
    expect(screen.queryByRole('radio')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Revert' }));
    await tick();
    expect(sent()[0]).toMatchObject({ op: 'revert', mainline: null });
  });
});
