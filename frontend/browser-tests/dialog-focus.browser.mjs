// Where the keyboard is while a dialog is open: a danger dialog whose body holds only a checkbox
// starts on Cancel (so a late Enter cancels rather than deletes the tag), a press on the backdrop
// leaves focus where it was, and a name the back end refuses after the primary button was pressed
// leaves the keyboard in the dialog, on its field. The shell command dialog starts on Install,
// not on a folder's radio button, and keeps the keyboard through a failed install.

import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Repo, mergedHistory, tempDir } from './repos.mjs';
import { dangerArmed, eventually, rowOf } from './page-tools.mjs';

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') || el.id || el.textContent.trim() || el.tagName;
  });

const focusInDialog = (page) =>
  page.evaluate(() => {
    const dialog = document.querySelector('[role="dialog"], [role="alertdialog"]');
    return !!dialog && dialog.contains(document.activeElement);
  });

async function rowMenu(page, hash, item) {
  await rowOf(page, hash).locator('.subject').click({ button: 'right' });
  await page.getByRole('menuitem', { name: item }).click();
}

export default async function dialogFocus(t) {
  await nameAndTagDialogs(t);
  await failedInstall(t);
}

async function nameAndTagDialogs(t) {
  const { repo, hashes } = mergedHistory();
  const remote = Repo.bare();
  repo.git('remote', 'add', 'origin', remote.dir);
  const { page } = await t.open(repo.dir);
  await rowOf(page, hashes.base).waitFor();

  // The tag's danger dialog: its only field is the "Also delete it on origin" checkbox.
  await rowOf(page, hashes.base).locator('[data-chip-name="v1.0"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete…' }).click();
  const danger = page.getByRole('alertdialog');
  await danger.waitFor();
  await eventually(async () => (await focused(page)) === 'Cancel', 'Cancel focused first');
  await dangerArmed(page);
  await page.keyboard.press('Enter');
  await danger.waitFor({ state: 'detached' });
  assert.equal(repo.git('tag', '--list', 'v1.0'), 'v1.0', 'Enter cancelled: the tag is still there');

  // A press on the backdrop neither closes the dialog nor takes the keyboard out of it.
  await rowMenu(page, hashes.merge, 'Create branch here…');
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  await eventually(async () => (await focused(page)) !== 'body' && (await focusInDialog(page)), 'the field focused');
  const field = await focused(page);
  await page.mouse.click(8, 400);
  assert.equal(await focused(page), field, 'focus stays on the field after a backdrop press');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // A name that became taken after the dialog opened: the back end refuses it, the pressed
  // primary button is disabled, and the keyboard comes back to the field.
  await rowMenu(page, hashes.merge, 'Create branch here…');
  await dialog.waitFor();
  repo.git('branch', 'late', hashes.root);
  await page.keyboard.type('late');
  await dialog.getByRole('button', { name: 'Create branch' }).click();
  await dialog.getByText('A branch named “late” already exists.').waitFor();
  await eventually(() => focusInDialog(page), 'focus back inside the dialog');
  assert.equal(await page.evaluate(() => document.activeElement instanceof HTMLInputElement && document.activeElement.type), 'text');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

async function failedInstall(t) {
  // The launcher's candidate folders come from PATH when no login shell answers: only a folder
  // of the test's own home, never one of the machine's.
  const home = tempDir('vyn-home-');
  const bin = join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  const { page } = await t.open(undefined, { SHELL: '/bin/false', HOME: home, PATH: `${bin}:/usr/bin:/bin` });
  await page.getByRole('button', { name: 'Install the command…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Install the ‘vyn’ command' });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('radio').count(), 1, 'one candidate folder');
  await dialog.getByText('Writes one small script, ~/.local/bin/vyn,', { exact: false }).waitFor();
  await eventually(async () => (await focused(page)) === 'Install', 'Install focused first');
  // The chosen folder goes away: the install fails while its buttons are disabled.
  rmSync(bin, { recursive: true });
  await page.keyboard.press('Enter');
  await dialog.getByRole('alert').waitFor();
  await eventually(() => focusInDialog(page), 'focus back inside the dialog');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}
