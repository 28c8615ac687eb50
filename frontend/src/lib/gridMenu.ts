// What a context menu on the history grid is about: the row, or one of its labels, and whether
// those targets still exist when the history is rebuilt while the menu is open.

import { api } from './api';
import { labelDescription } from './gridModel';
import type { RowSource } from './lanes';
import type { GraphRow, RefLabel } from './wire';

export interface MenuTarget {
  row: GraphRow;
  label: RefLabel | null;
}

export function remoteLabel(remote: string, branch: string): RefLabel {
  return {
    kind: 'remote',
    name: `${remote}/${branch}`,
    remotes: [],
    current: false,
    worktreePath: null,
    upstream: null,
    ahead: 0,
    behind: 0,
  };
}

/** The remote labels a branch chip stands for (its "same commit on" remotes). */
export function remoteLabelsOf(label: RefLabel): RefLabel[] {
  return label.kind === 'branch' ? label.remotes.map((r) => remoteLabel(r, label.name)) : [];
}

/** Every label of a row a menu offers: stashes left out, each branch followed by its remotes. */
export function offeredLabels(row: GraphRow): RefLabel[] {
  const out: RefLabel[] = [];
  for (const label of row.labels) {
    if (label.kind === 'stash') continue;
    out.push(label, ...remoteLabelsOf(label));
  }
  return out;
}

export function labelsSubmenuTitle(labels: readonly RefLabel[]): string {
  const tags = labels.some((l) => l.kind === 'tag');
  const others = labels.some((l) => l.kind !== 'tag');
  if (tags && !others) return 'Tags';
  if (!tags) return 'Branches';
  return 'Branches and tags';
}

export const entryTitle = labelDescription;

/** Submenu entries carry their target's index, so a pick reaches the right target. */
export function subId(targetIndex: number, entryId: string): string {
  return `${targetIndex}:${entryId}`;
}

/** The label a chip shows: the label at its slot, or the row's label of the chip's name when the
 * slot no longer matches; null when neither is there. */
export function chipLabel(row: GraphRow, slot: number, name: string): RefLabel | null {
  const at = row.labels[slot];
  if (at && at.name === name) return at;
  return row.labels.find((l) => l.name === name) ?? null;
}

function stillOn(row: GraphRow, label: RefLabel): boolean {
  if (label.kind === 'remote') {
    return row.labels.some(
      (l) =>
        (l.kind === 'remote' && l.name === label.name) ||
        (l.kind === 'branch' && l.remotes.some((r) => `${r}/${l.name}` === label.name)),
    );
  }
  return row.labels.some((l) => l.kind === label.kind && l.name === label.name);
}

/** Whether the menu's targets still exist: each row's commit is still in the history and, when
 * its row is loaded, still carries the labels the menu is about. A failed lookup is skipped. */
export async function targetsAlive(repoId: number, targets: readonly MenuTarget[], rows: RowSource): Promise<boolean> {
  const hashes = [...new Set(targets.map((t) => t.row.hash))];
  for (const hash of hashes) {
    let index: number | null;
    try {
      index = await api.findRow(repoId, hash);
    } catch {
      continue;
    }
    if (index === null) return false;
    const row = rows.get(index);
    if (!row || row.hash !== hash) continue;
    for (const t of targets) {
      if (t.row.hash === hash && t.label && !stillOn(row, t.label)) return false;
    }
  }
  return true;
}
