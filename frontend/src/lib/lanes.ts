// Paints the commit graph of the visible rows onto one canvas. The back end has laid the graph
// out as per-row halves; here a lane change and the straight line it meets across a row boundary
// become one S-curve, and every line lands on whole device pixels.

import { ROW_H } from './tuning';
import type { Edge, GraphRow } from './wire';

const MID = ROW_H / 2;
const LANE_W = 16;
/** Control points of a plain lane change: 0.8 of half a row. */
const PLAIN_PULL = 0.8 * MID;
/** The canvas content starts this far right of the graph column's left edge. */
export const GRAPH_INSET = 6;
const LINE_W = 2;
const MAX_AUTO_GRAPH_W = 240;
const MIN_GRAPH_W = 52;
const GRAPH_PAD = 12;
const SNAP_EPS = 0.000001;
/** Rows the pool may run ahead of its origin before the origin moves. */
const ORIGIN_SPAN = 8;

export const SHAPE_PLAIN = 0;
export const SHAPE_HIDDEN = 1;
export const SHAPE_JOINED = 2;
export const SHAPE_UPPER = 3;
export const SHAPE_LOWER = 4;

export function laneX(lane: number): number {
  return LANE_W * lane + 8;
}

export function graphWidthFor(maxLane: number, previous: number): number {
  return Math.max(MIN_GRAPH_W, Math.min(LANE_W * (maxLane + 1) + GRAPH_PAD, MAX_AUTO_GRAPH_W), previous);
}

export function crispWidth(width: number, ratio: number): number {
  return Math.max(1, Math.round(width * ratio)) / ratio;
}

export function crispOffset(position: number, ratio: number, lineWidth: number): number {
  const p = position * ratio;
  const w = Math.max(1, Math.round(lineWidth * ratio));
  const target = w % 2 === 1 ? Math.floor(p) + 0.5 : Math.round(p);
  return (target - p) / ratio;
}

export function canvasSize(width: number, height: number, ratio: number) {
  const backingWidth = Math.max(1, Math.floor(width * ratio + SNAP_EPS));
  const backingHeight = Math.max(1, Math.round(height * ratio));
  return { backingWidth, backingHeight, cssWidth: backingWidth / ratio, cssHeight: backingHeight / ratio };
}

export function snapRow(row: number, ratio: number): number {
  for (let r = row; r >= Math.max(0, row - ORIGIN_SPAN); r--) {
    const top = r * ROW_H * ratio;
    if (Math.abs(top - Math.round(top)) < SNAP_EPS) return r;
  }
  return row;
}

export function poolOrigin(origin: number, first: number, ratio: number): number {
  if (first >= origin && first <= origin + ORIGIN_SPAN) return origin;
  if (first > origin) return snapRow(Math.max(0, first - ORIGIN_SPAN), ratio);
  return snapRow(first, ratio);
}

export function snapSlack(ratio: number): number {
  let slack = 0;
  for (let n = ORIGIN_SPAN; n <= 15; n++) slack = Math.max(slack, n - snapRow(n, ratio));
  return slack;
}

// Boundary flags.
const CURVE_IN = 1;
const CURVE_IN_SOLE = 2;
const CURVE_OUT = 4;
const CURVE_OUT_SOLE = 8;

/** Per-lane counts at one row boundary: arrivals, curved arrivals, departures, curved
 * departures. Only the lanes touched are cleared between uses. */
class BoundaryCounts {
  private counts = new Int32Array(64 * 4);
  private touched: number[] = [];

  private bump(lane: number, slot: number): void {
    const at = lane * 4;
    if (at + 3 >= this.counts.length) {
      let size = this.counts.length;
      while (at + 3 >= size) size *= 2;
      const grown = new Int32Array(size);
      grown.set(this.counts);
      this.counts = grown;
    }
    if (this.counts[at] === 0 && this.counts[at + 1] === 0 && this.counts[at + 2] === 0 && this.counts[at + 3] === 0)
      this.touched.push(lane);
    this.counts[at + slot]++;
  }

  clear(): void {
    for (const lane of this.touched) this.counts.fill(0, lane * 4, lane * 4 + 4);
    this.touched.length = 0;
  }

  count(upper: readonly Edge[] | undefined, lower: readonly Edge[] | undefined): void {
    this.clear();
    if (!upper || !lower) return;
    for (const e of upper) {
      if (e.half === 'full') this.bump(e.from, 0);
      else if (e.half === 'bottom') {
        this.bump(e.to, 0);
        if (e.from !== e.to) this.bump(e.to, 1);
      }
    }
    for (const e of lower) {
      if (e.half === 'full') this.bump(e.from, 2);
      else if (e.half === 'top') {
        this.bump(e.from, 2);
        if (e.from !== e.to) this.bump(e.from, 3);
      }
    }
  }

