// Every tuning constant of the page, each with the reason for its value.

/** Row height of the history grid in px: fits a 13 px line with its chips and keeps the graph's
 * node spacing even; the lane drawing and the view's scroll math rely on it. */
export const ROW_H = 26;
/** Height of the grid's sticky column header in px. */
export const HEADER_H = 28;
/** Rows kept drawn above and below the viewport so a small scroll never shows an empty slot. */
export const OVERSCAN = 6;
/** Extra row slots beyond one viewport: the overscan on both sides plus one partial row. */
export const EXTRA_SLOTS = 13;
/** Rows asked for ahead of the scrolling direction, so that reading fast rarely waits. */
export const PREFETCH_ROWS = 400;
/** The scrolled height stays under what browsers can lay out exactly (about 2^24 px). */
export const MAX_SCROLL_PX = 15_000_000;
/** After a jump of more than a viewport, rows wait this long before they are filled, so dragging
 * the scroll bar stays smooth. */
export const JUMP_FILL_DELAY_MS = 50;
/** At most one filling jump this often, so a continuous drag still shows rows now and then. */
export const JUMP_FILL_INTERVAL_MS = 120;
/** After a series of jumps (jumps this close together: a drag of the scroll bar), rows are
 * fetched only once the view has stayed put this long, so a drag over a long history fetches
 * where it ends, not every page it passes (pages of a busy graph are hundreds of kilobytes).
 * Longer than a frame or two of a hesitating drag, short enough that the rows where the user
 * let go follow at once. A single jump fetches when it fills. */
export const JUMP_FETCH_REST_MS = 120;
/** While the pointer still holds the scroll bar, a pause is a rest only when it is this many
 * times longer than the longest recent pause between the drag's moves: on a busy machine the
 * moves come slower than `JUMP_FETCH_REST_MS` apart, and each would otherwise fetch. */
export const HELD_REST_FACTOR = 2;
/** ... but a held thumb that stays put this long shows its rows however slow the moves were
 * (a pause that was a rest does not count towards the pace). */
export const HELD_REST_MAX_MS = 5000;

/** Widest a ref chip's name is drawn, in px: room for about 30 characters, so three chips and
 * the subject share the description column; longer names are cut once, in the middle. */
export const CHIP_NAME_MAX_PX = 190;

/** A get_rows reply this large is read on the worker; a smaller one reads in well under a
 * frame on the page, where it is not kept waiting for two threads to take turns (on a busy
 * machine each hand-over can take longer than the reading). A page of a quiet graph is tens of
 * kilobytes, one of a busy graph a megabyte or two. */
export const ROWS_WORKER_MIN_BYTES = 256 * 1024;

/** Rows per page of the row cache: one get_rows reply of a comfortable size. */
export const PAGE_SIZE = 200;
/** Pages kept besides the wanted ones: a few screens either way without unbounded memory. */
export const MAX_PAGES = 8;

/** Rows loaded past the top row when the history is rebuilt: a tall viewport's worth. */
export const SWITCH_LOAD_ROWS = 80;
/** Tries to keep the user's place across a rebuilt history before switching anyway. */
export const PLACE_TRIES = 3;
/** How long stored view options hold back snapshots while the filtered history is made. */
export const HOLD_MS = 2000;
/** The refresh spinner shows at least this long, so it never merely flickers. */
export const MIN_REFRESH_SPIN_MS = 400;
/** A user fetch that no snapshot shows running stops its spinner after this long. */
export const FETCH_START_TIMEOUT_MS = 3000;
/** `recheck` syncs at most this often. */
export const RECHECK_INTERVAL_MS = 1000;

/** Selecting rows faster than this defers the details load until the user pauses. */
export const DETAILS_QUICK_MS = 80;
/** Cached commit-details replies, by count and by files held over all of them. */
export const DETAILS_CACHE_COMMITS = 50;
export const DETAILS_CACHE_FILES = 60_000;
/** Height of a changed-file row in px, and the rows kept beyond the visible ones. */
export const FILE_ROW_H = 24;
export const FILE_OVERSCAN = 8;

