// How the page writes times, numbers, names, paths and command lines. Every text that comes from
// git or the file system goes through `showInvisibles` (directly or through `shortName`) before
// it is shown, so that control and direction-changing characters cannot disguise what it says.

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function shortHash(hash: string): string {
  return hash.slice(0, 8);
}

function unit(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'} ago`;
}

export function timeAgo(ms: number, now: number = Date.now()): string {
  const d = now - ms;
  if (d < MINUTE) return 'just now';
  if (d < HOUR) return `${Math.floor(d / MINUTE)} min ago`;
  if (d < DAY) return `${Math.floor(d / HOUR)} h ago`;
  if (d < 2 * DAY) return 'yesterday';
  const days = Math.floor(d / DAY);
  if (days < 14) return unit(days, 'day');
  if (days < 60) return unit(Math.floor(days / 7), 'week');
  if (days < 365) return unit(Math.floor(days / 30), 'month');
  return unit(Math.floor(days / 365), 'year');
}

const two = (n: number) => String(n).padStart(2, '0');

export function shortDate(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function longDate(seconds: number): string {
  const d = new Date(seconds * 1000);
  const offset = -d.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  const zone = `UTC${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`;
  return `${WEEKDAYS[d.getDay()]}, ${shortDate(seconds)}:${two(d.getSeconds())} (${zone})`;
}

export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  const s = Math.round(ms / 1000);
  return `${Math.floor(s / 60)} min ${s % 60} s`;
}

export function groupDigits(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  const whole = Math.trunc(n);
  const digits = Math.abs(whole).toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 0 });
  const grouped = digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return whole < 0 ? `-${grouped}` : grouped;
}

// Control characters, soft hyphen, Arabic letter mark, zero-width and direction marks, line and
// paragraph separators, embeddings and overrides, word joiner and isolates, byte-order mark.
const INVISIBLE =
  /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff]/g;

export function showInvisibles(text: string): string {
  return text.replace(INVISIBLE, (c) => {
    const code = c.charCodeAt(0);
    if (code <= 0x1f) return String.fromCharCode(0x2400 + code);
    if (code === 0x7f) return '\u2421';
    return `\u2039U+${code.toString(16).toUpperCase().padStart(4, '0')}\u203a`;
  });
}

const NAME_MAX = 44;

function graphemes(text: string): string[] {
  if (typeof Intl !== 'undefined' && 'Segmenter' in Intl) {
    const seg = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    return Array.from(seg.segment(text), (s) => s.segment);
  }
  return Array.from(text);
}

const codePoints = (s: string) => {
  let n = 0;
  for (const _ of s) n++;
  return n;
};

/**
 * `showInvisibles` for a multi-line text shown in a pre-formatted block (a commit message's body):
 * its line breaks and tabs keep laying the text out, every other invisible character is shown.
 */
export function showInvisiblesKeepingLayout(text: string): string {
  return text
    .split(/\r?\n/)
    .map((line) => line.split('\t').map(showInvisibles).join('\t'))
    .join('\n');
}

const CONTROL_NAMES = [
  'NUL', 'SOH', 'STX', 'ETX', 'EOT', 'ENQ', 'ACK', 'BEL', 'BS', 'HT', 'LF', 'VT', 'FF', 'CR', 'SO', 'SI',
  'DLE', 'DC1', 'DC2', 'DC3', 'DC4', 'NAK', 'SYN', 'ETB', 'CAN', 'EM', 'SUB', 'ESC', 'FS', 'GS', 'RS', 'US',
];

export interface TextPiece {
  text: string;
  /** For a control picture: the control's short name ("HT"), drawn as a mark because the
   * page's fonts have no glyph for the picture itself. */
  control: string | null;
}

/** A text that went through `showInvisibles`, in pieces: plain runs and single control pictures. */
export function controlPieces(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let run = '';
  for (const c of text) {
    const code = c.codePointAt(0)!;
    const name = code >= 0x2400 && code <= 0x241f ? CONTROL_NAMES[code - 0x2400] : code === 0x2421 ? 'DEL' : null;
    if (name === null) {
      run += c;
      continue;
    }
    if (run) pieces.push({ text: run, control: null });
    run = '';
    pieces.push({ text: c, control: name });
  }
  if (run || pieces.length === 0) pieces.push({ text: run, control: null });
  return pieces;
}

/** A branch, remote, tag or path as labels and titles show it: invisibles made visible, a long
 * name cut in the middle on grapheme boundaries. */
export function shortName(name: string): string {
  const shown = showInvisibles(name);
  if (codePoints(shown) <= NAME_MAX) return shown;
  const parts = graphemes(shown);
  const budget = NAME_MAX - 1;
  let front = '';
  let back = '';
  let frontLen = 0;
  let backLen = 0;
  let i = 0;
  let j = parts.length - 1;
  while (i <= j) {
    const fromFront = frontLen <= backLen;
    const g = fromFront ? parts[i] : parts[j];
    const len = codePoints(g);
    if (frontLen + backLen + len > budget) break;
    if (fromFront) {
      front += g;
      frontLen += len;
      i++;
    } else {
      back = g + back;
      backLen += len;
      j--;
    }
  }
  return `${front}\u2026${back}`;
}

/**
 * The text as it fits: whole, or cut once in the middle with "…", keeping as many whole
 * graphemes as `fits` allows, taken alternately from the front and the back (front first).
 */
