import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';

// Tests run from the project folder.
const script = readFileSync('public/theme-init.js', 'utf8');

function runWith(stored: string | null, systemDark: boolean) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem('vyn-theme', stored);
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: q.includes('dark') && systemDark }));
  document.documentElement.removeAttribute('data-theme');
  new Function(script)();
  return document.documentElement.getAttribute('data-theme');
}

afterEach(() => vi.unstubAllGlobals());

describe('first-paint theme', () => {
  it.each([
    [null, true, 'dark'],
    [null, false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ])('stored %s with a dark system %s starts %s', (stored, dark, theme) => {
    expect(runWith(stored, dark)).toBe(theme);
  });
});