/** A search follows a loading history at most this often. */
export const SEARCH_REFRESH_MS = 250;

/** The command log keeps this many records, draws this many entries at first (and adds as many
 * on each "Show earlier"), shows this many output lines per stream until asked. */
export const LOG_MAX_RECORDS = 1000;
export const LOG_PAGE_ENTRIES = 200;
export const LOG_OUTPUT_LINES = 200;
/** Command-log fetches caused by repository changes come at most this often. */
export const LOG_FETCH_INTERVAL_MS = 1000;
/** Operations remembered as stopped on conflicts. */
export const STOPPED_OPS_MAX = 500;

/** Repositories whose errors are held until their tab exists. */
export const HELD_ERROR_REPOS = 16;

/** A danger dialog ignores submits this soon after it appears, so a key meant for what was
 * there before cannot confirm a danger. */
export const DANGER_GUARD_MS = 400;

/** The development event stream reconnects after this pause when it breaks. */
export const EVENTS_RECONNECT_MS = 1000;

/** A pointer context menu right after one opened from the keyboard is the same request twice
 * (the context-menu key also sends a contextmenu event); ignore it this long. */
export const MENU_KEY_GUARD_MS = 500;

/** The details panel: its least height, and its automatic height as a share of the window,
 * capped so the graph keeps most of a tall window. */
export const DETAILS_MIN_H = 120;
export const DETAILS_AUTO_MAX_H = 280;
export const DETAILS_AUTO_SHARE = 0.45;

/** The command log panel: the same rules, smaller, since it is read in passing. */
export const LOG_MIN_H = 96;
export const LOG_AUTO_MAX_H = 220;
export const LOG_AUTO_SHARE = 0.35;
/** Within this distance of its bottom the log list follows new entries. */
export const LOG_FOLLOW_PX = 24;

/** Height the graph always keeps above the bottom panels. */
export const GRAPH_KEEPS = 160;
/** Below this room, with the log open, the details panel is hidden rather than squeezed. */
export const DETAILS_MIN_ROOM = 216;
/** Room left to the command log under the details panel. */
export const LOG_KEEPS = 96;
/** The details panel's least height, and its share of the room when the log is open. */
export const DETAILS_MIN = 120;
export const DETAILS_SHARE = 0.55;
/** The details panel's left side: its width on narrow panels, its least width and the room
 * kept for the file list. */
export const NARROW_PANEL = 600;
export const NARROW_INFO = 320;
export const INFO_MIN = 320;
export const FILES_KEEP = 280;


/** Context menus keep this far from the window's edges. */
export const MENU_EDGE = 6;
/** The widest a menu's reason tooltip grows. */
export const MENU_TOOLTIP_W = 280;
/** Typed keys this close together extend one type-ahead search in a menu. */
export const TYPE_AHEAD_MS = 600;
/** Resting the pointer this long on a menu item opens its submenu (or closes deeper ones). */
export const MENU_HOVER_MS = 140;

/** The busy status of an operation shows only after this long, so quick ones never flash it. */
export const OP_STATUS_DELAY_MS = 150;
/** The Stop button shows once an operation has run this long. */
export const STOP_AFTER_MS = 5000;

/** Notifications close by themselves after these times (info, error, with actions). */
export const TOAST_INFO_MS = 4000;
export const TOAST_ERROR_MS = 10_000;
export const TOAST_ACTIONS_MS = 10_000;

/** The search runs this long after the last keystroke. */
export const SEARCH_TYPING_MS = 150;

/** The branch filter's rows: their height, the visible box, the rows drawn beyond it, and how far
 * PageUp and PageDown move. */
export const FILTER_ROW_H = 28;
export const FILTER_BOX_H = 336;
export const FILTER_OVERSCAN = 6;
export const FILTER_PAGE = 10;

/** The welcome screen's times ago are redrawn this often. */
export const RECENTS_TICK_MS = 60_000;