export function cutMiddleToFit(text: string, fits: (candidate: string) => boolean): string {
  if (fits(text)) return text;
  const parts = graphemes(text);
  const cut = (keep: number) => {
    const front = Math.ceil(keep / 2);
    return `${parts.slice(0, front).join('')}\u2026${parts.slice(parts.length - (keep - front)).join('')}`;
  };
  let lo = 0;
  let hi = parts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (fits(cut(mid))) lo = mid;
    else hi = mid - 1;
  }
  return cut(lo);
}

function separatorOf(path: string): string {
  return path.includes('\\') && !path.includes('/') ? '\\' : '/';
}

export function homeRelative(path: string, home: string | null | undefined): string {
  if (!home) return path;
  const sep = separatorOf(home);
  let h = home;
  while (h.length > 1 && h.endsWith(sep)) h = h.slice(0, -1);
  const fold = sep === '\\' ? (s: string) => s.toLowerCase() : (s: string) => s;
  const p = fold(path);
  const hf = fold(h);
  if (p === hf) return '~';
  if (p.startsWith(hf + sep)) return '~' + path.slice(h.length);
  return path;
}

const PATH_STARTS = ` \t\n'"“‘(<[=`;
const PATH_ENDS = ` \t\n'"”’)>],;:`;

/** A text from the back end (an error message, say) with every path under the home folder
 * written home-relative, as the page writes the paths it shows itself. A path counts where the
 * home folder starts the text or follows a space, a quote or a bracket, and is the whole folder:
 * followed by a separator, the end, a space, a closing mark, or a full stop ending a sentence. */
export function homeRelativeIn(text: string, home: string | null | undefined): string {
  if (!home) return text;
  const sep = separatorOf(home);
  let h = home;
  while (h.length > 1 && h.endsWith(sep)) h = h.slice(0, -1);
  if (h === sep) return text;
  const fold = sep === '\\' ? (t: string) => t.toLowerCase() : (t: string) => t;
  const folded = fold(text);
  const needle = fold(h);
  let out = '';
  let from = 0;
  for (let at = folded.indexOf(needle); at >= 0; at = folded.indexOf(needle, at + 1)) {
    if (at < from) continue;
    const before = at === 0 ? ' ' : text[at - 1];
    const end = at + h.length;
    const after = text[end] ?? ' ';
    const sentenceEnd = after === '.' && (text[end + 1] ?? ' ').trim() === '';
    if (!PATH_STARTS.includes(before) || !(after === sep || PATH_ENDS.includes(after) || sentenceEnd)) continue;
    out += text.slice(from, at) + '~';
    from = end;
  }
  return out + text.slice(from);
}

export function parentFolder(path: string, home: string | null | undefined): string {
  const sep = separatorOf(path);
  const at = path.lastIndexOf(sep);
  let parent = at <= 0 ? sep : path.slice(0, at);
  if (/^[A-Za-z]:$/.test(parent)) parent += sep;
  return homeRelative(parent, home);
}

/** A lane colour number 0 to 9 for a repository, stable across runs. */
export function pathColor(path: string): number {
  let h = 2166136261;
  for (let i = 0; i < path.length; i++) {
    h ^= path.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h >>> 0) % 10;
}

const SAFE_ARG = /^[A-Za-z0-9_@%+:,./-][A-Za-z0-9_@%+:,./=-]*$/;

export function shellQuote(arg: string): string {
  if (SAFE_ARG.test(arg)) return arg;
  return `'${arg.replace(/'/g, `'\\''`)}'`;
}

export function gitCommandLine(args: readonly string[]): string {
  return ['git', ...args.map(shellQuote)].join(' ');
}

/** Command output as display lines: progress rewritten with carriage returns shows its last
 * state, tabs stay, everything else invisible is made visible. */
export function outputLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((raw) => {
    let line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const cr = line.lastIndexOf('\r');
    if (cr >= 0) line = line.slice(cr + 1);
    return line.split('\t').map(showInvisibles).join('\t');
  });
}

export function isDefaultMergeSubject(subject: string, name: string): boolean {
  for (const kind of ['branch', 'remote-tracking branch', 'tag', 'commit']) {
    const t = `Merge ${kind} '${name}'`;
    if (subject === t) return true;
    if (subject.startsWith(`${t} into `) && !/\s/.test(subject.slice(t.length + 6))) return true;
  }
  return false;
}

export function findRegex(text: string): RegExp | null {
  const t = text.trim();
  if (t === '') return null;
  return new RegExp(t.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&'), 'giu');
}

export interface MatchSegment {
  text: string;
  match: boolean;
}

export function splitMatches(text: string, pattern: RegExp | null): MatchSegment[] {
  if (!pattern) return [{ text, match: false }];
  const out: MatchSegment[] = [];
  let at = 0;
  for (const m of text.matchAll(new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : pattern.flags + 'g'))) {
    if (m[0] === '') continue;
    const start = m.index ?? 0;
    if (start > at) out.push({ text: text.slice(at, start), match: false });
    out.push({ text: m[0], match: true });
    at = start + m[0].length;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), match: false });
  return out;
}

/** The page runs inside the application shell (the shell's page script is there). */
export function inShell(): boolean {
  if (typeof window === 'undefined') return false;
  return Boolean((window as unknown as { vynShell?: unknown }).vynShell);
}

export function isMac(): boolean {
  if (typeof navigator === 'undefined') return false;
  const platform = navigator.platform || navigator.userAgent || '';
  return /mac/i.test(platform);
}

/** Shortcut label: "⌘⇧L" on the Mac, "Ctrl+Shift+L" elsewhere. */
export function shortcutLabel(key: string, shift = false): string {
  return isMac() ? `\u2318${shift ? '\u21e7' : ''}${key}` : `Ctrl+${shift ? 'Shift+' : ''}${key}`;
}
