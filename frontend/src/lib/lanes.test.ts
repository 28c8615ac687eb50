import { describe, expect, it } from 'vitest';
import {
  JoinShapes,
  LanePainter,
  SHAPE_HIDDEN,
  SHAPE_JOINED,
  SHAPE_LOWER,
  SHAPE_PLAIN,
  SHAPE_UPPER,
  canvasSize,
  crispOffset,
  crispWidth,
  graphWidthFor,
  laneX,
  poolOrigin,
  snapRow,
  snapSlack,
  type CanvasLike,
} from './lanes';
import type { Edge, GraphRow } from './wire';

const e = (from: number, to: number, half: Edge['half'], color = 0): Edge => ({ from, to, color, half });

function shapesOf(rows: Edge[][]) {
  const js = new JoinShapes();
  js.compute(0, rows.length, (r) => rows[r]);
  return rows.map((edges, r) => edges.map((_, k) => js.shape(r, k)));
}

describe('join shapes', () => {
  it('joins a lane change with the straight line it meets into one S-curve', () => {
    const shapes = shapesOf([
      [e(2, 2, 'top'), e(2, 1, 'bottom')],
      [e(1, 1, 'full')],
      [e(1, 1, 'top')],
    ]);
    expect(shapes[0]).toEqual([SHAPE_PLAIN, SHAPE_JOINED]);
    expect(shapes[1]).toEqual([SHAPE_LOWER]);
  });

  it('draws the straight line whole when a second line arrives at the lane', () => {
    const shapes = shapesOf([
      [e(2, 1, 'bottom'), e(1, 1, 'full')],
      [e(1, 1, 'full')],
    ]);
    expect(shapes[0]).toEqual([SHAPE_JOINED, SHAPE_PLAIN]);
    expect(shapes[1]).toEqual([SHAPE_PLAIN]);
  });

  it('joins neither when a curve arrives and another leaves at the same lane', () => {
    const shapes = shapesOf([[e(2, 1, 'bottom')], [e(1, 0, 'top')]]);
    expect(shapes).toEqual([[SHAPE_PLAIN], [SHAPE_PLAIN]]);
  });

  it('hides the half a curve covers next to a node and joins a departing curve', () => {
    const shapes = shapesOf([
      [e(0, 0, 'full')],
      [e(0, 0, 'full')],
      [e(0, 1, 'top')],
    ]);
    // Boundary 1/2: one arrival at 0, one curved departure: a sole curve out.
    expect(shapes[2]).toEqual([SHAPE_JOINED]);
    expect(shapes[1]).toEqual([SHAPE_UPPER]);
    expect(shapes[0]).toEqual([SHAPE_PLAIN]);
  });

  it('hides a through line met by curves on both sides, and a straight node half', () => {
    const shapes = shapesOf([
      [e(1, 0, 'bottom')],
      [e(0, 0, 'full')],
      [e(0, 1, 'top')],
    ]);
    expect(shapes[1]).toEqual([SHAPE_HIDDEN]);
    const node = shapesOf([[e(1, 0, 'bottom')], [e(0, 0, 'top')]]);
    expect(node[1]).toEqual([SHAPE_HIDDEN]);
  });

  it('never joins across an unloaded or uncommitted row', () => {
    const js = new JoinShapes();
    const rows: (Edge[] | undefined)[] = [[e(2, 1, 'bottom')], undefined, [e(1, 1, 'top')]];
    js.compute(0, 3, (r) => rows[r]);
    expect(js.shape(0, 0)).toBe(SHAPE_PLAIN);
    expect(js.shape(2, 0)).toBe(SHAPE_PLAIN);
  });

  it('counts lanes far above the first table size', () => {
    const shapes = shapesOf([[e(200, 150, 'bottom')], [e(150, 150, 'full')]]);
    expect(shapes).toEqual([[SHAPE_JOINED], [SHAPE_LOWER]]);
  });
});

describe('geometry', () => {
  it.each([
    [0, 0, 52],
    [20, 0, 240],
    [2, 100, 100],
    [3, 0, 76],
  ])('graphWidthFor(%d, %d) is %d', (lane, prev, w) => expect(graphWidthFor(lane, prev)).toBe(w));

  it('keeps lines sharp at any pixel ratio', () => {
    expect(canvasSize(100, 52, 1)).toEqual({ backingWidth: 100, backingHeight: 52, cssWidth: 100, cssHeight: 52 });
    expect(canvasSize(100, 52, 2)).toEqual({ backingWidth: 200, backingHeight: 104, cssWidth: 100, cssHeight: 52 });
    expect(crispWidth(2, 2) * 2).toBe(4);
    expect(crispWidth(2, 1.25)).toBeCloseTo(2.4);
    // An even device width is centred on a pixel edge, an odd one on a pixel centre.
    expect(crispOffset(14, 2, 2)).toBe(0);
    expect(crispOffset(14, 1, 1)).toBe(0.5);
    expect(crispOffset(14.25, 2, 2)).toBeCloseTo(0.25);
    expect(laneX(3)).toBe(56);
  });

  it('snaps the pool origin to rows that start on whole device pixels', () => {
    expect(snapRow(7, 1)).toBe(7);
    // 26 × 1.25 = 32.5: only even rows start on a whole pixel.
    expect(snapRow(7, 1.25)).toBe(6);
    expect(poolOrigin(10, 14, 1)).toBe(10);
    expect(poolOrigin(10, 30, 1)).toBe(22);
    expect(poolOrigin(10, 4, 1)).toBe(4);
    expect(snapSlack(1)).toBe(0);
    expect(snapSlack(1.25)).toBe(1);
  });
});

type Call = [string, ...unknown[]];

