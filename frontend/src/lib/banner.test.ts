import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { appState } from './appState.svelte';
import { bannerFacts, bannerSubject, bannerTitle, stateLine } from './banner';
import DialogStack from './DialogStack.svelte';
import { editFile } from './editor';
import InProgressBanner from './InProgressBanner.svelte';
import { overlays } from './overlays.svelte';
import { snap, type FakeCore } from './testing/fakeCore';
import { openTab, outcome, pageCore, resetPage, tick } from './testing/page';
import type { InProgress, Snapshot } from './wire';

let core: FakeCore;
let clock = 1000;
beforeEach(() => {
  resetPage();
  core = pageCore();
  core.on('run_op', () => outcome({ snapshot: snap({ repoId: 1, seq: 0 }) }));
  clock = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  resetPage();
  setTransport(null);
});

const ip = (over: Partial<InProgress>): InProgress => ({
  kind: 'merge', files: [], fileCount: 0, step: null, total: null, subject: null, incoming: null, rebasing: null, commit: null, empty: false, ...over,
});
const state = (inProgress: InProgress | null, over: Partial<Snapshot> = {}) =>
  snap({ repoId: 1, head: { branch: 'main', hash: 'h' }, inProgress, ...over });

describe('what the banner says', () => {
  it.each([
    [ip({ kind: 'rebase', rebasing: 'topic', incoming: 'main', step: 2, total: 5 }), 'Rebasing topic onto main, step 2 of 5'],
    [ip({ kind: 'rebase' }), 'Rebasing'],
    [ip({ kind: 'merge', incoming: 'feature' }), 'Merging feature into main'],
    [ip({ kind: 'cherry-pick', incoming: 'abc' }), 'Cherry-picking abc onto main'],
    [ip({ kind: 'revert' }), 'Reverting on main'],
  ])('titles %j', (p, title) => expect(bannerTitle(state(p))).toBe(title));

  it('hides git’s own merge message only when it is exactly that', () => {
    const s = (subject: string) => state(ip({ incoming: 'feature', subject }));
    expect(bannerSubject(s("Merge branch 'feature' into main"))).toBeNull();
    expect(bannerSubject(s("Merge branch 'feature' into my main"))).toBe("Merge branch 'feature' into my main");
  });

  it.each([
    [state(null, { status: { changed: 0, untracked: 0, conflicted: 2, conflictedPaths: ['a', 'b'] } }), 'Left by applying a stash or an earlier step. Resolve them in your editor. The banner goes once git sees no conflict: stage the files (git add), or reset to the current commit (mixed).'],
    [state(ip({ kind: 'cherry-pick', empty: true, commit: 'c' })), 'This commit has no changes left (they are already here): skip it, or abort the cherry-pick.'],
    [state(ip({})), 'Nothing is conflicted: ready to continue.'],
    [state(ip({ files: [{ path: 'a', state: 'resolved' }], fileCount: 1 })), 'All conflicts are resolved: continue stages the files and goes on.'],
    [state(ip({ files: [{ path: 'a', state: 'markers' }], fileCount: 1 })), '1 file has conflicts. Resolve it in your editor, then continue.'],
    [state(ip({ files: [{ path: 'a', state: 'resolved' }, { path: 'b', state: 'undecided' }], fileCount: 3 })), '1 of 3 files resolved. Resolve the rest in your editor, then continue.'],
  ])('state line %#', (s, line) => expect(stateLine(s, bannerFacts(s)!)).toBe(line));
});

