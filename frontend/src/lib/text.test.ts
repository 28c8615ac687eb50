import { describe, expect, it } from 'vitest';
import {
  findRegex,
  formatDuration,
  gitCommandLine,
  groupDigits,
  homeRelative,
  homeRelativeIn,
  isDefaultMergeSubject,
  outputLines,
  parentFolder,
  pathColor,
  shellQuote,
  shortName,
  showInvisibles,
  cutMiddleToFit,
  splitMatches,
  timeAgo,
} from './text';
import { detailsRoom, infoWidth, panelRoom, splitFromWidth } from './layout';

const now = Date.UTC(2026, 0, 1);
const ago = (ms: number) => timeAgo(now - ms, now);
const S = 1000, M = 60 * S, H = 60 * M, D = 24 * H;

describe('timeAgo', () => {
  it.each([
    [59 * S, 'just now'],
    [-5 * S, 'just now'],
    [61 * M, '1 h ago'],
    [5 * M, '5 min ago'],
    [36 * H, 'yesterday'],
    [13 * D, '13 days ago'],
    [20 * D, '2 weeks ago'],
    [59 * D, '8 weeks ago'],
    [60 * D, '2 months ago'],
    [364 * D, '12 months ago'],
    [400 * D, '1 year ago'],
    [800 * D, '2 years ago'],
  ])('%d ms ago is %s', (d, text) => expect(ago(d)).toBe(text));
});

describe('numbers and durations', () => {
  it.each([
    [999, '999 ms'],
    [1500, '1.5 s'],
    [125000, '2 min 5 s'],
    [59_999, '60.0 s'],
  ])('formatDuration(%d) is %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [1234567, '1,234,567'],
    [-1000.7, '-1,000'],
    [999, '999'],
    [0, '0'],
    [576923, '576,923'],
    [NaN, 'NaN'],
    [Infinity, 'Infinity'],
  ])('groupDigits(%d) is %s', (n, text) => expect(groupDigits(n)).toBe(text));
});

describe('shellQuote', () => {
  it.each([
    ['refs/heads/main', 'refs/heads/main'],
    ['--format=%H', '--format=%H'],
    ['=x', "'=x'"],
    ['', "''"],
    ["it's", "'it'\\''s'"],
    ['a b', "'a b'"],
  ])('%s becomes %s', (arg, quoted) => expect(shellQuote(arg)).toBe(quoted));

  it('writes a whole command line', () => {
    expect(gitCommandLine(['commit', '-m', 'a message'])).toBe("git commit -m 'a message'");
  });
});

describe('paths', () => {
  it.each([
    ['/Users/ana/src', '/Users/ana/', '~/src'],
    ['/Users/ana', '/Users/ana', '~'],
    ['/Users/anabel', '/Users/ana', '/Users/anabel'],
    ['/x', null, '/x'],
    ['C:\\Users\\Ana\\src', 'c:\\users\\ana', '~\\src'],
  ])('homeRelative(%s, %s) is %s', (path, home, out) => expect(homeRelative(path, home)).toBe(out));

  it.each([
    ['Folder not found: /home/ana/does-not-exist', '/home/ana', 'Folder not found: ~/does-not-exist'],
    ['Could not watch /home/ana/r/.git for changes.', '/home/ana/', 'Could not watch ~/r/.git for changes.'],
    ['Not a repository: /home/ana.', '/home/ana', 'Not a repository: ~.'],
    ["'/home/ana/a' and “/home/ana/b”", '/home/ana', "'~/a' and “~/b”"],
    ['/home/ana/a then /home/ana/b', '/home/ana', '~/a then ~/b'],
    ['/home/anabel/x and /home/ana.bak/y', '/home/ana', '/home/anabel/x and /home/ana.bak/y'],
    ['/srv/home/ana/x and x/home/ana/y', '/home/ana', '/srv/home/ana/x and x/home/ana/y'],
    ['Folder not found: /home/ana', null, 'Folder not found: /home/ana'],
    ['Folder not found: C:\\Users\\Ana\\x', 'c:\\users\\ana', 'Folder not found: ~\\x'],
  ])('homeRelativeIn(%s, %s) is %s', (text, home, out) => expect(homeRelativeIn(text, home)).toBe(out));

  it.each([
    ['/Users/ana/src/vyn', '/Users/ana', '~/src'],
    ['/top', null, '/'],
    ['plain', null, '/'],
    ['C:\\repo', null, 'C:\\'],
  ])('parentFolder(%s) is %s', (path, home, out) => expect(parentFolder(path, home)).toBe(out));

  it('gives a repository a stable colour', () => {
    // FNV-1a of "" is the offset basis itself.
    expect(pathColor('')).toBe(2166136261 % 10);
    expect(pathColor('/a/repo')).toBe(pathColor('/a/repo'));
    expect(pathColor('/a/repo')).toBeGreaterThanOrEqual(0);
    expect(pathColor('/a/repo')).toBeLessThan(10);
  });
});

