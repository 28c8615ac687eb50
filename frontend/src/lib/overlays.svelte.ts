// The one open context menu and the stack of modal dialogs. They share one store so that
// opening a dialog closes any menu.

import type { Component } from 'svelte';
import type { MenuEntry } from './menuModel';

export interface OpenMenu {
  id: number;
  x: number;
  y: number;
  items: MenuEntry[];
  onPick: (id: string) => void;
  returnFocus: HTMLElement | null;
  keyboard: boolean;
  repoId: number | null;
  alive: (() => Promise<boolean>) | null;
}

export interface DialogEntry {
  id: number;
  // Dialogs differ in their props; the stack only hands them over.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  component: Component<any>;
  props: Record<string, unknown>;
}

export interface MenuOptions {
  keyboard?: boolean;
  repoId?: number | null;
  alive?: (() => Promise<boolean>) | null;
}

class Overlays {
  menu = $state.raw<OpenMenu | null>(null);
  dialogs = $state.raw<DialogEntry[]>([]);
  readonly dialog = $derived(this.dialogs.length ? this.dialogs[this.dialogs.length - 1] : null);
  private ids = 0;

  openMenu(point: { x: number; y: number }, items: MenuEntry[], onPick: (id: string) => void, options: MenuOptions = {}): void {
    const focused = document.activeElement;
    this.menu = {
      id: ++this.ids,
      x: point.x,
      y: point.y,
      items,
      onPick,
      returnFocus: focused instanceof HTMLElement && focused !== document.body ? focused : null,
      keyboard: options.keyboard ?? false,
      repoId: options.repoId ?? null,
      alive: options.alive ?? null,
    };
  }

  closeMenu(restoreFocus = true): void {
    const menu = this.menu;
    if (!menu) return;
    this.menu = null;
    if (restoreFocus && menu.returnFocus && document.contains(menu.returnFocus)) {
      menu.returnFocus.focus({ preventScroll: true });
    }
  }

  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  pushDialog(component: Component<any>, props: Record<string, unknown>): number {
    this.closeMenu(false);
    const id = ++this.ids;
    this.dialogs = [...this.dialogs, { id, component, props }];
    return id;
  }

  removeDialog(id: number): void {
    this.dialogs = this.dialogs.filter((d) => d.id !== id);
  }

  /** Every dialog is opened this way and closes itself through the `close` it is given. */
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  openDialog(component: Component<any>, props: Record<string, unknown> = {}): number {
    let id = 0;
    id = this.pushDialog(component, { ...props, close: () => this.removeDialog(id) });
    return id;
  }
}

export const overlays = new Overlays();
