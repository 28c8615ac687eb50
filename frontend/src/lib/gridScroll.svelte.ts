// When the history grid fills its rows and when it asks for them: on each frame it says whether
// the slots show rows or placeholders and which rows to fetch, from how the view has moved and
// when. Time comes from an injected clock, so the policy can be driven without waiting.

import { drawRange } from './gridModel';
import {
  HELD_REST_FACTOR,
  HELD_REST_MAX_MS,
  JUMP_FETCH_REST_MS,
  JUMP_FILL_DELAY_MS,
  JUMP_FILL_INTERVAL_MS,
  PREFETCH_ROWS,
} from './tuning';

export interface GridClock {
  now(): number;
  /** Runs `fn` once after `ms`; the returned function cancels it. */
  after(ms: number, fn: () => void): () => void;
}

export const pageClock: GridClock = {
  now: () => performance.now(),
  after: (ms, fn) => {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
};

/** Rows to ask the cache for; `neighbours` also wants the pages on either side. */
export interface RowFetch {
  first: number;
  last: number;
  neighbours: boolean;
}

export interface FramePlan {
  /** Slots show the cache's rows; otherwise placeholders (and the canvas no rows). */
  fill: boolean;
  range: ReturnType<typeof drawRange>;
  fetch: RowFetch | null;
}

export interface FrameInput {
  viewport: number;
  /** Rows the grid scrolls through. */
  rowCount: number;
  /** The history has rows to fetch. */
  hasRows: boolean;
}

/** Gaps between a held drag's moves that set how long it must stay put to count as resting. */
const GAPS_KEPT = 4;

export class GridScroll {
  /** The scroller's offset as last reported. */
  offset = 0;

  private previousOffset = 0;
  private fillAt = 0;
  private lastJumpFill = -Infinity;
  private lastJump = -Infinity;
  private fetchAt = 0;
  private lastScrollAt = -Infinity;
  // The pointer holds the scroll bar: every jump until it lets go is part of a drag.
  private held = false;
  private heldMoveAt = -Infinity;
  private heldGaps: number[] = [];
  // The held view rested (and fetched) since its last move: the pause was a rest, not the pace.
  private heldRested = false;
  private cancelWake: (() => void) | null = null;

  constructor(
    /** Asks for a frame; the owner then calls `frame`. */
    private readonly wake: () => void,
    private readonly clock: GridClock = pageClock,
  ) {}

  get thumbHeld(): boolean {
    return this.held;
  }

  scrolled(offset: number): void {
    this.offset = offset;
  }

  /** A press on the scroller: `onScrollBar` when it is known to be on the scroll bar. */
  pressed(onScrollBar: boolean): void {
    this.held = onScrollBar;
    this.heldGaps = [];
    this.heldRested = false;
    this.heldMoveAt = onScrollBar ? this.clock.now() : -Infinity;
  }

  /** The pointer let go (or the window lost it): where the drag ended is where the view rests. */
  released(): void {
    if (!this.held) return;
    this.held = false;
    this.heldGaps = [];
    this.fetchAt = Math.min(this.fetchAt, this.clock.now());
    this.wake();
  }

  // A drag held on a busy machine sends its moves slowly; a pause counts as a rest only when it
  // is clearly longer than the pauses between the moves so far, or the user plainly stopped.
  private heldRest(): number {
    const longest = Math.max(0, ...this.heldGaps);
    return Math.min(HELD_REST_MAX_MS, Math.max(JUMP_FETCH_REST_MS, HELD_REST_FACTOR * longest));
  }

  private noteHeldMove(now: number): void {
    if (Number.isFinite(this.heldMoveAt) && !this.heldRested) {
      this.heldGaps.push(now - this.heldMoveAt);
      if (this.heldGaps.length > GAPS_KEPT) this.heldGaps.shift();
    }
    this.heldMoveAt = now;
    this.heldRested = false;
  }

  frame(forced: boolean, input: FrameInput): FramePlan {
    const now = this.clock.now();
    const offset = this.offset;
    let fill = forced;
    // Rows are asked for only where the view rests: not on a jump frame (a drag of the scroll
    // bar, a far jump), nor until the view has stayed put a while after a series of jumps, so a
    // drag over a long history fetches the pages where it ends, not every page it passes.
    let resting = forced;
    const moved = offset !== this.previousOffset;
    const jump = !forced && Math.abs(offset - this.previousOffset) > input.viewport;
    if (!forced) {
      if (this.held && moved) this.noteHeldMove(now);
      if (jump) {
        fill = now - this.lastJumpFill >= JUMP_FILL_INTERVAL_MS;
        this.fillAt = now + JUMP_FILL_DELAY_MS;
        // A jump on its own (a click in the scroll bar's track, a jump the page made) fetches at
        // once; one of a series (a drag) waits until the series has ended.
        const series = this.held || now - this.lastJump < JUMP_FETCH_REST_MS;
        this.fetchAt = this.held ? now + this.heldRest() : series ? now + JUMP_FETCH_REST_MS : now;
        resting = !series;
        this.lastJump = now;
        if (fill) this.lastJumpFill = now;
      } else {
        if (this.held && moved) this.fetchAt = Math.max(this.fetchAt, now + this.heldRest());
        fill = now >= this.fillAt;
        resting = now >= this.fetchAt;
      }
      const wakeAt = now < this.fillAt ? this.fillAt : now < this.fetchAt ? this.fetchAt : null;
      if (wakeAt !== null && this.cancelWake === null) {
        this.cancelWake = this.clock.after(wakeAt - now + 1, () => {
          this.cancelWake = null;
          this.wake();
        });
      }
    }

    const range = drawRange(offset, input.viewport, input.rowCount);
    let fetch: RowFetch | null = null;
    if (resting && input.hasRows && range.last > range.first) {
      if (this.held) {
        // The user still holds the thumb: only the rows in sight, no page beyond them.
        fetch = { first: range.visibleFirst, last: Math.max(range.visibleFirst, range.visibleLast - 1), neighbours: false };
        this.heldRested = true;
      } else if (!forced && offset === this.previousOffset && this.lastJump > this.lastScrollAt) {
        // A view that came to rest after a jump asks for its own rows only, until the user
        // scrolls on from there.
        fetch = { first: range.first, last: range.last, neighbours: true };
      } else if (offset >= this.previousOffset) {
        // Read ahead in the direction of scrolling.
        fetch = { first: range.first, last: range.last + PREFETCH_ROWS, neighbours: true };
      } else {
        fetch = { first: range.first - PREFETCH_ROWS, last: range.last, neighbours: true };
      }
    }
    if (!jump && moved) this.lastScrollAt = now;
    this.previousOffset = offset;
    return { fill, range, fetch };
  }

  dispose(): void {
    this.cancelWake?.();
    this.cancelWake = null;
  }
}
