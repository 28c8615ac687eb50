// The context menu's entries and the arithmetic of moving through them, typing to jump and
// placing the menu inside the window.

import { MENU_EDGE, MENU_TOOLTIP_W, TYPE_AHEAD_MS } from './tuning';

export interface MenuItem {
  id: string;
  label: string;
  /** Present: the item cannot be used, and this says why. */
  disabledReason?: string;
  danger?: boolean;
  submenu?: MenuEntry[];
}

export interface MenuSeparator {
  separator: true;
}

export type MenuEntry = MenuItem | MenuSeparator;

export const SEPARATOR: MenuSeparator = Object.freeze({ separator: true as const });

export function menuItem(
  id: string,
  label: string,
  options: { disabledReason?: string | null; danger?: boolean; submenu?: MenuEntry[] } = {},
): MenuItem {
  const item: MenuItem = { id, label };
  if (options.disabledReason) item.disabledReason = options.disabledReason;
  if (options.danger) item.danger = true;
  if (options.submenu) item.submenu = options.submenu;
  return item;
}

export function isItem(entry: MenuEntry | undefined): entry is MenuItem {
  return entry !== undefined && !('separator' in entry);
}

/** The next counting entry (not a separator) from `from` in direction `step`, wrapping; -1 when
 * there is none. From -1, forwards starts at the first entry and backwards at the last. */
export function stepEntry(entries: readonly MenuEntry[], from: number, step: 1 | -1): number {
  const n = entries.length;
  if (n === 0) return -1;
  let at = from < 0 ? (step > 0 ? -1 : n) : from;
  for (let k = 0; k < n; k++) {
    at = (((at + step) % n) + n) % n;
    if (isItem(entries[at])) return at;
  }
  return -1;
}

export function firstEntry(entries: readonly MenuEntry[]): number {
  return stepEntry(entries, -1, 1);
}

export function lastEntry(entries: readonly MenuEntry[]): number {
  return stepEntry(entries, -1, -1);
}

export interface TypeAhead {
  buffer: string;
  at: number;
}

/** Adds a typed character to the search (restarting it after a pause) and returns the entry to
 * highlight: the first counting entry, cyclically, whose label starts with the search. A single
 * character searches from the entry after the active one, a longer search from the active one. */
export function typeAhead(
  entries: readonly MenuEntry[],
  active: number,
  state: TypeAhead,
  char: string,
  now: number,
): { state: TypeAhead; active: number } {
  const buffer = now - state.at > TYPE_AHEAD_MS ? char : state.buffer + char;
  const next = { buffer, at: now };
  const n = entries.length;
  if (n === 0) return { state: next, active };
  const start = buffer.length === 1 ? active + 1 : Math.max(0, active);
  for (let k = 0; k < n; k++) {
    const i = (((start + k) % n) + n) % n;
    const entry = entries[i];
    if (isItem(entry) && entry.label.toLowerCase().startsWith(buffer)) return { state: next, active: i };
  }
  return { state: next, active };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function clamp(left: number, top: number, width: number, windowW: number) {
  const l = Math.max(MENU_EDGE, Math.min(left, windowW - MENU_EDGE - width));
  return { left: Math.round(l), top: Math.round(Math.max(MENU_EDGE, top)) };
}

/** Where a menu of this size goes when opened at a point. */
export function placeAtPoint(x: number, y: number, w: number, h: number, windowW: number, windowH: number) {
  const left = x + w <= windowW - MENU_EDGE ? x : x - w;
  const top = y + h <= windowH - MENU_EDGE ? y : windowH - MENU_EDGE - h;
  return clamp(left, top, w, windowW);
}

/** Where a submenu goes beside the item that opened it. */
export function placeBeside(item: Box, w: number, h: number, windowW: number, windowH: number) {
  const left = item.right + 2 + w <= windowW - MENU_EDGE ? item.right + 2 : item.left - 2 - w;
  let top = item.top - 5;
  if (top + h > windowH - MENU_EDGE) top = windowH - MENU_EDGE - h;
  return clamp(left, top, w, windowW);
}

/** The reason tooltip's width and place beside a menu level. */
export function placeTooltip(level: Box, itemTop: number, windowW: number) {
  const width = Math.min(MENU_TOOLTIP_W, windowW - 2 * MENU_EDGE);
  const left =
    level.right + 6 + width <= windowW - MENU_EDGE ? level.right + 6 : Math.max(MENU_EDGE, level.left - 6 - width);
  return { left: Math.round(left), top: Math.round(itemTop), width };
}
