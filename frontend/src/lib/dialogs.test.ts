import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import DangerDialog from './DangerDialog.svelte';
import DialogStack from './DialogStack.svelte';
import { overlays } from './overlays.svelte';
import FrameHarness from './testing/FrameHarness.svelte';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('dialog frame', () => {
  it('ignores Enter on a danger dialog’s confirm button within 400 ms and confirms later', async () => {
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'Date'] });
    const onSubmit = vi.fn();
    render(FrameHarness, { onSubmit, onCancel: vi.fn(), danger: true });
    const go = screen.getByRole('button', { name: 'Go' });
    await fireEvent.keyDown(go, { key: 'Enter' });
    expect(onSubmit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(401);
    await fireEvent.keyDown(go, { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledTimes(1);
    // A once dialog submits at most once.
    await fireEvent.keyDown(go, { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  // Where Enter lands: a danger dialog confirms from its own button alone; any other dialog
  // submits from its fields and from itself too.
  const dialogItself = (d: HTMLElement) => d;
  const control = (role: string, name: string) => () => screen.getByRole(role, { name });
  it.each<[string, string, (dialog: HTMLElement) => HTMLElement, 'submits' | 'does nothing']>([
    ['danger', 'the dialog itself', dialogItself, 'does nothing'],
    ['danger', 'a checkbox', control('checkbox', 'Also'), 'does nothing'],
    ['danger', 'a radio button', control('radio', 'Mode'), 'does nothing'],
    ['danger', 'a text field', control('textbox', 'Name'), 'does nothing'],
    ['danger', 'a drop-down list', control('combobox', 'Remote'), 'does nothing'],
    ['danger', 'the confirm button', control('button', 'Go'), 'submits'],
    ['ordinary', 'the dialog itself', dialogItself, 'submits'],
    ['ordinary', 'a checkbox', control('checkbox', 'Also'), 'submits'],
    ['ordinary', 'a radio button', control('radio', 'Mode'), 'submits'],
    ['ordinary', 'a text field', control('textbox', 'Name'), 'submits'],
  ])('in a %s dialog, Enter on %s %s', async (kind, _, where, outcome) => {
    const danger = kind === 'danger';
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'Date'] });
    const onSubmit = vi.fn();
    render(FrameHarness, { onSubmit, onCancel: vi.fn(), danger, fields: ['checkbox', 'radio', 'text', 'select'] });
    vi.advanceTimersByTime(1000);
    const target = where(screen.getByRole(danger ? 'alertdialog' : 'dialog'));
    target.focus();
    await fireEvent.keyDown(target, { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledTimes(outcome === 'submits' ? 1 : 0);
  });

  it('gives a danger dialog’s first focus to Cancel, and Enter there cancels', async () => {
    const onSubmit = vi.fn();
    const onCancel = vi.fn();
    render(FrameHarness, { onSubmit, onCancel, danger: true });
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    expect(document.activeElement).toBe(cancel);
    await fireEvent.keyDown(cancel, { key: 'Enter' });
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('adds a line on Enter in a text area and submits on Ctrl+Enter', async () => {
    const onSubmit = vi.fn();
    render(FrameHarness, { onSubmit, onCancel: vi.fn(), textarea: true });
    const area = screen.getByRole('textbox', { name: 'Message' });
    expect(document.activeElement).toBe(area);
    await fireEvent.keyDown(area, { key: 'Enter' });
    expect(onSubmit).not.toHaveBeenCalled();
    await fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it('swallows Escape in a dialog that cannot be cancelled', async () => {
    const onCancel = vi.fn();
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    render(FrameHarness, { onSubmit: vi.fn(), onCancel, cancellable: false });
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
    expect(pageKeys).not.toHaveBeenCalled();
    document.removeEventListener('keydown', pageKeys);
  });
});

describe('danger confirmation', () => {
  it.each([
    [['hard_reset'], 'Reset and discard'],
    [['hard_reset', 'force_push'], 'Go ahead'],
    [['prune_worktrees_loses_commits'], 'Prune'],
  ])('labels the primary button for %j as %s', (kinds, label) => {
    render(DangerDialog, {
      title: 'Reset\u0007 main',
      dangers: kinds.map((kind) => ({ kind: kind as never, message: 'm', detail: 'line 1\nline 2\n\n' })),
      repository: 'vyn',
      onConfirm: vi.fn(),
      onCancel: vi.fn(),
    });
    expect(screen.getByRole('button', { name: label })).toBeTruthy();
    expect(screen.getByRole('alertdialog').textContent).toContain('In vyn');
    expect(screen.getByText('Reset\u2407 main')).toBeTruthy();
  });
});

describe('overlay stack', () => {
  it('closes the menu without moving focus back when a dialog opens', () => {
    const origin = document.createElement('button');
    document.body.append(origin);
    origin.focus();
    overlays.openMenu({ x: 1, y: 2 }, [], () => {});
    const elsewhere = document.createElement('button');
    document.body.append(elsewhere);
    elsewhere.focus();
    const id = overlays.openDialog(FrameHarness, {});
    expect(overlays.menu).toBeNull();
    expect(document.activeElement).toBe(elsewhere);
    expect(overlays.dialog?.id).toBe(id);
    (overlays.dialog?.props.close as () => void)();
    expect(overlays.dialogs).toHaveLength(0);
    origin.remove();
    elsewhere.remove();
  });
});

type Field = 'checkbox' | 'radio' | 'text' | 'select' | 'button';

describe('focus', () => {
  it.each<[string, string, { fields?: Field[]; danger?: boolean; valid?: boolean; autofocus?: boolean }]>([
    ['a danger dialog with only a checkbox', 'Cancel', { fields: ['checkbox'], danger: true }],
    ['a dialog with only a checkbox', 'Go', { fields: ['checkbox'] }],
    ['an invalid dialog with only a radio', 'Cancel', { fields: ['radio'], valid: false }],
    ['a danger dialog with a checkbox before a text field', 'Cancel', { fields: ['checkbox', 'text'], danger: true }],
    ['a danger dialog with a chosen radio marked for the first focus', 'Cancel', { fields: ['radio'], danger: true, autofocus: true }],
    ['a dialog with a chosen radio marked for the first focus', 'Mode', { fields: ['radio', 'text'], autofocus: true }],
    ['a dialog with a checkbox before a text field', 'Name', { fields: ['checkbox', 'text'] }],
    ['a dialog with a radio before a select', 'Remote', { fields: ['radio', 'select'] }],
    ['a dialog with a button in its body', 'Go', { fields: ['button'] }],
  ])('gives the first focus of %s to %s', (_, expected, props) => {
    render(FrameHarness, { onSubmit: vi.fn(), onCancel: vi.fn(), ...props });
    const focused = document.activeElement as HTMLElement;
    expect(focused.getAttribute('aria-label') ?? focused.textContent?.trim()).toBe(expected);
  });

  it.each<[string, { fields?: Field[]; cancellable?: boolean }, string]>([
    ['to the field', { fields: ['checkbox', 'text'] }, 'Name'],
    ['to Cancel when there is no field', { fields: ['checkbox'] }, 'Cancel'],
  ])('brings focus back %s when the focused primary button is disabled', async (_, props, expected) => {
    const view = render(FrameHarness, { onSubmit: vi.fn(), onCancel: vi.fn(), ...props });
    const go = screen.getByRole('button', { name: 'Go' });
    go.focus();
    await view.rerender({ valid: false });
    await new Promise((r) => setTimeout(r, 0));
    const focused = document.activeElement as HTMLElement;
    expect(focused.getAttribute('aria-label') ?? focused.textContent?.trim()).toBe(expected);
  });

  it.each<[string, boolean, string]>([
    ['the primary button', false, 'Go'],
    ['Cancel in a danger dialog', true, 'Cancel'],
  ])('hands the keyboard to %s when the control holding it is disabled', async (_, danger, expected) => {
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'Date'] });
    const onSubmit = vi.fn();
    const view = render(FrameHarness, { onSubmit, onCancel: vi.fn(), danger, fields: ['button'] });
    vi.advanceTimersByTime(1000);
    const extra = screen.getByRole('button', { name: 'Extra' });
    extra.focus();
    await view.rerender({ extraDisabled: true });
    await vi.runAllTimersAsync();
    const focused = document.activeElement as HTMLElement;
    expect(focused.textContent?.trim()).toBe(expected);
    await fireEvent.keyDown(focused, { key: 'Enter' });
    if (danger) expect(onSubmit).not.toHaveBeenCalled();
  });

  it('keeps the keyboard on the dialog while every control is disabled, and hands it to the primary button after', async () => {
    const onSubmit = vi.fn();
    const view = render(FrameHarness, { onSubmit, onCancel: vi.fn() });
    const go = screen.getByRole('button', { name: 'Go' });
    expect(document.activeElement).toBe(go);
    await view.rerender({ valid: false, cancellable: false });
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    await view.rerender({ valid: true, cancellable: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement).toBe(go);
    await fireEvent.keyDown(go, { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it('ignores a press on the backdrop', async () => {
    render(FrameHarness, { onSubmit: vi.fn(), onCancel: vi.fn() });
    const backdrop = screen.getByRole('dialog').parentElement!;
    expect(await fireEvent.mouseDown(backdrop)).toBe(false);
    // A press inside the dialog keeps its default.
    expect(await fireEvent.mouseDown(screen.getByRole('dialog'))).toBe(true);
  });

  it('keeps the keyboard on its control when a press on the text would hand it to the dialog', async () => {
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'Date'] });
    const onSubmit = vi.fn();
    render(FrameHarness, { onSubmit, onCancel: vi.fn(), danger: true, fields: ['checkbox'] });
    vi.advanceTimersByTime(1000);
    const dialog = screen.getByRole('alertdialog');
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    expect(document.activeElement).toBe(cancel);
    // What the browser does on a press on text: the nearest focusable ancestor takes the focus.
    await fireEvent.mouseDown(screen.getByText('Body'));
    dialog.focus();
    await fireEvent.mouseUp(screen.getByText('Body'));
    expect(document.activeElement).toBe(cancel);
    // A press on a control still gives it the keyboard.
    const also = screen.getByRole('checkbox', { name: 'Also' });
    await fireEvent.mouseDown(also);
    also.focus();
    expect(document.activeElement).toBe(also);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('keeps Tab inside the dialog', async () => {
    render(FrameHarness, { onSubmit: vi.fn(), onCancel: vi.fn() });
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const go = screen.getByRole('button', { name: 'Go' });
    expect(document.activeElement).toBe(go);
    await fireEvent.keyDown(go, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    await fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(go);
  });

  it('gives the focus back when the dialog closes, unless it went elsewhere', async () => {
    render(DialogStack);
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    overlays.openDialog(FrameHarness, { onSubmit: vi.fn(), onCancel: vi.fn() });
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement?.textContent?.trim()).toBe('Go');
    (overlays.dialog!.props.close as () => void)();
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement).toBe(before);

    const elsewhere = document.createElement('input');
    document.body.append(elsewhere);
    before.focus();
    overlays.openDialog(FrameHarness, { onSubmit: vi.fn(), onCancel: vi.fn() });
    await new Promise((r) => setTimeout(r, 0));
    elsewhere.focus();
    (overlays.dialog!.props.close as () => void)();
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement).toBe(elsewhere);
    before.remove();
    elsewhere.remove();
  });

  it('gives the focus back when a field of the dialog took it as the dialog mounted', async () => {
    render(DialogStack);
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    overlays.openDialog(FrameHarness, { onSubmit: vi.fn(), onCancel: vi.fn(), grabbing: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Grabbing');
    (overlays.dialog!.props.close as () => void)();
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement).toBe(before);
    before.remove();
  });
});
