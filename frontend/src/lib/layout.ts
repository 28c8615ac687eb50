// How much room the bottom panels may take: the graph always keeps some height, and the details
// panel shares what is left with the command log.

/** Height the graph always keeps above the bottom panels. */
const GRAPH_KEEPS = 160;
/** Below this room, with the log open, the details panel is hidden rather than squeezed. */
const DETAILS_MIN_ROOM = 216;
/** Room left to the command log under the details panel. */
const LOG_KEEPS = 96;
/** The details panel's least height, and its share of the room when the log is open. */
const DETAILS_MIN = 120;
const DETAILS_SHARE = 0.55;
/** The details panel's left side: its width on narrow panels, its least width and the room
 * kept for the file list. */
const NARROW_PANEL = 600;
const NARROW_INFO = 320;
const INFO_MIN = 320;
const FILES_KEEP = 280;

export const DEFAULT_SPLIT = 0.44;

export function panelRoom(host: number, banner: number, other: number): number {
  return Math.max(0, host - GRAPH_KEEPS - banner - other);
}

export function clampPanel(height: number, minimum: number, room: number): number {
  return Math.max(0, Math.min(Math.max(height, minimum), room));
}

export function detailsRoom(room: number, logOpen: boolean): number {
  if (!logOpen) return room;
  if (room < DETAILS_MIN_ROOM) return 0;
  return Math.min(room - LOG_KEEPS, Math.max(DETAILS_MIN, Math.round(room * DETAILS_SHARE)));
}

export function infoWidth(split: number, width: number): number {
  if (width < NARROW_PANEL) return Math.round((width * NARROW_INFO) / NARROW_PANEL);
  return Math.min(width - FILES_KEEP, Math.max(INFO_MIN, Math.round(split * width)));
}

export function splitFromWidth(left: number, width: number): number {
  if (width <= 0) return DEFAULT_SPLIT;
  return infoWidth(left / width, width) / width;
}
