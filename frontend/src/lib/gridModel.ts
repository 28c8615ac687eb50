// The history grid's arithmetic: columns and their stored widths, the rows it scrolls through,
// the range it draws, keyboard movement, and the texts of its ref chips.

import { EXTRA_SLOTS, MAX_SCROLL_PX, OVERSCAN, ROW_H } from './tuning';
import { homeRelative, shortName } from './text';
import type { RefLabel, Snapshot } from './wire';

export type SizedColumn = 'graph' | 'date' | 'author' | 'hash';

export const COLUMN_MIN: Record<SizedColumn, number> = { graph: 16, date: 72, author: 64, hash: 64 };
export const COLUMN_DEFAULT: Record<Exclude<SizedColumn, 'graph'>, number> = { date: 140, author: 150, hash: 84 };
const COLUMNS_KEY = 'vyn.columns.v1';

export type StoredWidths = Partial<Record<SizedColumn, number>>;

export function readColumnWidths(): StoredWidths {
  try {
    const v = JSON.parse(localStorage.getItem(COLUMNS_KEY) ?? '{}');
    const out: StoredWidths = {};
    if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
    for (const key of Object.keys(COLUMN_MIN) as SizedColumn[]) {
      const n = v[key];
      if (typeof n === 'number' && Number.isFinite(n)) out[key] = Math.max(COLUMN_MIN[key], Math.round(n));
    }
    return out;
  } catch {
    return {};
  }
}

export function saveColumnWidths(widths: StoredWidths): void {
  try {
    localStorage.setItem(COLUMNS_KEY, JSON.stringify(widths));
  } catch {
    // The widths still hold until the page reloads.
  }
}

export function columnTemplate(graph: number, stored: StoredWidths): string {
  const date = stored.date ?? COLUMN_DEFAULT.date;
  const author = stored.author ?? COLUMN_DEFAULT.author;
  const hash = stored.hash ?? COLUMN_DEFAULT.hash;
  return `${graph}px minmax(120px, 1fr) ${date}px ${author}px ${hash}px`;
}

/** Rows the scroller holds: placeholders while nothing is loaded yet, and never more than fit
 * under the height browsers lay out exactly. */
export const MAX_SCROLL_ROWS = Math.floor(MAX_SCROLL_PX / ROW_H);

export function scrollRowCount(s: Pick<Snapshot, 'loading' | 'totalRows'>, viewport: number): number {
  if (s.loading && s.totalRows === 0) return Math.floor(viewport / ROW_H);
  return Math.min(s.totalRows, MAX_SCROLL_ROWS);
}

export function slotCountFor(viewport: number): number {
  return Math.ceil(viewport / ROW_H) + EXTRA_SLOTS;
}

export function drawRange(offset: number, viewport: number, count: number) {
  const visibleFirst = Math.min(count, Math.max(0, Math.floor(offset / ROW_H)));
  const visibleLast = Math.max(visibleFirst, Math.min(count, Math.ceil((offset + viewport) / ROW_H)));
  return {
    visibleFirst,
    visibleLast,
    first: Math.max(0, visibleFirst - OVERSCAN),
    last: Math.min(count, visibleLast + OVERSCAN),
  };
}

export interface NavState {
  count: number;
  offset: number;
  viewport: number;
  current: number | null;
}

export interface NavResult {
  select: number | null;
  offset?: number;
}

/** What a navigation key does; null when the grid does not handle it. */
export function navigate(key: string, s: NavState): NavResult | null {
  if (s.count === 0) return null;
  const top = Math.min(s.count - 1, Math.ceil(s.offset / ROW_H));
  const step = Math.max(1, Math.floor(s.viewport / ROW_H) - 1);
  const clampRow = (r: number) => Math.min(s.count - 1, Math.max(0, r));
  const clampOffset = (o: number) => Math.min(Math.max(0, s.count * ROW_H - s.viewport), Math.max(0, o));
  switch (key) {
    case 'ArrowDown':
      return { select: clampRow(s.current === null ? top : s.current + 1) };
    case 'ArrowUp':
      return { select: clampRow(s.current === null ? top : s.current - 1) };
    case 'PageDown':
      return { select: clampRow((s.current ?? top) + step), offset: clampOffset(s.offset + step * ROW_H) };
    case 'PageUp':
      return { select: clampRow((s.current ?? top) - step), offset: clampOffset(s.offset - step * ROW_H) };
    case 'Home':
      return { select: 0 };
    case 'End':
      return { select: s.count - 1 };
    case 'Escape':
      return s.current === null ? null : { select: null };
    default:
      return null;
  }
}

/** Whether a press on the scroller is on its scroll bar: it reaches the scroller itself, right
 * of the content box. When the widths cannot tell (a layout that reports none, a scroll bar
 * drawn over the content), the press counts as one on the content, which never holds back
 * fetching. */
export function pressOnScrollBar(
  press: { target: EventTarget | null; offsetX: number },
  scroller: EventTarget & { clientWidth: number; offsetWidth: number },
): boolean {
  if (press.target !== scroller) return false;
  if (scroller.clientWidth <= 0 || scroller.offsetWidth <= scroller.clientWidth) return false;
  return press.offsetX >= scroller.clientWidth && press.offsetX < scroller.offsetWidth;
}

const KIND_WORDS: Record<RefLabel['kind'], string> = {
  branch: 'Branch',
  remote: 'Remote branch',
  tag: 'Tag',
  stash: 'Stash',
};

export function labelDescription(label: RefLabel): string {
  return `${KIND_WORDS[label.kind]} ${shortName(label.name)}`;
}

export function labelTooltip(label: RefLabel, home: string | null): string {
  const parts = [labelDescription(label)];
  if (label.current) parts.push('checked out');
  if (label.remotes.length) parts.push(`same commit on ${label.remotes.map(shortName).join(', ')}`);
  if (label.upstream && (label.ahead > 0 || label.behind > 0))
    parts.push(`${label.ahead} ahead, ${label.behind} behind ${shortName(label.upstream)}`);
  if (label.worktreePath && !label.current) parts.push(`checked out in ${homeRelative(label.worktreePath, home)}`);
  return parts.join(' \u00b7 ');
}

export function aheadBehind(label: RefLabel): string {
  const parts: string[] = [];
  if (label.ahead > 0) parts.push(`\u2191${label.ahead}`);
  if (label.behind > 0) parts.push(`\u2193${label.behind}`);
  return parts.join('\u2009');
}

/** The chips a row shows: all labels up to three, else two and a "+n" holding the rest. */
export function chipSplit(labels: readonly RefLabel[]): { shown: RefLabel[]; hidden: RefLabel[] } {
  if (labels.length <= 3) return { shown: [...labels], hidden: [] };
  return { shown: labels.slice(0, 2), hidden: labels.slice(2) };
}