  flags(lane: number): number {
    const at = lane * 4;
    if (at + 3 >= this.counts.length) return 0;
    const arrivals = this.counts[at];
    const curvedArrivals = this.counts[at + 1];
    const departures = this.counts[at + 2];
    const curvedDepartures = this.counts[at + 3];
    let f = 0;
    if (curvedArrivals === 1 && curvedDepartures === 0 && departures === 1) {
      f |= CURVE_IN;
      if (arrivals === 1) f |= CURVE_IN_SOLE;
    }
    if (curvedDepartures === 1 && curvedArrivals === 0 && arrivals === 1) {
      f |= CURVE_OUT;
      if (departures === 1) f |= CURVE_OUT_SOLE;
    }
    return f;
  }
}

export type EdgesOf = (row: number) => readonly Edge[] | undefined;

/** The shape of every edge of a range of rows, reused from frame to frame. */
export class JoinShapes {
  private shapes = new Uint8Array(256);
  private offsets = new Int32Array(64);
  private first = 0;
  private above = new BoundaryCounts();
  private below = new BoundaryCounts();

  compute(first: number, last: number, edgesOf: EdgesOf): void {
    this.first = first;
    const rows = Math.max(0, last - first);
    if (this.offsets.length < rows + 1) this.offsets = new Int32Array((rows + 1) * 2);
    this.above.clear();
    let at = 0;
    let current = first < last ? edgesOf(first) : undefined;
    for (let r = first; r < last; r++) {
      const next = r + 1 < last ? edgesOf(r + 1) : undefined;
      this.below.count(current, next);
      this.offsets[r - first] = at;
      const edges = current ?? [];
      if (this.shapes.length < at + edges.length) {
        const grown = new Uint8Array((at + edges.length) * 2);
        grown.set(this.shapes);
        this.shapes = grown;
      }
      for (const e of edges) this.shapes[at++] = this.shapeOf(e);
      [this.above, this.below] = [this.below, this.above];
      current = next;
    }
    this.offsets[rows] = at;
  }

  private shapeOf(e: Edge): number {
    if (e.half === 'bottom') {
      const f = this.below.flags(e.to);
      if (e.from !== e.to) return f & CURVE_IN ? SHAPE_JOINED : SHAPE_PLAIN;
      return f & CURVE_OUT_SOLE ? SHAPE_HIDDEN : SHAPE_PLAIN;
    }
    if (e.half === 'top') {
      const f = this.above.flags(e.from);
      if (e.from !== e.to) return f & CURVE_OUT ? SHAPE_JOINED : SHAPE_PLAIN;
      return f & CURVE_IN_SOLE ? SHAPE_HIDDEN : SHAPE_PLAIN;
    }
    const inAbove = (this.above.flags(e.from) & CURVE_IN_SOLE) !== 0;
    const outBelow = (this.below.flags(e.from) & CURVE_OUT_SOLE) !== 0;
    if (inAbove && outBelow) return SHAPE_HIDDEN;
    if (inAbove) return SHAPE_LOWER;
    if (outBelow) return SHAPE_UPPER;
    return SHAPE_PLAIN;
  }

  shape(row: number, edge: number): number {
    return this.shapes[this.offsets[row - this.first] + edge];
  }
}

/** The part of a 2-D context the painter uses (a recording fake in tests). */
export interface PathContext {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  bezierCurveTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): void;
}

function curve(ctx: PathContext, sx: number, sy: number, ex: number, ey: number, pull: number): void {
  ctx.moveTo(sx, sy);
  if (sx === ex) ctx.lineTo(ex, ey);
  else ctx.bezierCurveTo(sx, sy + pull, ex, ey - pull, ex, ey);
}

/** Adds one edge of a row whose top is at y to the path, drawn by its shape. */
export function traceEdge(ctx: PathContext, e: Edge, shape: number, y: number): void {
  const x = laneX(e.from);
  switch (shape) {
    case SHAPE_HIDDEN:
      return;
    case SHAPE_JOINED:
      if (e.half === 'bottom') curve(ctx, x, y + MID, laneX(e.to), y + ROW_H + MID, MID);
      else curve(ctx, x, y - MID, laneX(e.to), y + MID, MID);
      return;
    case SHAPE_UPPER:
      ctx.moveTo(x, y);
      ctx.lineTo(x, y + MID);
      return;
    case SHAPE_LOWER:
      ctx.moveTo(x, y + MID);
      ctx.lineTo(x, y + ROW_H);
      return;
    default: {
      const ex = e.half === 'full' ? x : laneX(e.to);
      const sy = e.half === 'bottom' ? y + MID : y;
      const ey = e.half === 'top' ? y + MID : y + ROW_H;
      curve(ctx, x, sy, ex, ey, PLAIN_PULL);
    }
  }
}

export interface RowSource {
  get(index: number): GraphRow | undefined;
}

export const EMPTY_ROWS: RowSource = { get: () => undefined };

export interface CanvasLike {
  width: number;
  height: number;
  style: { width: string; height: string };
  getContext(kind: '2d'): CanvasRenderingContext2D | null;
}

