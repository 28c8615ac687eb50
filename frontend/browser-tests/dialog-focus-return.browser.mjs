// Where the keyboard goes when a dialog closes: back to the history grid it was opened from,
// after Escape, after Cancel and after the dialog's own action, for each kind of dialog.

import { Repo, mergedHistory } from './repos.mjs';
import { dangerArmed, eventually, rowOf } from './page-tools.mjs';

const GRID = '[data-repo-panel] [role="grid"]';

const gridFocused = (page) => page.evaluate((sel) => document.activeElement === document.querySelector(sel), GRID);

const focusInDialog = (page) =>
  page.evaluate(() => {
    const dialogs = document.querySelectorAll('[role="dialog"], [role="alertdialog"]');
    const top = dialogs[dialogs.length - 1];
    return !!top && top !== document.activeElement && top.contains(document.activeElement);
  });

const topDialog = (page) => page.locator('[role="dialog"], [role="alertdialog"]').last();

/** Opens a menu from the keyboard on the selected row and picks `path` in it. */
async function keyboardMenu(page, hash, ...path) {
  await rowOf(page, hash).locator('.subject').click();
  await eventually(() => gridFocused(page), 'the grid focused');
  await page.keyboard.press('Shift+F10');
  for (const item of path) await page.getByRole('menuitem', { name: item }).click();
}

async function chipMenu(page, hash, chip, item) {
  await rowOf(page, hash).locator(`[data-chip-name="${chip}"]`).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item }).click();
}

let names = 0;
const typeName = (prefix) => async (page) => {
  await page.keyboard.press('Control+A');
  await page.keyboard.type(`${prefix}-${++names}`);
  await page.keyboard.press('Enter');
};

export default async function dialogFocusReturn(t) {
  const { repo, hashes } = mergedHistory();
  repo.git('remote', 'add', 'origin', Repo.bare().dir);
  repo.git('branch', 'spare', hashes.root);
  const { page } = await t.open(repo.dir);
  await rowOf(page, hashes.base).waitFor();

  // Each dialog: how it opens (with the grid focused) and, when harmless, how it is carried out.
  const dialogs = [
    {
      name: 'Create branch',
      open: () => keyboardMenu(page, hashes.m1, 'Create branch here…'),
      submit: async () => {
        // Left on main, so that the other dialogs' menus keep their labels.
        await topDialog(page).getByRole('checkbox', { name: 'Check out after creating' }).uncheck();
        await topDialog(page).getByRole('textbox').focus();
        await typeName('made')(page);
      },
    },
    { name: 'Create tag', open: () => keyboardMenu(page, hashes.m1, 'Create tag here…'), submit: typeName('tagged') },
    { name: 'Cherry-pick', open: () => keyboardMenu(page, hashes.root, 'Cherry-pick…') },
    { name: 'Revert', open: () => keyboardMenu(page, hashes.m1, 'Revert…') },
    { name: 'Reset (soft)', open: () => keyboardMenu(page, hashes.merge, 'Reset main to here', 'Soft: keep changes, staged') },
    {
      name: 'Reset confirmation',
      open: async () => {
        repo.write('README.md', 'uncommitted\n');
        await keyboardMenu(page, hashes.m1, 'Reset main to here', 'Hard: discard all changes');
        // The hard reset's own dialog is a danger too: its button waits for the guard.
        await dangerArmed(page);
        await topDialog(page).getByRole('button', { name: 'Reset', exact: true }).click();
        await page.getByRole('alertdialog').getByRole('button', { name: 'Reset and discard' }).waitFor();
      },
    },
    { name: 'Rename branch', open: () => chipMenu(page, hashes.root, 'spare', 'Rename…'), submit: typeName('renamed') },
    { name: 'Merge', open: () => chipMenu(page, hashes.f2, 'feature', 'Merge feature into main…') },
    { name: 'Rebase', open: () => chipMenu(page, hashes.f2, 'feature', 'Rebase main onto feature…') },
    { name: 'Delete branch', open: () => chipMenu(page, hashes.f2, 'feature', 'Delete…') },
    { name: 'Push tag', open: () => chipMenu(page, hashes.base, 'v1.0', 'Push…') },
    { name: 'Delete tag', open: () => chipMenu(page, hashes.base, 'v1.0', 'Delete…') },
  ];

  const closers = {
    Escape: () => page.keyboard.press('Escape'),
    Cancel: () => topDialog(page).getByRole('button', { name: 'Cancel' }).click(),
  };
  for (const dialog of dialogs) {
    const ways = Object.entries(closers);
    if (dialog.submit) ways.push(['its action', () => dialog.submit(page)]);
    for (const [way, close] of ways) {
      const what = `${dialog.name}, closed by ${way}`;
      await dialog.open();
      await eventually(() => focusInDialog(page), `${what}: focus inside the dialog`);
      await close();
      await page.locator('[role="dialog"], [role="alertdialog"]').first().waitFor({ state: 'detached' });
      await eventually(() => gridFocused(page), `${what}: the grid focused again`);
    }
  }
}
