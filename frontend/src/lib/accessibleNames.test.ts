// What assistive technology announces for the page's composite controls: a control holding
// another control is named by its own label alone, and no button holds another button.

import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { logPanel } from './commandLog.svelte';
import CommandLogPanel from './CommandLogPanel.svelte';
import HistoryGrid from './HistoryGrid.svelte';
import { RepoView } from './repoView.svelte';
import { snap, type FakeCore } from './testing/fakeCore';
import { openTab, pageCore, resetPage, tick } from './testing/page';
import TitleBar from './TitleBar.svelte';
import type { CommandRecord } from './wire';

let core: FakeCore;
beforeEach(() => {
  resetPage();
  localStorage.clear();
  core = pageCore();
});
afterEach(() => {
  cleanup();
  resetPage();
  setTransport(null);
});

describe('accessible names', () => {
  it('names a tab by its repository alone, the close button inside it apart', () => {
    openTab({ repoId: 1, name: 'synth-100000' });
    openTab({ repoId: 2, name: 'other' }, false);
    render(TitleBar);
    expect(screen.getByRole('tab', { name: 'synth-100000', selected: true })).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'other', selected: false })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Close synth-100000' })).toBeTruthy();
  });

  it('names the grid’s column headers by their labels, not by their splitters', async () => {
    const view = new RepoView(1, snap({ repoId: 1, totalRows: 0 }));
    render(HistoryGrid, { view });
    await tick();
    // Every header carries its name as a label: not every accessibility bridge takes it from the
    // text, as chromium does.
    const headers = screen.getAllByRole('columnheader').map((h) => h.getAttribute('aria-label'));
    expect(headers).toEqual(['Graph', 'Description', 'Date', 'Author', 'Commit']);
    for (const name of ['Graph', 'Date', 'Author', 'Commit']) {
      expect(screen.getByRole('separator', { name: `Resize ${name} column` })).toBeTruthy();
    }
  });

  it('keeps the command log’s copy button out of the row button', async () => {
    const record: CommandRecord = {
      id: 1, kind: 'write', cwd: '/r', args: ['merge', 'topic'], startedAtMs: 0, durationMs: 5, exitCode: 0,
      stdout: 'merged\n', stderr: '', repoId: 1, opId: null, opTitle: null,
    };
    core.on('command_log', (a) => (a.sinceId === 0 ? [record] : []));
    logPanel.reads = false;
    render(CommandLogPanel, { repoId: 104, hostHeight: 800, room: 600, onClose: vi.fn(), detailsHidden: false });
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Copy the command line' })).toBeTruthy());
    const rows = [...document.querySelectorAll('[data-log-panel] [role="button"]')];
    expect(rows.length).toBeGreaterThan(0);
    for (const row of rows) expect(row.querySelector('button, [role="button"]')).toBeNull();
  });
});
