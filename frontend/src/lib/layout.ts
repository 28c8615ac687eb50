// How much room the bottom panels may take: the graph always keeps some height, and the details
// panel shares what is left with the command log.

import {
  DETAILS_MIN,
  DETAILS_MIN_ROOM,
  DETAILS_SHARE,
  FILES_KEEP,
  GRAPH_KEEPS,
  INFO_MIN,
  LOG_KEEPS,
  NARROW_INFO,
  NARROW_PANEL,
} from './tuning';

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
