// The page's own check of git's ref-name rules, so that most bad names are refused before
// anything is sent, and the small rules for remotes and counts that several dialogs share.

const BANNED = /[~^:?*[\\]/;
// eslint-disable-next-line no-control-regex
const SPACE_OR_CONTROL = /[ \u0000-\u001f\u007f]/;

/** The first rule the name breaks, as its text, or null. */
export function refNameProblem(name: string): string | null {
  if (name === '') return 'A name is needed.';
  if (name.startsWith('-')) return 'It can’t start with a hyphen.';
  if (name === 'HEAD') return 'HEAD is git’s name for the current commit.';
  if (name === '@') return '“@” alone is git’s name for HEAD.';
  const bad = SPACE_OR_CONTROL.exec(name);
  if (bad) return bad[0] === ' ' ? 'It can’t contain spaces.' : 'It can’t contain control characters.';
  if (BANNED.test(name)) return 'It can’t contain ~ ^ : ? * [ or \\ characters.';
  if (name.includes('..')) return 'It can’t contain two dots in a row.';
  if (name.includes('@{')) return 'It can’t contain “@{” anywhere.';
  if (name.startsWith('/') || name.endsWith('/') || name.includes('//'))
    return 'It can’t start or end with a slash, or have two in a row.';
  if (name.endsWith('.')) return 'It can’t end with a dot.';
  for (const part of name.split('/')) {
    if (part.startsWith('.')) return 'No part of it can start with a dot.';
    if (part.endsWith('.lock')) return 'No part of it can end in “.lock”, git’s own ending.';
  }
  return null;
}

export function nameProblem(name: string, existing: readonly string[], kind: 'branch' | 'tag' = 'branch'): string | null {
  const problem = refNameProblem(name);
  if (problem) return problem;
  if (existing.includes(name)) return `A ${kind} named “${name}” already exists.`;
  return null;
}

/** The longest remote r for which `name` starts with "r/" and goes on after it, or null. */
export function remoteOf(name: string, remotes: readonly string[]): string | null {
  let best: string | null = null;
  for (const r of remotes) {
    if (name.length > r.length + 1 && name.startsWith(`${r}/`) && (best === null || r.length > best.length)) best = r;
  }
  return best;
}

/** The local name proposed for a remote branch: what follows its remote, else the whole name. */
export function defaultLocalName(remoteBranch: string, remotes: readonly string[]): string {
  const r = remoteOf(remoteBranch, remotes);
  return r === null ? remoteBranch : remoteBranch.slice(r.length + 1);
}

/** The remote chosen at first; the empty text means none. */
export function defaultRemote(remotes: readonly string[], preferred?: string | null): string {
  if (preferred && remotes.includes(preferred)) return preferred;
  if (remotes.includes('origin')) return 'origin';
  if (remotes.length === 1) return remotes[0];
  return '';
}

export function commitCount(n: number): string {
  return n === 1 ? '1 commit' : `${n} commits`;
}

export function fileCount(n: number): string {
  return n === 1 ? '1 file' : `${n} files`;
}
