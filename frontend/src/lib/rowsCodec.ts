// A page of history rows in a form that crosses to and from a worker cheaply: a busy graph's
// rows carry a couple of hundred edges each, and as objects a page of them is tens of thousands
// of allocations to decode or to copy between threads. Here every edge is four numbers in one
// typed array, moved without copying, and a row makes its edge objects only when it is drawn.

import { CoreError, failureText, hasErrorShape } from './coreError';
import type { Edge, EdgeHalf, GraphRow, RowsPage } from './wire';

const HALVES: readonly EdgeHalf[] = ['top', 'bottom', 'full'];
const FIELDS_PER_EDGE = 4;

export type RowWithoutEdges = Omit<GraphRow, 'edges'>;

export interface PackedRows {
  generation: number;
  start: number;
  rows: RowWithoutEdges[];
  /** from, to, color, half (index into HALVES) of every edge, row after row. */
  edges: Int32Array;
  /** Row i's edges are entries edgeStarts[i] to edgeStarts[i + 1] - 1. */
  edgeStarts: Uint32Array;
}

/** The outcome of reading one get_rows envelope: the packed page, or the error it carried. */
export type PackedReply = { ok: PackedRows } | { err: { code: string; message: string; detail: string | null } };

function readFailure(message: string, detail: string): PackedReply {
  return { err: { code: 'io', message, detail } };
}

/** Reads the envelope text of a get_rows reply; never throws. */
export function packRowsReply(text: string): PackedReply {
  let envelope: { ok?: unknown; err?: unknown };
  try {
    envelope = JSON.parse(text) ?? {};
  } catch (e) {
    return readFailure('Could not read the rows', failureText(e));
  }
  if (envelope.err !== undefined && envelope.err !== null) {
    const err = envelope.err;
    if (hasErrorShape(err))
      return { err: { code: err.code, message: err.message, detail: typeof err.detail === 'string' ? err.detail : null } };
    return readFailure('Malformed error', failureText(err));
  }
  const page = envelope.ok as RowsPage | undefined;
  if (!page || typeof page !== 'object' || !Array.isArray(page.rows)) return readFailure('Could not read the rows', 'The reply holds no rows.');
  let count = 0;
  for (const row of page.rows) count += Array.isArray(row?.edges) ? row.edges.length : 0;
  const edges = new Int32Array(count * FIELDS_PER_EDGE);
  const edgeStarts = new Uint32Array(page.rows.length + 1);
  const rows: RowWithoutEdges[] = [];
  let at = 0;
  page.rows.forEach((row, i) => {
    edgeStarts[i] = at / FIELDS_PER_EDGE;
    for (const e of row.edges ?? []) {
      edges[at++] = e.from;
      edges[at++] = e.to;
      edges[at++] = e.color;
      edges[at++] = Math.max(0, HALVES.indexOf(e.half));
    }
    const { edges: _, ...rest } = row;
    rows.push(rest);
  });
  edgeStarts[page.rows.length] = at / FIELDS_PER_EDGE;
  return { ok: { generation: page.generation, start: page.start, rows, edges, edgeStarts } };
}

function edgesOf(packed: PackedRows, i: number): Edge[] {
  const out: Edge[] = [];
  for (let k = packed.edgeStarts[i]; k < packed.edgeStarts[i + 1]; k++) {
    const at = k * FIELDS_PER_EDGE;
    out.push({ from: packed.edges[at], to: packed.edges[at + 1], color: packed.edges[at + 2], half: HALVES[packed.edges[at + 3]] });
  }
  return out;
}

/** The rows of a packed page as ordinary row records; each makes its edges on first use. */
export function unpackRows(packed: PackedRows): RowsPage {
  const rows = packed.rows.map((row, i) => {
    let made: Edge[] | null = null;
    return Object.defineProperty(row as GraphRow, 'edges', {
      enumerable: true,
      configurable: true,
      get: () => (made ??= edgesOf(packed, i)),
      set: (value: Edge[]) => (made = value),
    });
  });
  return { generation: packed.generation, start: packed.start, rows };
}

/** The page of a read reply, or its error as the transports throw it. */
export function pageOf(reply: PackedReply): RowsPage {
  if ('err' in reply) throw CoreError.from(reply.err);
  return unpackRows(reply.ok);
}