const FALLBACK_COLOR = '#888';

export class LanePainter {
  colors: string[] = Array.from({ length: 10 }, () => FALLBACK_COLOR);
  faint = FALLBACK_COLOR;
  private shapes = new JoinShapes();
  private last = { width: -1, height: -1, ratio: -1 };
  // The canvas holds nothing: another empty draw leaves it alone. Clearing marks the canvas
  // changed, and a wide graph's canvas then costs a full upload on every frame of a drag.
  private blank = false;

  readColors(root: Element): void {
    const style = getComputedStyle(root);
    const read = (name: string) => style.getPropertyValue(name).trim() || FALLBACK_COLOR;
    this.colors = Array.from({ length: 10 }, (_, i) => read(`--lane-${i}`));
    this.faint = read('--text-faint');
  }

  draw(
    canvas: CanvasLike,
    rows: RowSource,
    range: { first: number; last: number },
    originRow: number,
    width: number,
    canvasRows: number,
    ratio: number,
  ): boolean {
    const ctx = canvas.getContext('2d');
    if (!ctx) return false;
    const height = Math.max(1, canvasRows) * ROW_H;
    const resized = width !== this.last.width || height !== this.last.height || ratio !== this.last.ratio;
    const { first, last } = range;
    let hasRows = false;
    for (let i = first; i < last && !hasRows; i++) hasRows = rows.get(i) !== undefined;
    if (!resized && this.blank && !hasRows) return false;
    if (resized) {
      const size = canvasSize(width, height, ratio);
      canvas.width = size.backingWidth;
      canvas.height = size.backingHeight;
      canvas.style.width = `${size.cssWidth}px`;
      canvas.style.height = `${size.cssHeight}px`;
      this.last = { width, height, ratio };
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.scale(ratio, ratio);
    ctx.translate(GRAPH_INSET + crispOffset(GRAPH_INSET + laneX(0), ratio, LINE_W), 0);
    ctx.lineWidth = crispWidth(LINE_W, ratio);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.setLineDash([]);

    const edgesOf: EdgesOf = (i) => {
      const row = rows.get(i);
      return row && row.kind !== 'uncommitted' ? row.edges : undefined;
    };
    this.shapes.compute(first, last, edgesOf);

    let any = false;
    let uncommitted: GraphRow | undefined;
    for (let c = 0; c < 10; c++) {
      ctx.beginPath();
      let collected = false;
      for (let i = first; i < last; i++) {
        const row = rows.get(i);
        if (!row) continue;
        any = true;
        if (row.kind === 'uncommitted') {
          uncommitted = row;
          continue;
        }
        const y = (i - originRow) * ROW_H;
        for (let k = 0; k < row.edges.length; k++) {
          const e = row.edges[k];
          if (e.color % 10 !== c) continue;
          traceEdge(ctx, e, this.shapes.shape(i, k), y);
          collected = true;
        }
      }
      if (collected) {
        ctx.strokeStyle = this.colors[c];
        ctx.stroke();
      }
    }

    if (uncommitted) {
      const y = (uncommitted.index - originRow) * ROW_H;
      ctx.beginPath();
      for (const e of uncommitted.edges) traceEdge(ctx, e, SHAPE_PLAIN, y);
      ctx.setLineDash([2, 3]);
      ctx.lineCap = 'butt';
      ctx.strokeStyle = this.faint;
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.lineCap = 'round';
    }

    for (let i = first; i < last; i++) {
      const row = rows.get(i);
      if (!row) continue;
      const x = laneX(row.lane);
      const y = (i - originRow) * ROW_H + MID;
      const color = this.colors[row.color % 10];
      if (row.kind === 'uncommitted' || row.isHead) {
        ctx.save();
        ctx.globalCompositeOperation = 'destination-out';
        ctx.beginPath();
        ctx.arc(x, y, 5, 0, Math.PI * 2);
        ctx.fill();
        ctx.restore();
        ctx.beginPath();
        if (row.kind === 'uncommitted') {
          ctx.arc(x, y, 3.75, 0, Math.PI * 2);
          ctx.lineWidth = 1.5;
          ctx.strokeStyle = this.faint;
        } else {
          ctx.arc(x, y, 4, 0, Math.PI * 2);
          ctx.lineWidth = crispWidth(LINE_W, ratio);
          ctx.strokeStyle = color;
        }
        ctx.stroke();
        ctx.lineWidth = crispWidth(LINE_W, ratio);
      } else if (row.kind === 'stash') {
        ctx.fillStyle = color;
        ctx.fillRect(x - 3.5, y - 3.5, 7, 7);
      } else {
        ctx.fillStyle = color;
        ctx.beginPath();
        ctx.arc(x, y, row.isMerge ? 3 : 4, 0, Math.PI * 2);
        ctx.fill();
      }
    }
    this.blank = !any;
    return any;
  }
}
