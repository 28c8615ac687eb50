import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { appState } from './appState.svelte';
import Notifications from './Notifications.svelte';
import { snap } from './testing/fakeCore';
import { openTab, pageCore, resetPage } from './testing/page';

beforeEach(() => {
  resetPage();
  pageCore();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetPage();
  setTransport(null);
});

const flush = () => Promise.resolve().then(() => Promise.resolve());
const messages = () => appState.toasts.map((t) => t.message);

describe('notifications', () => {
  it('close by themselves: info after 4 s, errors and ones with actions after 10 s', async () => {
    render(Notifications);
    appState.notify('info', 'Copied the hash.');
    appState.notify('error', 'Could not copy.');
    appState.addToast({ kind: 'info', message: 'With action', actions: [{ label: 'Do', run: () => {} }] });
    appState.addToast({ kind: 'info', message: 'Stays', persistent: true });
    await flush();
    vi.advanceTimersByTime(3999);
    expect(messages()).toHaveLength(4);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['Could not copy.', 'With action', 'Stays']);
    vi.advanceTimersByTime(6000);
    expect(messages()).toEqual(['Stays']);
    await flush();
    expect(screen.getByRole('status').textContent).toContain('Stays');
  });

  it('pause while the pointer is over the stack and resume with the time left', async () => {
    render(Notifications);
    appState.notify('info', 'Copied the hash.');
    await flush();
    vi.advanceTimersByTime(3000);
    const stack = screen.getByRole('region', { name: 'Notifications' });
    await fireEvent.pointerEnter(stack);
    vi.advanceTimersByTime(5000);
    expect(messages()).toEqual(['Copied the hash.']);
    await fireEvent.pointerLeave(stack);
    vi.advanceTimersByTime(999);
    expect(messages()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(messages()).toHaveLength(0);
  });

  it('pause while focus is inside the stack', async () => {
    render(Notifications);
    appState.notify('info', 'Copied the hash.');
    await flush();
    const dismiss = screen.getByRole('button', { name: 'Dismiss notification' });
    dismiss.focus();
    await fireEvent.focusIn(dismiss);
    vi.advanceTimersByTime(20_000);
    expect(messages()).toHaveLength(1);
    dismiss.blur();
    await fireEvent.focusOut(dismiss, { relatedTarget: document.body });
    vi.advanceTimersByTime(4000);
    expect(messages()).toHaveLength(0);
  });

  it('run actions after closing, except links and actions that keep them open', async () => {
    render(Notifications);
    const run = vi.fn();
    const show = vi.fn();
    appState.addToast({ kind: 'error', message: 'Push failed', persistent: true, link: { label: 'Show log', keepOpen: true, run: show } });
    appState.addToast({ kind: 'info', message: 'Done', actions: [{ label: 'Push', run }] });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Show log' }));
    expect(show).toHaveBeenCalled();
    expect(messages()).toContain('Push failed');
    await fireEvent.click(screen.getByRole('button', { name: 'Push' }));
    expect(run).toHaveBeenCalled();
    expect(messages()).toEqual(['Push failed']);
    expect(screen.getByRole('alert').textContent).toContain('Push failed');
  });

  it('close once a later operation of the repository runs, or once their test fails', async () => {
    const view = openTab({ repoId: 1 });
    render(Notifications);
    appState.addToast({ kind: 'info', message: 'Pushed', persistent: true, until: { repoId: 1, opId: 4 } });
    appState.addToast({ kind: 'info', message: 'Skip?', persistent: true, holds: () => view.snapshot.seq < 3 });
    await flush();
    view.applySnapshot(snap({ repoId: 1, seq: 2, op: { id: 4, title: 'x', startedAtMs: 0, queued: 0 } }));
    await flush();
    expect(messages()).toEqual(['Pushed', 'Skip?']);
    view.applySnapshot(snap({ repoId: 1, seq: 3, op: { id: 5, title: 'y', startedAtMs: 0, queued: 0 } }));
    await flush();
    expect(messages()).toEqual([]);
  });

  it('fold git’s output behind a toggle', async () => {
    render(Notifications);
    appState.addToast({ kind: 'error', message: 'Rejected', detail: 'hint: fetch first', foldDetail: true, persistent: true });
    await flush();
    expect(screen.queryByText('hint: fetch first')).toBeNull();
    const toggle = screen.getByRole('button', { name: 'Git output' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(toggle);
    expect(screen.getByText('hint: fetch first')).toBeTruthy();
  });
});
