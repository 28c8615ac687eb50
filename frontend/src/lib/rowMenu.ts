// The context menu of a history row: which targets it is about (the row, the label under the
// pointer, a chip's remotes, the labels hidden behind "+n") and the menu that offers them.

import { chipSplit } from './gridModel';
import { chipLabel, entryTitle, labelsSubmenuTitle, offeredLabels, remoteLabelsOf, subId, targetsAlive } from './gridMenu';
import type { RowMenuRequest } from './HistoryGrid.svelte';
import { isItem, menuItem, SEPARATOR, type MenuEntry } from './menuModel';
import { menuFor, pickMenuItem, type Target } from './menus';
import { overlays } from './overlays.svelte';
import type { RepoView } from './repoView.svelte';
import type { RefLabel, Snapshot } from './wire';

function prefixed(entries: MenuEntry[], index: number): MenuEntry[] {
  return entries.map((e) =>
    isItem(e) ? { ...e, id: subId(index, e.id), ...(e.submenu ? { submenu: prefixed(e.submenu, index) } : {}) } : e,
  );
}

interface Composed {
  targets: Target[];
  items: MenuEntry[];
}

/** Targets and entries for a request; every entry id carries its target's index. */
export function composeRowMenu(request: Pick<RowMenuRequest, 'row' | 'chip' | 'remotesPart'>, s: Snapshot): Composed {
  const { row, chip } = request;
  const targets: Target[] = [];
  const add = (label: RefLabel | null) => targets.push({ row, label }) - 1;
  const submenuOf = (label: RefLabel): MenuEntry => {
    const i = add(label);
    return menuItem(`label.${i}`, entryTitle(label), { submenu: prefixed(menuFor({ row, label }, s), i) });
  };

  const slot = chip?.dataset.chipSlot;
  if (chip && slot === 'more') {
    const items = chipSplit(row.labels).hidden.flatMap((l) => [l, ...remoteLabelsOf(l)]).map(submenuOf);
    return { targets, items };
  }
  if (chip && slot !== undefined) {
    const label = chipLabel(row, Number(slot), chip.dataset.chipName ?? '');
    if (label) {
      const remotes = request.remotesPart ? remoteLabelsOf(label) : [];
      if (remotes.length > 1) return { targets, items: remotes.map(submenuOf) };
      const only = remotes.length === 1 ? remotes[0] : label;
      const i = add(only);
      return { targets, items: prefixed(menuFor({ row, label: only }, s), i) };
    }
  }
  const i = add(null);
  const items = prefixed(menuFor({ row, label: null }, s), i);
  const labels = offeredLabels(row);
  if (labels.length) items.push(SEPARATOR, menuItem('labels', labelsSubmenuTitle(labels), { submenu: labels.map(submenuOf) }));
  return { targets, items };
}

export function openRowMenu(view: RepoView, request: RowMenuRequest): void {
  const opened = view.snapshot;
  const head = { ...opened.head };
  const { targets, items } = composeRowMenu(request, opened);
  const onPick = (id: string) => {
    const at = id.indexOf(':');
    const target = targets[Number(id.slice(0, at))];
    if (!target) return;
    pickMenuItem(id.slice(at + 1), target, { ...view.snapshot, head });
  };
  overlays.openMenu({ x: request.x, y: request.y }, items, onPick, {
    keyboard: request.keyboard,
    repoId: view.repoId,
    alive: () => targetsAlive(view.repoId, targets, view.cache),
  });
}
