import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from './api';
import { appState } from './appState.svelte';
import { CoreError } from './coreError';
import DialogStack from './DialogStack.svelte';
import NameDialog from './NameDialog.svelte';
import { defaultLocalName, defaultRemote, nameProblem, refNameProblem, remoteOf } from './names';
import { overlays } from './overlays.svelte';
import { snap, type FakeCore } from './testing/fakeCore';
import { openTab, outcome, pageCore, resetPage, tick } from './testing/page';

describe('ref-name rules', () => {
  it.each([
    ['', 'A name is needed.'],
    ['-x', 'It can’t start with a hyphen.'],
    ['HEAD', 'HEAD is git’s name for the current commit.'],
    ['@', '“@” alone is git’s name for HEAD.'],
    ['a b', 'It can’t contain spaces.'],
    ['a\tb c', 'It can’t contain control characters.'],
    ['a b\tc', 'It can’t contain spaces.'],
    ['a\u007fb', 'It can’t contain control characters.'],
    ['a~b', 'It can’t contain ~ ^ : ? * [ or \\ characters.'],
    ['a\\b', 'It can’t contain ~ ^ : ? * [ or \\ characters.'],
    ['a..b', 'It can’t contain two dots in a row.'],
    ['a@{b', 'It can’t contain “@{” anywhere.'],
    ['/a', 'It can’t start or end with a slash, or have two in a row.'],
    ['a//b', 'It can’t start or end with a slash, or have two in a row.'],
    ['a/b.', 'It can’t end with a dot.'],
    ['feature/.x', 'No part of it can start with a dot.'],
    ['a.lock/b', 'No part of it can end in “.lock”, git’s own ending.'],
    ['a.lock/.b', 'No part of it can end in “.lock”, git’s own ending.'],
    ['feature/ok-1', null],
    ['@x', null],
  ])('%j gives %j', (name, text) => expect(refNameProblem(name)).toBe(text));

  it('tells an existing branch or tag by its kind', () => {
    expect(nameProblem('main', ['main'])).toBe('A branch named “main” already exists.');
    expect(nameProblem('v1', ['v1'], 'tag')).toBe('A tag named “v1” already exists.');
    expect(nameProblem('new', ['main'])).toBeNull();
  });

  it('proposes local names and remotes', () => {
    expect(defaultLocalName('origin/feature/x', ['origin', 'origin/feature'])).toBe('x');
    expect(defaultLocalName('upstream/x', ['origin'])).toBe('upstream/x');
    expect(remoteOf('origin/', ['origin'])).toBeNull();
    expect(defaultRemote(['upstream', 'fork'])).toBe('');
    expect(defaultRemote(['upstream', 'origin'])).toBe('origin');
    expect(defaultRemote(['fork'])).toBe('fork');
    expect(defaultRemote(['a', 'b'], 'b')).toBe('b');
  });
});

