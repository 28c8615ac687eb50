import { describe, expect, it } from 'vitest';
import {
  chipSplit,
  columnTemplate,
  drawRange,
  labelTooltip,
  navigate,
  readColumnWidths,
  scrollRowCount,
  slotCountFor,
} from './gridModel';
import type { RefLabel } from './wire';

const label = (over: Partial<RefLabel>): RefLabel => ({
  kind: 'branch', name: 'main', remotes: [], current: false, worktreePath: null, upstream: null, ahead: 0, behind: 0, ...over,
});

describe('grid arithmetic', () => {
  it('caps the scrolled rows and shows placeholders while loading', () => {
    expect(scrollRowCount({ loading: false, totalRows: 1_000_000 }, 600)).toBe(576_923);
    expect(scrollRowCount({ loading: true, totalRows: 0 }, 600)).toBe(23);
    expect(scrollRowCount({ loading: true, totalRows: 40 }, 600)).toBe(40);
    expect(slotCountFor(260)).toBe(23);
  });

  it('draws the visible rows with six rows of overscan', () => {
    expect(drawRange(0, 260, 1000)).toEqual({ visibleFirst: 0, visibleLast: 10, first: 0, last: 16 });
    expect(drawRange(2600, 260, 1000)).toEqual({ visibleFirst: 100, visibleLast: 110, first: 94, last: 116 });
    expect(drawRange(0, 260, 3)).toEqual({ visibleFirst: 0, visibleLast: 3, first: 0, last: 3 });
  });

  it.each([
    ['ArrowDown', null, 0, { select: 0 }],
    ['ArrowDown', null, 260, { select: 10 }],
    ['ArrowDown', 5, 0, { select: 6 }],
    ['ArrowUp', 0, 0, { select: 0 }],
    ['PageDown', 3, 0, { select: 12, offset: 234 }],
    ['PageUp', 3, 0, { select: 0, offset: 0 }],
    ['Home', 50, 0, { select: 0 }],
    ['End', 5, 0, { select: 999 }],
    ['Escape', 5, 0, { select: null }],
    ['Escape', null, 0, null],
    ['x', 5, 0, null],
  ])('%s from %s at offset %d', (key, current, offset, result) => {
    expect(navigate(key, { count: 1000, offset, viewport: 260, current })).toEqual(result);
  });

  it('clamps PageDown near the end and does nothing without rows', () => {
    expect(navigate('PageDown', { count: 20, offset: 0, viewport: 260, current: 15 })).toEqual({ select: 19, offset: 234 });
    expect(navigate('PageDown', { count: 20, offset: 200, viewport: 260, current: 19 })).toEqual({ select: 19, offset: 260 });
    expect(navigate('ArrowDown', { count: 0, offset: 0, viewport: 260, current: null })).toBeNull();
  });
});

describe('columns and chips', () => {
  it('reads stored widths with their minimums and ignores the rest', () => {
    localStorage.setItem('vyn.columns.v1', JSON.stringify({ graph: 3, date: 170.6, author: 'wide', other: 5 }));
    expect(readColumnWidths()).toEqual({ graph: 16, date: 171 });
    localStorage.setItem('vyn.columns.v1', '{oops');
    expect(readColumnWidths()).toEqual({});
    expect(columnTemplate(52, { date: 170 })).toBe('52px minmax(120px, 1fr) 170px 150px 84px');
  });

  it('shows two chips and "+2" for four labels', () => {
    const four = ['a', 'b', 'c', 'd'].map((name) => label({ name }));
    const split = chipSplit(four);
    expect(split.shown.map((l) => l.name)).toEqual(['a', 'b']);
    expect(split.hidden).toHaveLength(2);
    expect(chipSplit(four.slice(0, 3)).hidden).toHaveLength(0);
  });

  it('describes a label in its tooltip', () => {
    expect(
      labelTooltip(
        label({ current: true, remotes: ['origin'], upstream: 'origin/main', ahead: 2, behind: 1 }),
        null,
      ),
    ).toBe('Branch main \u00b7 checked out \u00b7 same commit on origin \u00b7 2 ahead, 1 behind origin/main');
    expect(labelTooltip(label({ name: 'topic', worktreePath: '/home/ana/wt' }), '/home/ana')).toBe(
      'Branch topic \u00b7 checked out in ~/wt',
    );
    expect(labelTooltip(label({ kind: 'tag', name: 'v1' }), null)).toBe('Tag v1');
  });
});
