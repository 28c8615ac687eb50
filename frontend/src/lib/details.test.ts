import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api';
import { CommitDetailsStore } from './details.svelte';
import { buildTree, fileLabel, listRows, naturalCompare, oldNameShown, treeRows, countWidth } from './fileTree';
import { FakeCore } from './testing/fakeCore';
import type { CommitDetails, FileChange } from './wire';

const h = (c: string) => c.repeat(40);
const file = (path: string, over: Partial<FileChange> = {}): FileChange => ({
  path, oldPath: null, status: 'M', additions: 1, deletions: 0, ...over,
});

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  core.on('commit_details', (a) => details(a.hash as string, 1));
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

function details(hash: string, files: number): CommitDetails {
  return {
    hash, parents: [], author: 'a', authorEmail: 'e', authorTime: 0, committer: 'a', committerEmail: 'e',
    commitTime: 0, message: 'm', files: Array.from({ length: files }, (_, i) => file(`f${i}`)), shallowBoundary: false,
  };
}

describe('CommitDetailsStore', () => {
  it('treats the uncommitted row as nothing shown', () => {
    const store = new CommitDetailsStore(1);
    store.show('uncommitted', null);
    expect(store.hash).toBeNull();
    expect(core.calls('commit_details')).toHaveLength(0);
  });

  it('waits for a pause while the user moves quickly, and loads at once after one', async () => {
    vi.useFakeTimers();
    const store = new CommitDetailsStore(1);
    store.show(h('a'), null);
    await vi.advanceTimersByTimeAsync(200);
    expect(core.calls('commit_details').map((a) => a.hash)).toEqual([h('a')]);
    store.show(h('b'), null);
    await vi.advanceTimersByTimeAsync(30);
    store.show(h('c'), null);
    await vi.advanceTimersByTimeAsync(30);
    store.show(h('d'), null);
    await vi.advanceTimersByTimeAsync(79);
    expect(core.calls('commit_details')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.calls('commit_details').map((a) => a.hash)).toEqual([h('a'), h('b'), h('d')]);
    expect(store.details?.hash).toBe(h('d'));
  });

  it('keeps one huge commit cached alone and drops it for the next', async () => {
    core.on('commit_details', (a) => details(a.hash as string, a.hash === h('a') ? 70_000 : 1));
    const store = new CommitDetailsStore(1);
    store.show(h('a'), null);
    await vi.waitFor(() => expect(store.details).not.toBeNull());
    expect(store.cachedHashes()).toEqual([h('a')]);
    await new Promise((r) => setTimeout(r, 100));
    store.show(h('b'), null);
    await vi.waitFor(() => expect(store.details?.hash).toBe(h('b')));
    expect(store.cachedHashes()).toEqual([h('b')]);
  });

  it('shows the failure of the shown commit and retries', async () => {
    let fail = true;
    core.on('commit_details', (a) => {
      if (fail) throw new Error('no such commit');
      return details(a.hash as string, 0);
    });
    const store = new CommitDetailsStore(1);
    store.show(h('e'), null);
    await vi.waitFor(() => expect(store.error).toBe('no such commit'));
    fail = false;
    store.retry();
    await vi.waitFor(() => expect(store.details?.hash).toBe(h('e')));
    expect(store.loading).toBe(false);
  });
});

describe('natural order and file trees', () => {
  it.each([
    ['file2', 'file10'],
    ['a/b', 'a-b'],
    ['x01', 'x1'],
    ['Readme', 'readme'],
    ['a', 'ab'],
    ['v1.9', 'v1.10'],
  ])('%s sorts before %s', (a, b) => {
    expect(naturalCompare(a, b)).toBeLessThan(0);
    expect(naturalCompare(b, a)).toBeGreaterThan(0);
  });

  it('merges a folder that holds only one folder', () => {
    const tree = buildTree([file('src/lib/x.c')]);
    expect(tree.map((n) => n.name)).toEqual(['src/lib']);
    expect(tree[0].children.map((n) => n.name)).toEqual(['x.c']);
  });

  it('puts folders before files, each in natural order, and skips collapsed folders', () => {
    const tree = buildTree([file('b.txt'), file('z/1'), file('a10.txt'), file('a2.txt'), file('d/e/f'), file('d/g')]);
    const rows = treeRows(tree);
    expect(rows.map((r) => `${r.depth}:${r.node.name}:${r.pos}/${r.size}`)).toEqual([
      '0:d:1/5', '1:e:1/2', '2:f:1/1', '1:g:2/2', '0:z:2/5', '1:1:1/1', '0:a2.txt:3/5', '0:a10.txt:4/5', '0:b.txt:5/5',
    ]);
    expect(treeRows(tree, new Set(['d'])).map((r) => r.node.name)).toEqual(['d', 'z', '1', 'a2.txt', 'a10.txt', 'b.txt']);
  });

  it('shows a rename inside one folder by its old name in the tree and whole in the list', () => {
    const renamed = file('a/new.c', { oldPath: 'a/old.c', status: 'R' });
    expect(oldNameShown(renamed, 'tree')).toBe('old.c');
    expect(oldNameShown(renamed, 'list')).toBe('a/old.c');
    expect(oldNameShown(file('b/new.c', { oldPath: 'a/old.c', status: 'R' }), 'tree')).toBe('a/old.c');
    expect(fileLabel(renamed)).toBe('renamed, a/old.c to a/new.c, 1 added, 0 deleted');
    expect(fileLabel(file('img.png', { additions: null, deletions: null, status: 'A' }))).toBe('added, img.png, binary');
  });

  it('sorts the list by path and sizes the count columns', () => {
    expect(listRows([file('b/x10'), file('b/x9'), file('a')]).map((r) => r.node.path)).toEqual(['a', 'b/x9', 'b/x10']);
    expect(countWidth([file('a', { additions: 12345 })], 'additions')).toBe(6);
    expect(countWidth([file('a')], 'deletions')).toBe(4);
  });
});
