// The changed files of a commit as a sorted list or a folder tree, in natural order.

import type { FileChange, FileChangeStatus } from './wire';

export const STATUS_WORDS: Record<FileChangeStatus, string> = {
  A: 'Added',
  M: 'Modified',
  D: 'Deleted',
  R: 'Renamed',
  C: 'Copied',
  T: 'Type changed',
};

const isDigit = (c: number) => c >= 48 && c <= 57;
const SLASH = 47;

function compareFolded(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    if (isDigit(ca) && isDigit(cb)) {
      let ie = i;
      while (ie < a.length && isDigit(a.charCodeAt(ie))) ie++;
      let je = j;
      while (je < b.length && isDigit(b.charCodeAt(je))) je++;
      let is = i;
      while (is < ie && a.charCodeAt(is) === 48) is++;
      let js = j;
      while (js < je && b.charCodeAt(js) === 48) js++;
      const la = ie - is;
      const lb = je - js;
      if (la !== lb) return la - lb;
      for (let k = 0; k < la; k++) {
        const d = a.charCodeAt(is + k) - b.charCodeAt(js + k);
        if (d !== 0) return d;
      }
      i = ie;
      j = je;
      continue;
    }
    if (ca !== cb) {
      if (ca === SLASH) return -1;
      if (cb === SLASH) return 1;
      return ca - cb;
    }
    i++;
    j++;
  }
  return a.length - i - (b.length - j);
}

/** Natural order: digit runs by value, "/" before everything, then case-sensitive as a tie. */
export function naturalCompare(a: string, b: string): number {
  const folded = compareFolded(a.toLowerCase(), b.toLowerCase());
  if (folded !== 0) return folded;
  return a < b ? -1 : a > b ? 1 : 0;
}

export interface TreeNode {
  name: string;
  path: string;
  children: TreeNode[];
  file: FileChange | null;
}

export interface DisplayRow {
  node: TreeNode;
  depth: number;
  pos: number;
  size: number;
}

const byName = (a: TreeNode, b: TreeNode) => naturalCompare(a.name, b.name);

export function buildTree(files: readonly FileChange[]): TreeNode[] {
  const root: TreeNode = { name: '', path: '', children: [], file: null };
  const folders = new Map<string, TreeNode>();
  for (const file of files) {
    const parts = file.path.split('/');
    let parent = root;
    for (let k = 0; k < parts.length - 1; k++) {
      const path = parts.slice(0, k + 1).join('/');
      let folder = folders.get(path);
      if (!folder) {
        folder = { name: parts[k], path, children: [], file: null };
        folders.set(path, folder);
        parent.children.push(folder);
      }
      parent = folder;
    }
    parent.children.push({ name: parts[parts.length - 1], path: file.path, children: [], file });
  }
  const finish = (node: TreeNode): TreeNode => {
    node.children = node.children.map(finish);
    // A folder holding nothing but one subfolder is shown as one node "a/b".
    while (!node.file && node !== root && node.children.length === 1 && !node.children[0].file) {
      const only = node.children[0];
      node.name = `${node.name}/${only.name}`;
      node.path = only.path;
      node.children = only.children;
    }
    const dirs = node.children.filter((c) => !c.file).sort(byName);
    const leaves = node.children.filter((c) => c.file).sort(byName);
    node.children = [...dirs, ...leaves];
    return node;
  };
  return finish(root).children;
}

export function treeRows(tree: readonly TreeNode[], collapsed: ReadonlySet<string> = new Set()): DisplayRow[] {
  const out: DisplayRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number) => {
    nodes.forEach((node, k) => {
      out.push({ node, depth, pos: k + 1, size: nodes.length });
      if (!node.file && !collapsed.has(node.path)) walk(node.children, depth + 1);
    });
  };
  walk(tree, 0);
  return out;
}

export function listRows(files: readonly FileChange[]): DisplayRow[] {
  const sorted = [...files].sort((a, b) => naturalCompare(a.path, b.path));
  return sorted.map((file, k) => ({
    node: { name: file.path.slice(file.path.lastIndexOf('/') + 1), path: file.path, children: [], file },
    depth: 0,
    pos: k + 1,
    size: sorted.length,
  }));
}

export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at + 1);
}

/** The old name shown before the arrow of a rename or copy. */
export function oldNameShown(file: FileChange, mode: 'tree' | 'list'): string | null {
  if (!file.oldPath) return null;
  if (mode === 'tree' && folderOf(file.oldPath) === folderOf(file.path)) {
    return file.oldPath.slice(file.oldPath.lastIndexOf('/') + 1);
  }
  return file.oldPath;
}

export function fileTooltip(file: FileChange): string {
  const word = STATUS_WORDS[file.status];
  return file.oldPath ? `${word}: ${file.oldPath} \u2192 ${file.path}` : `${word}: ${file.path}`;
}

export function fileLabel(file: FileChange): string {
  const path = file.oldPath ? `${file.oldPath} to ${file.path}` : file.path;
  const counts =
    file.additions === null && file.deletions === null
      ? 'binary'
      : `${file.additions ?? 0} added, ${file.deletions ?? 0} deleted`;
  return [STATUS_WORDS[file.status].toLowerCase(), path, counts].join(', ');
}

/** Width in characters of a counts column: room for the largest count and its sign. */
export function countWidth(files: readonly FileChange[], key: 'additions' | 'deletions'): number {
  let largest = 0;
  for (const f of files) largest = Math.max(largest, f[key] ?? 0);
  return Math.max(4, String(largest).length + 1);
}
