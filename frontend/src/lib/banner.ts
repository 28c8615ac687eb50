// What the in-progress banner says: derived from the snapshot's interrupted operation, or from
// conflicts left without one.

import { fileCount } from './names';
import { isDefaultMergeSubject, shortName } from './text';
import type { ConflictFile, ConflictState, InProgressKind, Snapshot } from './wire';

export interface BannerFacts {
  kind: InProgressKind | null;
  leftover: boolean;
  files: ConflictFile[];
  count: number;
  more: number;
  resolved: number;
  ready: boolean;
  emptyStop: boolean;
}

export function bannerFacts(s: Pick<Snapshot, 'inProgress' | 'status'>): BannerFacts | null {
  const ip = s.inProgress;
  const leftover = ip === null && s.status.conflicted > 0;
  if (!ip && !leftover) return null;
  const files: ConflictFile[] = ip ? ip.files : s.status.conflictedPaths.map((path) => ({ path, state: 'markers' }));
  const count = ip ? ip.fileCount : s.status.conflicted;
  const more = Math.max(0, count - files.length);
  const resolved = files.filter((f) => f.state === 'resolved').length;
  return {
    kind: ip?.kind ?? null,
    leftover,
    files,
    count,
    more,
    resolved,
    ready: ip !== null && more === 0 && resolved === files.length,
    emptyStop: ip !== null && ip.empty && ip.commit !== null,
  };
}

export function conflictsText(n: number): string {
  return n === 1 ? '1 file has conflicts' : `${n} files have conflicts`;
}

export function moreFiles(n: number): string {
  return n === 1 ? '1 more file' : `${n} more files`;
}

export function bannerTitle(s: Pick<Snapshot, 'inProgress' | 'status' | 'head'>): string {
  const ip = s.inProgress;
  if (!ip) return conflictsText(s.status.conflicted);
  const b = s.head.branch === null ? null : shortName(s.head.branch);
  const incoming = ip.incoming === null ? null : shortName(ip.incoming);
  switch (ip.kind) {
    case 'merge':
      if (incoming && b) return `Merging ${incoming} into ${b}`;
      if (incoming) return `Merging ${incoming}`;
      if (b) return `Merging into ${b}`;
      return 'Merging';
    case 'rebase': {
      const r = ip.rebasing === null ? null : shortName(ip.rebasing);
      let t = !incoming ? 'Rebasing' : r ? `Rebasing ${r} onto ${incoming}` : `Rebasing onto ${incoming}`;
      if (ip.step !== null && ip.total !== null) t += `, step ${ip.step} of ${ip.total}`;
      return t;
    }
    case 'cherry-pick':
      return ['Cherry-picking', incoming, b && `onto ${b}`].filter(Boolean).join(' ');
    case 'revert':
      return ['Reverting', incoming, b && `on ${b}`].filter(Boolean).join(' ');
  }
}

/** The operation's subject, unless it is git's own default message for merging `incoming`. */
export function bannerSubject(s: Pick<Snapshot, 'inProgress'>): string | null {
  const ip = s.inProgress;
  if (!ip || !ip.subject) return null;
  if (ip.kind === 'merge' && ip.incoming !== null && isDefaultMergeSubject(ip.subject, ip.incoming)) return null;
  return ip.subject;
}

export function stateLine(s: Pick<Snapshot, 'inProgress' | 'status'>, f: BannerFacts): string {
  if (f.leftover) {
    return s.status.conflicted > 1
      ? 'Left by applying a stash or an earlier step. Resolve them in your editor. The banner goes once git sees no conflict: stage the files (git add), or reset to the current commit (mixed).'
      : 'Left by applying a stash or an earlier step. Resolve it in your editor. The banner goes once git sees no conflict: stage the file (git add), or reset to the current commit (mixed).';
  }
  const ip = s.inProgress!;
  if (f.emptyStop) return `This commit has no changes left (they are already here): skip it, or abort the ${ip.kind}.`;
  if (ip.fileCount === 0) return 'Nothing is conflicted: ready to continue.';
  if (f.ready) return 'All conflicts are resolved: continue stages the files and goes on.';
  if (f.resolved === 0)
    return `${conflictsText(ip.fileCount)}. Resolve ${ip.fileCount === 1 ? 'it' : 'them'} in your editor, then continue.`;
  return `${f.resolved} of ${fileCount(ip.fileCount)} resolved. Resolve the rest in your editor, then continue.`;
}

export const FILE_STATES: Record<ConflictState, { label: string; tooltip: string }> = {
  markers: { label: 'Conflict markers', tooltip: 'The file still has conflict markers' },
  undecided: {
    label: 'Check this file',
    tooltip:
      'No conflict markers to go by: binary, deleted or added on one side (git kept one side), or too large to read here. Only you can say it is right.',
  },
  resolved: { label: 'Resolved', tooltip: 'No conflict markers left' },
};

export const NEXT_STEP: Record<InProgressKind, string> = {
  merge: 'the merge is committed',
  rebase: 'the rebase goes on with the next commit',
  'cherry-pick': 'the cherry-picked commit is made',
  revert: 'the commit that reverts it is made',
};
