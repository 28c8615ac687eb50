// The colour theme: the setting ("system", "light", "dark") and the theme applied to the root
// element. The setting is also kept in local storage so that the first-paint script can apply
// it before the page's modules load.

import type { Theme } from './wire';

export const THEME_KEY = 'vyn-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function resolveTheme(setting: string, systemDark: boolean): 'light' | 'dark' {
  if (setting === 'light' || setting === 'dark') return setting;
  return systemDark ? 'dark' : 'light';
}

export function nextTheme(setting: string): Theme {
  if (setting === 'system') return 'light';
  if (setting === 'light') return 'dark';
  return 'system';
}

export function systemPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

export function applyTheme(setting: string): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(setting, systemPrefersDark()));
  try {
    localStorage.setItem(THEME_KEY, setting);
  } catch {
    // Without storage the next start follows the system until the settings arrive.
  }
}

/** Calls back when the system's colour scheme changes; returns the unsubscribe function. */
export function onSystemThemeChange(callback: () => void): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const query = matchMedia(DARK_QUERY);
  query.addEventListener?.('change', callback);
  return () => query.removeEventListener?.('change', callback);
}
