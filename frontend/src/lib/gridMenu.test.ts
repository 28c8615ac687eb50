import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from './api';
import { chipLabel, labelsSubmenuTitle, offeredLabels, remoteLabel, targetsAlive } from './gridMenu';
import { FakeCore, makeRow } from './testing/fakeCore';
import type { RefLabel } from './wire';

const label = (over: Partial<RefLabel>): RefLabel => ({
  kind: 'branch', name: 'main', remotes: [], current: false, worktreePath: null, upstream: null, ahead: 0, behind: 0, ...over,
});

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
});
afterEach(() => setTransport(null));

describe('menu targets', () => {
  it('offers every label but stashes, each branch followed by its remotes', () => {
    const row = makeRow(0, 'h', {
      labels: [label({ remotes: ['origin', 'fork'] }), label({ kind: 'stash', name: 'stash@{0}' }), label({ kind: 'tag', name: 'v1' })],
    });
    expect(offeredLabels(row).map((l) => `${l.kind}:${l.name}`)).toEqual([
      'branch:main', 'remote:origin/main', 'remote:fork/main', 'tag:v1',
    ]);
  });

  it.each([
    [['tag'], 'Tags'],
    [['branch', 'remote'], 'Branches'],
    [['tag', 'branch'], 'Branches and tags'],
  ])('titles the submenu of %j %s', (kinds, title) => {
    expect(labelsSubmenuTitle(kinds.map((kind) => label({ kind: kind as RefLabel['kind'] })))).toBe(title);
  });

  it('finds a chip’s label by its slot, or by its name when the slot moved', () => {
    const row = makeRow(0, 'h', { labels: [label({ name: 'a' }), label({ name: 'b' })] });
    expect(chipLabel(row, 1, 'b')?.name).toBe('b');
    expect(chipLabel(row, 0, 'b')?.name).toBe('b');
    expect(chipLabel(row, 0, 'gone')).toBeNull();
  });
});

describe('aliveness', () => {
  const row = makeRow(4, 'h4', { labels: [label({ name: 'main', remotes: ['origin'] })] });
  const rows = { get: (i: number) => (i === 4 ? row : undefined) };

  it.each([
    ['a row still in the history', null, 4, true],
    ['a row gone from the history', null, null, false],
    ['a branch still on its row', label({ name: 'main' }), 4, true],
    ['a branch gone from its row', label({ name: 'topic' }), 4, false],
    ['a remote branch known through the branch’s remotes', remoteLabel('origin', 'main'), 4, true],
    ['a remote branch gone', remoteLabel('fork', 'main'), 4, false],
  ])('%s', async (_, target, index, alive) => {
    core.on('find_row', () => index);
    expect(await targetsAlive(1, [{ row, label: target }], rows)).toBe(alive);
  });

  it('skips a failed lookup', async () => {
    core.on('find_row', () => {
      throw new Error('down');
    });
    expect(await targetsAlive(1, [{ row, label: label({ name: 'x' }) }], rows)).toBe(true);
  });
});
