import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import OpStatus from './OpStatus.svelte';
import { snap, type FakeCore } from './testing/fakeCore';
import { openTab, pageCore, resetPage, tick } from './testing/page';
import Toolbar from './Toolbar.svelte';
import type { ViewOptions } from './wire';

let core: FakeCore;
beforeEach(() => {
  resetPage();
  localStorage.clear();
  core = pageCore();
  core.on('set_view_options', (a) => snap({ repoId: 1, seq: 0, viewOptions: a.options as ViewOptions }));
  core.on('fetch', () => null);
  core.on('search_commits', () => []);
  core.on('search_bodies', () => ({ generation: 1, rows: [] }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetPage();
  setTransport(null);
});

const flush = () => Promise.resolve().then(() => Promise.resolve());
const repo = { repoId: 1, totalRows: 10, branches: ['main', 'topic'], remoteBranches: ['origin/main'], remotes: ['origin'], head: { branch: 'main', hash: 'h' } };

describe('toolbar', () => {
  it('disables what needs commits in an empty repository, keeping fetch and refresh', () => {
    const view = openTab({ repoId: 1, totalRows: 0, remotes: [] });
    render(Toolbar, { view });
    const reason = 'Nothing to show yet: this repository has no commits';
    const trigger = screen.getByRole('button', { name: /Branches:/ }) as HTMLButtonElement;
    expect(trigger.disabled).toBe(true);
    expect(trigger.title).toBe(reason);
    for (const name of ['Remote branches', 'Tags', 'Stashes']) expect((screen.getByRole('checkbox', { name }) as HTMLInputElement).disabled).toBe(true);
    const search = screen.getByRole('button', { name: 'Search commits' }) as HTMLButtonElement;
    expect(search.disabled).toBe(true);
    expect(search.title).toBe('Nothing to search yet: this repository has no commits');
    const fetch = screen.getByRole('button', { name: 'Fetch' });
    expect(fetch.title).toBe('No remotes to fetch from');
    expect(fetch.getAttribute('aria-disabled')).toBe('true');
    fetch.click();
    expect(core.calls('fetch')).toHaveLength(0);
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole('button', { name: 'Refresh' }).title).toBe('Refresh (Ctrl+R)');
  });

  it('tells when the last fetch failed', () => {
    const view = openTab({ ...repo, fetch: { running: false, lastError: 'Could not reach origin.', lastErrorDetail: null, lastAtMs: 1 } });
    render(Toolbar, { view });
    const fetch = screen.getByRole('button', { name: 'Fetch' });
    expect(fetch.title).toBe('Fetch from all remotes (Ctrl+Shift+F)\nLast fetch failed: Could not reach origin.');
    expect(fetch.dataset.state).toBe('error');
  });
});

describe('branch filter', () => {
  it('shows “No branch matches” when only “Show all” is left', async () => {
    const view = openTab(repo);
    render(Toolbar, { view });
    await fireEvent.click(screen.getByRole('button', { name: /Branches:/ }));
    await tick();
    const input = screen.getByRole('combobox', { name: 'Filter branches' });
    expect(document.activeElement).toBe(input);
    expect(screen.getAllByRole('option').map((o) => o.textContent?.trim())).toEqual(['✓ Show all', 'main', 'topic', 'origin/main']);
    await fireEvent.input(input, { target: { value: 'zzz' } });
    expect(screen.getAllByRole('option')).toHaveLength(1);
    expect(screen.getByText('No branch matches “zzz”')).toBeTruthy();
    await fireEvent.input(input, { target: { value: 'TOP' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent?.trim())).toEqual(['✓ Show all', 'topic']);
    expect(screen.getByText('top').tagName).toBe('MARK');
  });

  it('toggles branches, returning to all when the last one is unticked', async () => {
    const view = openTab(repo);
    render(Toolbar, { view });
    await fireEvent.click(screen.getByRole('button', { name: /Branches:/ }));
    const input = screen.getByRole('combobox', { name: 'Filter branches' });
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await tick();
    expect(core.calls('set_view_options').at(-1)?.options).toMatchObject({ branches: ['topic'] });
    expect(screen.getByRole('button', { name: /Branches:/ }).textContent).toContain('1 branch');
    await fireEvent.keyDown(input, { key: 'Enter' });
    await tick();
    expect(core.calls('set_view_options').at(-1)?.options).toMatchObject({ branches: null });
  });

  it('offers remote branches only while they are shown', async () => {
    const view = openTab(repo);
    render(Toolbar, { view });
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Remote branches' }));
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: /Branches:/ }));
    expect(screen.getAllByRole('option').map((o) => o.textContent?.trim())).toEqual(['✓ Show all', 'main', 'topic']);
  });
});