describe('the banner', () => {
  it('does nothing on Continue while a file has markers; Continue anyway asks as a danger, listing it', async () => {
    const view = openTab({ repoId: 1, head: { branch: 'main', hash: 'h' } });
    view.applySnapshot(state(ip({ incoming: 'feature', files: [{ path: 'a.txt', state: 'markers' }, { path: 'b.bin', state: 'undecided' }], fileCount: 3 }), { seq: 2 }));
    render(InProgressBanner, { view, compact: false });
    render(DialogStack);
    const cont = screen.getByRole('button', { name: 'Continue…' });
    expect(cont.getAttribute('aria-disabled')).toBe('true');
    expect(cont.getAttribute('title')).toBe('3 files not resolved yet.');
    await fireEvent.click(cont);
    expect(overlays.dialogs).toHaveLength(0);
    expect(screen.getByText('and 1 file more')).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Continue anyway…' }));
    await tick();
    const dialog = screen.getByRole('alertdialog', { name: 'Continue the merge anyway?' });
    expect(dialog.textContent).toContain('Every conflicted file is staged as it is now, then the merge is committed.');
    expect(dialog.textContent).toContain('This file still contains conflict markers, which are committed with it:');
    expect(dialog.textContent).toContain('a.txt');
    expect(dialog.textContent).toContain('This file has no conflict markers to go by');
    expect(dialog.textContent).toContain('And 1 more file that was not checked.');
    clock += 401;
    await fireEvent.click(screen.getByRole('button', { name: 'Continue anyway' }));
    await tick();
    expect(core.calls('run_op')[0].request).toEqual({
      op: 'continue', evenWithMarkers: true, expectHead: { branch: 'main', hash: 'h' }, expectWorktree: '/repos/repo1',
    });
  });

  it('continues a ready operation through the plain dialog', async () => {
    const view = openTab({ repoId: 1 });
    view.applySnapshot(state(ip({ kind: 'rebase', files: [{ path: 'a', state: 'resolved' }, { path: 'b', state: 'resolved' }], fileCount: 2 }), { seq: 2 }));
    render(InProgressBanner, { view, compact: false });
    render(DialogStack);
    expect(screen.queryByRole('button', { name: 'Continue anyway…' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Continue…' }));
    await tick();
    const dialog = screen.getByRole('dialog', { name: 'Continue the rebase' });
    expect(dialog.textContent).toContain('These files are staged as they are now, then the rebase goes on with the next commit:');
    await fireEvent.click(screen.getByRole('button', { name: 'Stage and continue' }));
    await tick();
    expect(core.calls('run_op')[0].request).toMatchObject({ op: 'continue', evenWithMarkers: false });
  });

  it('says what continuing a merge with nothing to stage will do, before it is done', async () => {
    const view = openTab({ repoId: 1 });
    view.applySnapshot(state(ip({ kind: 'merge', incoming: 'feature' }), { seq: 2 }));
    render(InProgressBanner, { view, compact: false });
    render(DialogStack);
    await fireEvent.click(screen.getByRole('button', { name: 'Continue…' }));
    await tick();
    const dialog = screen.getByRole('dialog', { name: 'Continue the merge' });
    expect(dialog.querySelector('.body')!.textContent!.trim()).toBe('Nothing needs staging: when you continue, the merge is committed.');
    expect(core.calls('run_op')).toEqual([]);
  });

  it('offers only skipping and aborting at an empty stop, and only the editor for leftover conflicts', async () => {
    const view = openTab({ repoId: 1 });
    view.applySnapshot(state(ip({ kind: 'cherry-pick', empty: true, commit: 'c1' }), { seq: 2 }));
    const { unmount } = render(InProgressBanner, { view, compact: false });
    expect(screen.queryByRole('button', { name: 'Continue…' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Skip this commit' }));
    await tick();
    expect(core.calls('run_op')[0].request).toMatchObject({ op: 'skip', commit: 'c1' });
    unmount();

    view.applySnapshot(state(null, { seq: 3, status: { changed: 0, untracked: 0, conflicted: 1, conflictedPaths: ['x'] } }));
    render(InProgressBanner, { view, compact: false });
    expect(screen.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Open in editor', 'x']);
    // The title is announced as well as shown.
    expect(screen.getAllByText('1 file has conflicts')).toHaveLength(2);
    expect(screen.getByRole('status').textContent).toBe('1 file has conflicts');
  });

  it('shows the same editor notice once', async () => {
    core.on('open_in_editor', () => 'Opened with $EDITOR.');
    await editFile(1, null);
    await editFile(1, 'a.txt');
    expect(core.calls('open_in_editor')).toEqual([{ repoId: 1 }, { repoId: 1, path: 'a.txt' }]);
    expect(appState.toasts.map((t) => t.message)).toEqual(['Opened with $EDITOR.']);
  });
});
