import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import Splitter from './Splitter.svelte';

afterEach(cleanup);

function setup(edge: 'top' | 'left') {
  const calls: string[] = [];
  render(Splitter, {
    edge,
    label: 'Resize',
    value: 120.4,
    start: () => calls.push('start'),
    move: (d: number) => calls.push(`move ${d}`),
    end: () => calls.push('end'),
    reset: () => calls.push('reset'),
  });
  return { calls, el: screen.getByRole('separator', { name: 'Resize' }) };
}

describe('Splitter', () => {
  it('moves by 8 px per arrow key along its axis and consumes the key', async () => {
    const { calls, el } = setup('top');
    expect(el.getAttribute('aria-orientation')).toBe('horizontal');
    expect(el.getAttribute('aria-valuenow')).toBe('120');
    const up = new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true });
    el.dispatchEvent(up);
    expect(up.defaultPrevented).toBe(true);
    await fireEvent.keyDown(el, { key: 'ArrowDown' });
    await fireEvent.keyDown(el, { key: 'ArrowLeft' });
    expect(calls).toEqual(['start', 'move -8', 'end', 'start', 'move 8', 'end']);
  });

  it('drags by the pointer’s distance from where it was pressed, and resets on a double-click', async () => {
    const { calls, el } = setup('left');
    el.setPointerCapture = vi.fn();
    el.releasePointerCapture = vi.fn();
    await fireEvent.pointerDown(el, { button: 0, clientX: 100, pointerId: 1 });
    await fireEvent.pointerMove(el, { clientX: 70, pointerId: 1 });
    await fireEvent.pointerUp(el, { clientX: 70, pointerId: 1 });
    await fireEvent.pointerMove(el, { clientX: 10, pointerId: 1 });
    await fireEvent.dblClick(el);
    expect(calls).toEqual(['start', 'move -30', 'end', 'reset']);
  });
});