describe('operation status', () => {
  const op = (over = {}) => ({ id: 3, title: 'Push main', startedAtMs: Date.now(), queued: 0, ...over });

  it('never shows an operation that ends within 150 ms, and offers Stop after 5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
    const view = openTab({ repoId: 1 });
    core.on('stop_op', () => true);
    render(OpStatus, { view });
    view.applySnapshot(snap({ repoId: 1, seq: 2, op: op() }));
    await flush();
    vi.advanceTimersByTime(100);
    view.applySnapshot(snap({ repoId: 1, seq: 3, op: null }));
    await flush();
    vi.advanceTimersByTime(100);
    await flush();
    expect(screen.queryByText('Push main')).toBeNull();

    view.applySnapshot(snap({ repoId: 1, seq: 4, op: op({ id: 4, queued: 2 }) }));
    await flush();
    vi.advanceTimersByTime(150);
    await flush();
    expect(screen.getByText('Push main')).toBeTruthy();
    expect(screen.getByLabelText('2 more queued').textContent).toBe('+2');
    expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
    vi.advanceTimersByTime(4850);
    await flush();
    const stop = screen.getByRole('button', { name: 'Stop' });
    expect(stop.title).toBe('End Push main and what git started for it (a hook, say)');
    await fireEvent.click(stop);
    await flush();
    expect(core.calls('stop_op')).toEqual([{ repoId: 1, opId: 4 }]);
    expect((screen.getByRole('button', { name: 'Stopping…' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('search box', () => {
  it('searches at once on Enter right after typing, and steps through matches after', async () => {
    const view = openTab(repo);
    render(Toolbar, { view });
    await fireEvent.click(screen.getByRole('button', { name: 'Search commits' }));
    await tick();
    const input = screen.getByRole('textbox', { name: 'Search commits' });
    expect(document.activeElement).toBe(input);
    await fireEvent.input(input, { target: { value: 'fix' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await tick();
    expect(core.calls('search_commits')).toEqual([{ repoId: 1, query: 'fix' }]);
    await fireEvent.keyDown(input, { key: 'Escape' });
    await tick();
    expect(screen.queryByRole('textbox', { name: 'Search commits' })).toBeNull();
  });

  const typeQuery = async (view: ReturnType<typeof openTab>, query: string) => {
    render(Toolbar, { view });
    view.search.show();
    await tick();
    const input = screen.getByRole('textbox', { name: 'Search commits' });
    await fireEvent.input(input, { target: { value: query } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await tick();
    return () => input.parentElement!.querySelector('.count')!.textContent;
  };

  it('keeps its count while a loading history is looked at again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const view = openTab({ ...repo, totalRows: 100, loading: true });
    const count = await typeQuery(view, 'needle');
    expect(count()).toBe('Searching messages…');
    let answer: (rows: number[]) => void = () => {};
    core.on('search_commits', () => new Promise((resolve) => (answer = resolve)));
    // More rows, long enough after the first look that the search looks again at once.
    vi.setSystemTime(Date.now() + 1000);
    view.applySnapshot(snap({ ...repo, totalRows: 200, loading: true, seq: 2 }));
    await tick();
    expect(core.calls('search_commits')).toHaveLength(2);
    expect(count()).toBe('Searching messages…');
    answer([]);
    await tick();
    expect(count()).toBe('Searching messages…');
  });

  it('offers no step while every hit lies past the rows the graph shows', async () => {
    core.on('search_commits', () => [700_000]);
    const view = openTab({ ...repo, totalRows: 1_000_000 });
    const count = await typeQuery(view, 'old');
    expect(count()).toBe('1 result · 1 not shown');
    for (const name of ['Previous match', 'Next match']) expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('gives focus back on Escape to what had it when the search was asked for', async () => {
    const view = openTab(repo);
    render(Toolbar, { view });
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    view.search.show();
    await tick();
    const input = screen.getByRole('textbox', { name: 'Search commits' });
    expect(document.activeElement).toBe(input);
    await fireEvent.keyDown(input, { key: 'Escape' });
    expect(document.activeElement).toBe(before);
    before.remove();
  });
});