function recorder() {
  const calls: Call[] = [];
  const ctx: Record<string, unknown> = {};
  for (const name of ['setTransform', 'clearRect', 'scale', 'translate', 'beginPath', 'moveTo', 'lineTo',
    'bezierCurveTo', 'stroke', 'fill', 'arc', 'fillRect', 'save', 'restore', 'setLineDash']) {
    ctx[name] = (...args: unknown[]) => calls.push([name, ...args]);
  }
  const props: Record<string, unknown> = {};
  const proxy = new Proxy(ctx, {
    set(_t, key, value) {
      props[key as string] = value;
      calls.push(['set ' + String(key), value]);
      return true;
    },
    get(t, key) {
      return key in t ? t[key as string] : props[key as string];
    },
  });
  const canvas: CanvasLike = {
    width: 0,
    height: 0,
    style: { width: '', height: '' },
    getContext: () => proxy as unknown as CanvasRenderingContext2D,
  };
  return { calls, canvas };
}

function graphRow(index: number, over: Partial<GraphRow>): GraphRow {
  return {
    index, kind: 'commit', hash: `h${index}`, parents: [], author: '', email: '', time: 0, subject: '',
    lane: 0, color: 0, edges: [], labels: [], isHead: false, isMerge: false, detachedWorktrees: [], ...over,
  };
}

describe('painting', () => {
  it('strokes once per colour class, maps colour 13 to lane colour 3 and sizes the backing store', () => {
    const { calls, canvas } = recorder();
    const painter = new LanePainter();
    painter.colors = ['c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9'];
    const rows = [
      graphRow(0, { edges: [e(0, 0, 'bottom', 13), e(1, 1, 'full', 3)], color: 13 }),
      graphRow(1, { edges: [e(0, 0, 'top', 13), e(1, 1, 'full', 3)], color: 13 }),
    ];
    const drew = painter.draw(canvas, { get: (i) => rows[i] }, { first: 0, last: 2 }, 0, 60, 2, 2);
    expect(drew).toBe(true);
    expect(canvas.width).toBe(120);
    expect(canvas.height).toBe(104);
    const strokes = calls.filter((c) => c[0] === 'set strokeStyle').map((c) => c[1]);
    expect(strokes).toEqual(['c3']);
    expect(calls.filter((c) => c[0] === 'stroke')).toHaveLength(1);
    expect(calls.find((c) => c[0] === 'set lineWidth')?.[1]).toBe(2);
  });

  it('draws the uncommitted row dashed and faint, and reports no rows when none is loaded', () => {
    const { calls, canvas } = recorder();
    const painter = new LanePainter();
    painter.faint = 'faint';
    const rows = [
      graphRow(0, { kind: 'uncommitted', hash: 'uncommitted', edges: [e(0, 0, 'bottom')] }),
      graphRow(1, { edges: [e(0, 0, 'top')] }),
    ];
    painter.draw(canvas, { get: (i) => rows[i] }, { first: 0, last: 2 }, 0, 60, 2, 1);
    expect(calls).toContainEqual(['setLineDash', [2, 3]]);
    const dashAt = calls.findIndex((c) => c[0] === 'setLineDash' && (c[1] as number[]).length === 2);
    expect(calls.slice(dashAt).find((c) => c[0] === 'set strokeStyle')?.[1]).toBe('faint');
    // The row below the uncommitted one keeps its top half plain: a straight line.
    expect(calls.some((c) => c[0] === 'bezierCurveTo')).toBe(false);

    const empty = recorder();
    expect(painter.draw(empty.canvas, { get: () => undefined }, { first: 0, last: 5 }, 0, 60, 5, 1)).toBe(false);
  });

  it('leaves a blank canvas alone until there are rows to draw or its size changes', () => {
    const { calls, canvas } = recorder();
    const painter = new LanePainter();
    const none = { get: () => undefined };
    const clears = () => calls.filter((c) => c[0] === 'clearRect').length;
    painter.draw(canvas, none, { first: 0, last: 5 }, 0, 60, 5, 1);
    expect(clears()).toBe(1);
    painter.draw(canvas, none, { first: 40, last: 45 }, 40, 60, 5, 1);
    expect(clears()).toBe(1);
    painter.draw(canvas, none, { first: 40, last: 45 }, 40, 80, 5, 1);
    expect(clears()).toBe(2);
    const rows = [graphRow(0, { edges: [e(0, 0, 'full')] })];
    expect(painter.draw(canvas, { get: (i) => rows[i] }, { first: 0, last: 1 }, 0, 80, 5, 1)).toBe(true);
    expect(clears()).toBe(3);
    // Rows gone again (a jump): the canvas is cleared once, then left alone.
    painter.draw(canvas, none, { first: 40, last: 45 }, 40, 80, 5, 1);
    painter.draw(canvas, none, { first: 50, last: 55 }, 50, 80, 5, 1);
    expect(clears()).toBe(4);
  });

  it('draws a joined lane change as one curve a full row high', () => {
    const { calls, canvas } = recorder();
    const painter = new LanePainter();
    const rows = [
      graphRow(0, { lane: 1, edges: [e(1, 0, 'bottom')] }),
      graphRow(1, { edges: [e(0, 0, 'full')] }),
      graphRow(2, { edges: [e(0, 0, 'top')] }),
    ];
    painter.draw(canvas, { get: (i) => rows[i] }, { first: 0, last: 3 }, 0, 60, 3, 1);
    const curves = calls.filter((c) => c[0] === 'bezierCurveTo');
    expect(curves).toEqual([['bezierCurveTo', 24, 26, 8, 26, 8, 39]]);
    // The through line of row 1 draws only its lower half: from its middle to its bottom.
    expect(calls).toContainEqual(['moveTo', 8, 39]);
    expect(calls).toContainEqual(['lineTo', 8, 52]);
  });
});