describe('cutMiddleToFit', () => {
  const within = (n: number) => (c: string) => [...new Intl.Segmenter().segment(c)].length <= n;
  it.each([
    ['short', 10, 'short'],
    ['abcdefghijklmnop', 10, 'abcde\u2026mnop'],
    ['abcdefghijklmnop', 2, 'a\u2026'],
    ['\u{1f468}\u200d\u{1f469}\u200d\u{1f467}xyzxyz\u{1f468}\u200d\u{1f469}\u200d\u{1f467}', 4, '\u{1f468}\u200d\u{1f469}\u200d\u{1f467}x\u2026\u{1f468}\u200d\u{1f469}\u200d\u{1f467}'],
  ])('cuts %s to fit %d graphemes', (text, n, cut) => expect(cutMiddleToFit(text, within(n))).toBe(cut));
});

describe('showInvisibles and shortName', () => {
  it('makes control and direction characters visible', () => {
    expect(showInvisibles('a\tb')).toBe('a\u2409b');
    expect(showInvisibles('x\u202ey')).toBe('x\u2039U+202E\u203ay');
    expect(showInvisibles('\u007f')).toBe('\u2421');
    expect(showInvisibles('\u0085')).toBe('\u2039U+0085\u203a');
    expect(showInvisibles('caf\u00e9 \u{1f600}')).toBe('caf\u00e9 \u{1f600}');
  });

  it('keeps names of 44 code points whole', () => {
    const name = 'x'.repeat(44);
    expect(shortName(name)).toBe(name);
  });

  it('cuts a long name in the middle to 44 code points', () => {
    const name = 'a'.repeat(30) + 'b'.repeat(30);
    const out = shortName(name);
    expect(Array.from(out)).toHaveLength(44);
    expect(out).toBe('a'.repeat(22) + '\u2026' + 'b'.repeat(21));
  });

  it('never splits a grapheme cluster', () => {
    const flag = '\u{1f1eb}\u{1f1f7}'; // one cluster of two code points
    const out = shortName(flag.repeat(30));
    const [front, back] = out.split('\u2026');
    expect(front.length % flag.length).toBe(0);
    expect(back.length % flag.length).toBe(0);
    expect(Array.from(out).length).toBeLessThanOrEqual(44);
    expect(Array.from(out).length).toBe(43);
  });

  it('counts an accented letter made of two code points as one cluster', () => {
    const e = 'e\u0301';
    const out = shortName(e.repeat(40));
    expect(out.split('\u2026').every((p) => p.length % 2 === 0)).toBe(true);
  });
});

describe('output lines', () => {
  it.each([
    ['', []],
    ['a\rb\n', ['b']],
    ['one\r\ntwo\n', ['one', 'two']],
    ['x\n\n', ['x', '']],
    ['a\tb\u0001', ['a\tb\u2401']],
  ])('%j gives %j', (text, lines) => expect(outputLines(text)).toEqual(lines));
});

describe('merge subjects and filters', () => {
  it.each([
    ["Merge branch 'topic'", 'topic', true],
    ["Merge branch 'topic' into main", 'topic', true],
    ["Merge branch 'topic' into main and more", 'topic', false],
    ["Merge remote-tracking branch 'origin/x'", 'origin/x', true],
    ["Merge tag 'v1'", 'v1', true],
    ["Merge branch 'other'", 'topic', false],
  ])('%s for %s is %s', (subject, name, yes) => expect(isDefaultMergeSubject(subject, name)).toBe(yes));

  it('matches literally and case-insensitively', () => {
    expect(findRegex('  ')).toBeNull();
    const re = findRegex('a.b');
    expect(splitMatches('xA.Bya_b', re)).toEqual([
      { text: 'x', match: false },
      { text: 'A.B', match: true },
      { text: 'ya_b', match: false },
    ]);
    expect(splitMatches('', re)).toEqual([{ text: '', match: false }]);
    expect(splitMatches('abc', null)).toEqual([{ text: 'abc', match: false }]);
    expect(splitMatches('(x)/', findRegex('(x)/'))).toEqual([{ text: '(x)/', match: true }]);
  });
});

describe('panel layout', () => {
  it.each([
    [215, 0],
    [400, 220],
    [1000, 550],
  ])('detailsRoom(%d, open log) is %d', (room, out) => expect(detailsRoom(room, true)).toBe(out));

  it('gives the whole room to details with the log closed', () => {
    expect(detailsRoom(215, false)).toBe(215);
    expect(panelRoom(500, 40, 100)).toBe(200);
    expect(panelRoom(100, 0, 0)).toBe(0);
  });

  it.each([
    [0.44, 500, 267],
    [0.44, 1000, 440],
    [0.9, 1000, 720],
    [0.1, 1000, 320],
  ])('infoWidth(%d, %d) is %d', (split, width, out) => expect(infoWidth(split, width)).toBe(out));

  it('turns a dragged width back into a split', () => {
    expect(splitFromWidth(100, 0)).toBe(0.44);
    expect(splitFromWidth(500, 1000)).toBe(0.5);
    expect(splitFromWidth(900, 1000)).toBe(0.72);
  });
});
