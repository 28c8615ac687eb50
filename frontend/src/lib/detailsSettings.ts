// The details panel's stored height, file-list mode and column split.

import { DEFAULT_SPLIT } from './layout';
import { DETAILS_MIN_H } from './tuning';

const KEY = 'vyn.details.v1';

export interface DetailsSettings {
  height: number | null;
  files: 'tree' | 'list';
  split: number;
}

export function readDetailsSettings(): DetailsSettings {
  const out: DetailsSettings = { height: null, files: 'tree', split: DEFAULT_SPLIT };
  try {
    const v = JSON.parse(localStorage.getItem(KEY) ?? '{}');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
    if (typeof v.height === 'number' && Number.isFinite(v.height)) out.height = Math.max(DETAILS_MIN_H, Math.round(v.height));
    if (v.files === 'tree' || v.files === 'list') out.files = v.files;
    if (typeof v.split === 'number' && v.split > 0 && v.split < 1) out.split = v.split;
  } catch {
    // Unreadable settings count as none stored.
  }
  return out;
}

export function saveDetailsSettings(s: DetailsSettings): void {
  try {
    localStorage.setItem(KEY, JSON.stringify(s));
  } catch {
    // The settings still hold until the page reloads.
  }
}
