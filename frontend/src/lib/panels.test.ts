import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { appState } from './appState.svelte';
import { commandLogStore, logPanel, markStopped } from './commandLog.svelte';
import CommandLogPanel from './CommandLogPanel.svelte';
import CommitDetailsPanel from './CommitDetailsPanel.svelte';
import { RepoView } from './repoView.svelte';
import { FakeCore, makeRow, snap } from './testing/fakeCore';
import type { CommandRecord, CommitDetails } from './wire';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  core.on('perf_mark', () => null);
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

const wait = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 10));
};

describe('commit details panel', () => {
  const hash = 'a'.repeat(40);
  function setup(details: Partial<CommitDetails>) {
    const rows = [makeRow(0, 'uncommitted', { kind: 'uncommitted' }), makeRow(1, hash, { subject: 'First line' })];
    core.on('get_snapshot', () => snap({ repoId: 1, totalRows: 2 }));
    core.on('get_rows', (a) => ({ generation: a.generation, start: a.start, rows }));
    core.on('commit_details', () => ({
      hash, parents: [], author: 'Ana', authorEmail: 'ana@x', authorTime: 0, committer: 'Ana', committerEmail: 'ana@x',
      commitTime: 0, message: 'First line\n\nMore text', files: [], shallowBoundary: false, ...details,
    }));
    const view = new RepoView(1, snap({ repoId: 1, totalRows: 2 }));
    render(CommitDetailsPanel, { view, hostHeight: 800, room: 600 });
    return view;
  }

  it('shows a root commit and its message, and closes for the uncommitted row', async () => {
    const view = setup({});
    view.select(hash, 1);
    await wait();
    expect(screen.getByText('None (root commit)')).toBeTruthy();
    expect(screen.getByText('More text')).toBeTruthy();
    expect(screen.getByText('No files changed')).toBeTruthy();
    view.select('uncommitted', 0);
    await wait();
    expect(screen.queryByLabelText('Commit details')).toBeNull();
  });

  it('shows the body’s invisible characters and keeps its line breaks and tabs', async () => {
    const view = setup({ message: 'First line\n\nSee the \u202egnirts\u202c here\r\n\tindented\u0007 line' });
    view.select(hash, 1);
    await wait();
    const body = document.querySelector('pre.message')!;
    expect(body.textContent).toBe('See the \u2039U+202E\u203agnirts\u2039U+202C\u203a here\n\tindented\u2407 line');
  });

  it('says when the parents are missing from a shallow clone', async () => {
    const view = setup({ shallowBoundary: true });
    view.select(hash, 1);
    await wait();
    expect(screen.getByText('Not available (shallow clone)')).toBeTruthy();
  });

  it('lists a rename by its old name in the tree and in full in the list', async () => {
    const view = setup({
      files: [{ path: 'a/new.c', oldPath: 'a/old.c', status: 'R', additions: 3, deletions: 1 }],
    });
    view.select(hash, 1);
    await wait();
    expect(screen.getByText('1 file changed')).toBeTruthy();
    // Rows are flex boxes: the template's white space between their parts is not drawn.
    const text = (el: HTMLElement) => el.textContent!.replace(/\s+/g, '');
    expect(text(screen.getByRole('tree', { name: 'Changed files' }))).toContain('old.c→new.c');
    await fireEvent.click(screen.getByRole('button', { name: 'List' }));
    await wait();
    expect(text(screen.getByRole('list', { name: 'Changed files' }))).toContain('a/old.c→a/new.c');
    expect(JSON.parse(localStorage.getItem('vyn.details.v1')!).files).toBe('list');
  });
});

describe('command log panel', () => {
  const rec = (id: number, opId: number | null, over: Partial<CommandRecord> = {}): CommandRecord => ({
    id, kind: 'write', cwd: '/home/ana/r', args: ['merge', 'topic'], startedAtMs: 0, durationMs: 5, exitCode: 0,
    stdout: '', stderr: '', repoId: 1, opId, opTitle: opId === null ? null : 'Merge topic', ...over,
  });

  it('groups commands by operation and marks conflicts as a stop, not a failure', async () => {
    core.on('command_log', (a) =>
      a.sinceId === 0
        ? [rec(1, 5), rec(2, null, { args: ['status'] }), rec(3, 5, { exitCode: 1, stdout: 'a\rb\n' })]
        : [],
    );
    markStopped(5);
    appState.homeDir = '/home/ana';
    logPanel.reads = false;
    render(CommandLogPanel, { repoId: 101, hostHeight: 800, room: 600, onClose: vi.fn(), detailsHidden: false });
    await wait();
    expect(screen.getByText('Operations')).toBeTruthy();
    expect(screen.getByText('Merge topic')).toBeTruthy();
    expect(screen.getByText('2 commands')).toBeTruthy();
    expect(screen.getByText('stopped on conflicts')).toBeTruthy();
    const exit = screen.getByText('exit 1');
    expect(exit.classList.contains('bad')).toBe(false);

    await fireEvent.click(exit.closest('[role="button"]')!);
    await wait();
    expect(screen.getByText('in ~/r')).toBeTruthy();
    expect(screen.getByText('b')).toBeTruthy();
  });

  it('draws control pictures as marks and the copy button as an icon, with no glyph the fonts lack', async () => {
    core.on('command_log', (a) =>
      a.sinceId === 0 ? [rec(1, 5, { args: ['log', '--format=%H\t%s'], stdout: 'x\u001b[1my\n' })] : [],
    );
    logPanel.reads = false;
    render(CommandLogPanel, { repoId: 103, hostHeight: 800, room: 600, onClose: vi.fn(), detailsHidden: false });
    await wait();
    const line = document.querySelector('.line')!;
    expect(line.textContent).toBe("git log '--format=%HHT%s'");
    expect(line.querySelector('abbr')?.getAttribute('title')).toBe('U+0009');
    const copy = screen.getAllByRole('button', { name: 'Copy the command line' })[0];
    expect(copy.textContent).toBe('');
    expect(copy.querySelector('svg')).toBeTruthy();
    await fireEvent.click(line.closest('[role="button"]')!);
    await wait();
    expect(document.querySelector('.output pre')!.textContent).toBe('xESC[1my');
    // No character of the control-picture block, nor the old copy glyph, is left to draw.
    expect(document.querySelector('.log')!.textContent).not.toMatch(/[\u2400-\u2421\u29c9]/);
  });

  it('refetches from the start and shows all commands when background reads are turned on', async () => {
    core.on('command_log', () => []);
    logPanel.reads = false;
    render(CommandLogPanel, { repoId: 102, hostHeight: 800, room: 600, onClose: vi.fn(), detailsHidden: true });
    await wait();
    expect(screen.getByText(/No operations yet/)).toBeTruthy();
    expect(screen.getByText('Details hidden: make the window taller, or close the log')).toBeTruthy();
    await fireEvent.click(screen.getByRole('checkbox'));
    await wait();
    expect(screen.getByText('All commands')).toBeTruthy();
    expect(core.calls('command_log').at(-1)).toEqual({ sinceId: 0, repoId: 102, writesOnly: false });
    expect(commandLogStore.writesOnly).toBe(false);
  });
});
