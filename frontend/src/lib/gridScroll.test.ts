import { describe, expect, it } from 'vitest';
import { GridScroll, type GridClock, type RowFetch } from './gridScroll.svelte';
import { ROW_H } from './tuning';

// A clock that moves only when the test says; a timer that comes due asks for a frame, and the
// frame runs at once, as the grid's next animation frame would.
class TestClock implements GridClock {
  private t = 10_000;
  private timers: { at: number; fn: () => void }[] = [];

  now(): number {
    return this.t;
  }

  after(ms: number, fn: () => void): () => void {
    const timer = { at: this.t + ms, fn };
    this.timers.push(timer);
    return () => (this.timers = this.timers.filter((x) => x !== timer));
  }

  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      const due = this.timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.timers = this.timers.filter((x) => x !== due);
      this.t = due.at;
      due.fn();
    }
    this.t = end;
  }
}

const VIEWPORT = 520;
const input = { viewport: VIEWPORT, rowCount: 100_000, hasRows: true };

function grid() {
  const clock = new TestClock();
  const fetches: RowFetch[] = [];
  const fills: boolean[] = [];
  const scroll: GridScroll = new GridScroll(() => frame(), clock);
  const frame = (forced = false) => {
    const plan = scroll.frame(forced, input);
    fills.push(plan.fill);
    if (plan.fetch) fetches.push(plan.fetch);
  };
  frame(true);
  fetches.length = 0;
  const moveTo = (row: number) => {
    scroll.scrolled(row * ROW_H);
    frame();
  };
  return { clock, scroll, fetches, fills, moveTo };
}

describe('GridScroll', () => {
  it('fetches a single far jump at once, with read-ahead and the pages beside it', () => {
    const { fetches, moveTo } = grid();
    moveTo(50_000);
    expect(fetches).toEqual([{ first: 49_994, last: 50_026 + 400, neighbours: true }]);
  });

  it('fetches a quick series of jumps only once it has rested, where it rests', () => {
    const { clock, fetches, moveTo } = grid();
    for (let row = 1_000; row <= 10_000; row += 1_000) {
      moveTo(row);
      clock.advance(16);
    }
    expect(fetches).toHaveLength(1);
    clock.advance(200);
    expect(fetches.at(-1)).toEqual({ first: 9_994, last: 10_026, neighbours: true });
    expect(fetches).toHaveLength(2);
  });

  it.each([
    ['at frame pace', 16],
    ['as slowly as a busy machine sends them', 300],
    ['slower still', 450],
    ['more than a second apart', 1_500],
  ])('a held thumb whose moves come %s fetches nothing until it stops, then only the rows in sight', (_, gapMs) => {
    const { clock, scroll, fetches, moveTo } = grid();
    scroll.pressed(true);
    for (let row = 1_000; row <= 20_000; row += 1_000) {
      clock.advance(gapMs);
      moveTo(row);
    }
    clock.advance(gapMs);
    expect(fetches).toEqual([]);
    clock.advance(Math.max(1_000, 2 * gapMs));
    expect(fetches).toEqual([{ first: 20_000, last: 20_019, neighbours: false }]);
    // Letting go fetches the pages around where the drag ended.
    scroll.released();
    expect(fetches.at(-1)).toEqual({ first: 19_994, last: 20_026, neighbours: true });
  });

  it('a held thumb that pauses longer than its moves came apart fetches the rows in sight', () => {
    const { clock, scroll, fetches, moveTo } = grid();
    scroll.pressed(true);
    for (const row of [1_000, 2_000, 3_000]) {
      clock.advance(100);
      moveTo(row);
    }
    clock.advance(199);
    expect(fetches).toEqual([]);
    clock.advance(2);
    expect(fetches).toEqual([{ first: 3_000, last: 3_019, neighbours: false }]);
  });

  it('a rest in the middle of a held drag does not slow the rows of the next rest', () => {
    const { clock, scroll, fetches, moveTo } = grid();
    scroll.pressed(true);
    for (const row of [1_000, 2_000]) {
      clock.advance(100);
      moveTo(row);
    }
    clock.advance(3_000);
    expect(fetches).toHaveLength(1);
    moveTo(3_000);
    clock.advance(201);
    expect(fetches).toHaveLength(2);
  });

  it('letting go of a drag fetches where it ended without waiting for a rest', () => {
    const { clock, scroll, fetches, moveTo } = grid();
    scroll.pressed(true);
    clock.advance(16);
    moveTo(5_000);
    scroll.released();
    expect(fetches).toEqual([{ first: 4_994, last: 5_026, neighbours: true }]);
  });

  it('a press that is not on the scroll bar holds nothing back', () => {
    const { scroll, fetches, moveTo } = grid();
    scroll.pressed(false);
    moveTo(5_000);
    expect(fetches).toHaveLength(1);
    expect(scroll.thumbHeld).toBe(false);
  });

  it('shows placeholders right after a jump and fills once the jumps pause', () => {
    const { clock, fills, moveTo } = grid();
    moveTo(1_000);
    clock.advance(16);
    moveTo(2_000);
    expect(fills.at(-1)).toBe(false);
    clock.advance(60);
    expect(fills.at(-1)).toBe(true);
  });

  it('reads ahead in the direction of scrolling', () => {
    const { fetches, moveTo } = grid();
    moveTo(1_000);
    moveTo(1_005);
    moveTo(1_002);
    expect(fetches.slice(-2)).toEqual([
      { first: 999, last: 1_031 + 400, neighbours: true },
      { first: 996 - 400, last: 1_028, neighbours: true },
    ]);
  });

  it('drops its timer when disposed', () => {
    const { clock, scroll, fills, moveTo } = grid();
    moveTo(1_000);
    const before = fills.length;
    scroll.dispose();
    clock.advance(1_000);
    expect(fills.length).toBe(before);
  });
});