describe('name dialogs', () => {
  let core: FakeCore;
  let answer: (() => unknown) | null;
  beforeEach(() => {
    resetPage();
    core = pageCore();
    answer = null;
    core.on('run_op', () => (answer ? answer() : outcome({ snapshot: snap({ repoId: 1, seq: 9 }) })));
  });
  afterEach(() => {
    cleanup();
    resetPage();
    setTransport(null);
  });

  const hint = () => document.querySelector('.field-hint')!;

  it('checks the name as the user types, with the rules’ own texts', async () => {
    openTab({ repoId: 1 });
    render(NameDialog, {
      kind: 'create_branch', repoId: 1, close: () => {}, hash: 'c'.repeat(40), subject: 'Subject', branches: ['main'], worktree: '/w',
    });
    const field = screen.getByRole('textbox', { name: 'Branch name' });
    const create = screen.getByRole('button', { name: 'Create branch' }) as HTMLButtonElement;
    // Nothing to point at before the user has had a go; once they typed and cleared, or pressed
    // Enter, the empty field says what it needs, without the mark of a mistake.
    expect(hint().textContent?.trim()).toBe('');
    expect(create.disabled).toBe(true);
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(hint().textContent?.trim()).toBe('A name is needed.');
    expect(hint().classList.contains('problem')).toBe(false);

    await fireEvent.input(field, { target: { value: 'feature/.x' } });
    expect(hint().textContent?.trim()).toBe('No part of it can start with a dot.');
    expect(hint().classList.contains('problem')).toBe(true);
    expect(field.getAttribute('aria-invalid')).toBe('true');

    await fireEvent.input(field, { target: { value: 'main' } });
    expect(hint().textContent?.trim()).toBe('A branch named “main” already exists.');

    await fireEvent.input(field, { target: { value: '' } });
    expect(hint().textContent?.trim()).toBe('A name is needed.');
    expect(hint().classList.contains('problem')).toBe(false);

    await fireEvent.input(field, { target: { value: 'topic' } });
    expect(hint().textContent?.trim()).toBe('');
    expect(create.disabled).toBe(false);
    await fireEvent.click(create);
    await tick();
    expect(core.calls('run_op')[0].request).toEqual({
      op: 'create_branch', name: 'topic', at: 'c'.repeat(40), checkout: true, expectWorktree: '/w',
    });
  });

  it('keeps the back end’s refusal under the field for the name it was about', async () => {
    openTab({ repoId: 1 });
    render(DialogStack);
    overlays.openDialog(NameDialog, { kind: 'create_tag', repoId: 1, hash: 'c'.repeat(40), subject: null, worktree: '/w' });
    await tick();
    const field = screen.getByRole('textbox', { name: 'Tag name' });
    answer = () => {
      throw new CoreError('bad_name', 'A tag named “x” already exists.');
    };
    await fireEvent.input(field, { target: { value: 'x' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Create tag' }));
    await tick();
    expect(overlays.dialogs).toHaveLength(1);
    expect(hint().textContent?.trim()).toBe('A tag named “x” already exists.');
    expect(appState.toasts).toHaveLength(0);
    await fireEvent.input(field, { target: { value: 'y' } });
    expect(hint().textContent?.trim()).toBe('');
    await fireEvent.input(field, { target: { value: 'x' } });
    expect(hint().textContent?.trim()).toBe('A tag named “x” already exists.');
    // A lightweight tag without a message, an annotated one with.
    expect(core.calls('run_op')[0].request).toMatchObject({ message: null });
  });

  it('says which running operation a pending request waits for, and locks the field', async () => {
    openTab({ repoId: 1, op: { id: 4, title: 'Fetch origin', startedAtMs: 0, queued: 0 } });
    render(DialogStack);
    overlays.openDialog(NameDialog, { kind: 'create_branch', repoId: 1, hash: 'c'.repeat(40), branches: [], worktree: '/w' });
    await tick();
    let release: (v: unknown) => void = () => {};
    answer = () => new Promise((r) => (release = r));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Branch name' }), { target: { value: 'b' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Create branch' }));
    await tick();
    expect(screen.getByText('Waiting for Fetch origin to finish…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Creating…' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('textbox', { name: 'Branch name' }) as HTMLInputElement).readOnly).toBe(true);
    release(outcome({ snapshot: snap({ repoId: 1, seq: 5 }) }));
    await tick();
    expect(overlays.dialogs).toHaveLength(0);
  });

  it('rename starts with the name selected and waits for a change', async () => {
    openTab({ repoId: 1 });
    render(NameDialog, { kind: 'rename_branch', repoId: 1, close: () => {}, branch: 'topic', branches: ['topic', 'main'], worktree: '/w' });
    expect(hint().textContent?.trim()).toBe('Type its new name.');
    expect((screen.getByRole('button', { name: 'Rename' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.input(screen.getByRole('textbox', { name: 'New name' }), { target: { value: 'main' } });
    expect(hint().textContent?.trim()).toBe('A branch named “main” already exists.');
  });

  it('turns checking out a remote branch whose local name exists into checking that branch out', async () => {
    openTab({ repoId: 1 });
    render(DialogStack);
    overlays.openDialog(NameDialog, {
      kind: 'checkout_remote', repoId: 1, remoteBranch: 'origin/feature/x', remotes: ['origin', 'origin/feature'], branches: ['x'], worktree: '/w',
    });
    await tick();
    expect((screen.getByRole('textbox', { name: 'Local branch name' }) as HTMLInputElement).value).toBe('x');
    expect(hint().textContent?.trim()).toBe('A branch named x exists here: check it out instead, or choose another name.');
    await fireEvent.click(screen.getByRole('button', { name: 'Check out x' }));
    await tick();
    expect(core.calls('run_op')[0].request).toEqual({ op: 'checkout_branch', branch: 'x', fastForward: false, expectWorktree: '/w' });
  });

  it('says what fetching into a local branch does', async () => {
    render(NameDialog, { kind: 'fetch_into_local', repoId: 1, close: () => {}, remoteBranch: 'origin/dev', remotes: ['origin'], branches: ['dev'] });
    expect(hint().textContent?.trim()).toBe('dev exists here: it is fast-forwarded to origin/dev, if it can be.');
    await fireEvent.input(screen.getByRole('textbox', { name: 'Local branch name' }), { target: { value: 'dev2' } });
    expect(hint().textContent?.trim()).toBe('A new branch dev2 is made at origin/dev.');
  });
});
