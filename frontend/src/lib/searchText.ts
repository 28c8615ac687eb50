// How a search's needle is found in the texts the grid shows, and how its result is worded.

import { groupDigits } from './text';

/** The query trimmed and lower-cased; null when blank. */
export function needleOf(query: string): string | null {
  const t = query.trim().toLowerCase();
  return t === '' ? null : t;
}

const ASCII = /^[\x00-\x7f]*$/;

/** [before, match, after] at the first case-insensitive occurrence of the needle. Lower-casing
 * may change a character's length (İ becomes two units), so the match is mapped back onto the
 * text unit by unit and widened to whole characters. */
export function splitAtMatch(text: string, needle: string | null): [string, string, string] {
  if (!needle) return [text, '', ''];
  if (ASCII.test(text)) {
    const at = text.toLowerCase().indexOf(needle);
    if (at < 0) return [text, '', ''];
    return [text.slice(0, at), text.slice(at, at + needle.length), text.slice(at + needle.length)];
  }
  let lowered = '';
  const starts: number[] = [];
  const ends: number[] = [];
  let pos = 0;
  for (const ch of text) {
    const lc = ch.toLowerCase();
    for (let k = 0; k < lc.length; k++) {
      starts.push(pos);
      ends.push(pos + ch.length);
    }
    lowered += lc;
    pos += ch.length;
  }
  const at = lowered.indexOf(needle);
  if (at < 0) return [text, '', ''];
  const start = starts[at];
  const end = ends[at + needle.length - 1];
  return [text.slice(0, start), text.slice(start, end), text.slice(end)];
}

/** How many leading characters of a hash the needle marks: only needles of at least four hex
 * digits that begin the hash, and never more than the shown eight. */
export function hashMarkLength(hash: string, needle: string | null): number {
  if (!needle || needle.length < 4 || !/^[0-9a-f]+$/.test(needle)) return 0;
  if (!hash.toLowerCase().startsWith(needle)) return 0;
  return Math.min(needle.length, 8);
}

export function resultText(index: number, count: number): string {
  if (count === 0) return 'No results';
  if (index >= 0) return `${groupDigits(index + 1)} of ${groupDigits(count)}`;
  if (count === 1) return '1 result';
  return `${groupDigits(count)} results`;
}

/** The note after the result text when some hits lie past the rows the grid can show (the box
 * is narrow: its tooltip says why). */
export function beyondText(count: number): string {
  return count === 0 ? '' : `${groupDigits(count)} not shown`;
}
