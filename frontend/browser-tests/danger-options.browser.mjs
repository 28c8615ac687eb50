// In a danger dialog that offers options, only the confirm button confirms. A press on an
// option's note ticks nothing and leaves the keyboard where it was; an option ticked by a click
// on its title or by Space holds the keyboard, and Enter there runs nothing, here or on the
// remote. The dialog opens with the keyboard on Cancel whatever it shows chosen, and Enter on the
// focused confirm button still confirms.

import assert from 'node:assert/strict';
import { Repo, mergedHistory } from './repos.mjs';
import { dangerArmed, eventually, rowOf } from './page-tools.mjs';

/** The tag v1.0 (on `base`) and main are on `origin` too. */
function withOrigin() {
  const fx = mergedHistory();
  fx.remote = Repo.bare();
  fx.repo.git('remote', 'add', 'origin', fx.remote.dir);
  fx.repo.git('push', '-q', 'origin', 'main', 'v1.0');
  return fx;
}

/** The commit `ref` names in the bare repository `remote`, or nothing. */
const refOn = (remote, ref) => remote.git('for-each-ref', '--format=%(objectname)', ref);

async function menu(page, target, ...path) {
  await target.click({ button: 'right' });
  for (const item of path) await page.getByRole('menuitem', { name: item }).click();
}

/**
 * The dialogs. `arm` lists the options ticked before the probes (what makes the dialog a danger
 * when it does not start as one); `reaching` the options whose tick keeps it a danger, which are
 * ticked by click and by Space (a choice that turns it into an ordinary dialog is not: there
 * Enter submits). A radio option names the choice that stands in for it while it is unticked
 * (`away`). `fields` names the fields where Enter is pressed too. `confirmWith` lists what is ticked before confirming; `then` names the confirm
 * button of the back end's own danger dialog that follows, if one does.
 */
const CASES = [
  {
    what: 'tag deletion with its remote option',
    build: withOrigin,
    open: (page, fx) => menu(page, rowOf(page, fx.hashes.base).locator('[data-chip-name="v1.0"]'), 'Delete…'),
    title: 'Delete tag v1.0',
    options: [{ type: 'checkbox', title: 'Also delete it on origin', note: 'Others then no longer get it when they fetch.', reaching: true }],
    untouched(fx) {
      assert.equal(fx.repo.git('tag', '--list', 'v1.0'), 'v1.0', 'the tag is still here');
      assert.equal(refOn(fx.remote, 'refs/tags/v1.0'), fx.hashes.base, 'the tag is still on origin');
    },
    confirm: 'Delete tag',
    confirmWith: ['Also delete it on origin'],
    confirmed(fx) {
      assert.equal(fx.repo.git('tag', '--list', 'v1.0'), '', 'the tag is gone here');
      assert.equal(refOn(fx.remote, 'refs/tags/v1.0'), '', 'the tag is gone from origin');
    },
  },
  {
    what: 'tag deletion on one of two remotes',
    build() {
      const fx = withOrigin();
      fx.backup = Repo.bare();
      fx.repo.git('remote', 'add', 'backup', fx.backup.dir);
      fx.repo.git('push', '-q', 'backup', 'v1.0');
      return fx;
    },
    open: (page, fx) => menu(page, rowOf(page, fx.hashes.base).locator('[data-chip-name="v1.0"]'), 'Delete…'),
    title: 'Delete tag v1.0',
    // Ticked first, so that the remote field beside it takes the keyboard.
    arm: ['Also delete it on a remote'],
    options: [{ type: 'checkbox', title: 'Also delete it on a remote', note: 'Others then no longer get it when they fetch.', reaching: true }],
    fields: ['Remote'],
    untouched(fx) {
      assert.equal(fx.repo.git('tag', '--list', 'v1.0'), 'v1.0', 'the tag is still here');
      assert.equal(refOn(fx.remote, 'refs/tags/v1.0'), fx.hashes.base, 'the tag is still on origin');
      assert.equal(refOn(fx.backup, 'refs/tags/v1.0'), fx.hashes.base, 'and on backup');
    },
    confirm: 'Delete tag',
    confirmWith: ['Also delete it on a remote'],
    confirmed(fx) {
      assert.equal(fx.repo.git('tag', '--list', 'v1.0'), '', 'the tag is gone here');
      assert.equal(refOn(fx.remote, 'refs/tags/v1.0'), '', 'the tag is gone from origin, the remote chosen at first');
      assert.equal(refOn(fx.backup, 'refs/tags/v1.0'), fx.hashes.base, 'backup keeps it');
    },
  },
  {
    what: 'hard reset',
    build() {
      const fx = mergedHistory();
      fx.repo.write('README.md', 'uncommitted work\n');
      return fx;
    },
    open: (page, fx) => menu(page, rowOf(page, fx.hashes.base).locator('.subject'), 'Reset main to here', 'Hard: discard all changes'),
    title: (fx) => `Reset main to ${fx.hashes.base.slice(0, 8)}`,
    options: [
      { type: 'radio', title: 'Soft', note: 'Moves main only. The difference to where it was stays staged; so do your changes.' },
      { type: 'radio', title: 'Mixed', note: 'Moves main and unstages everything. Every change stays in your files, unstaged.' },
      {
        type: 'radio',
        title: 'Hard',
        note: 'Makes your files match this commit: uncommitted changes are discarded. Untracked files stay.',
        reaching: true,
        away: 'Mixed',
      },
    ],
    untouched(fx) {
      assert.equal(fx.repo.git('rev-parse', 'HEAD'), fx.hashes.merge, 'main was not reset');
      assert.match(fx.repo.git('status', '--porcelain'), /README\.md/, 'the uncommitted change is still there');
    },
    confirm: 'Reset',
    then: 'Reset and discard',
    confirmed(fx) {
      assert.equal(fx.repo.git('rev-parse', 'HEAD'), fx.hashes.base, 'main was reset');
      assert.equal(fx.repo.git('status', '--porcelain'), '', 'the change was discarded');
    },
  },
  {
    what: 'force push',
    build() {
      const fx = withOrigin();
      fx.repo.git('push', '-q', 'origin', `${fx.hashes.f1}:refs/heads/feature/topic`);
      fx.repo.git('fetch', '-q', 'origin');
      fx.repo.git('branch', '-q', '--track', 'topic', 'origin/feature/topic');
      fx.repo.git('branch', '-q', '-f', 'topic', fx.hashes.f2);
      return fx;
    },
    open: (page, fx) => menu(page, rowOf(page, fx.hashes.f2).locator('[data-chip-name="topic"]'), 'Push…'),
    title: 'Push topic',
    arm: ['Force push (with lease)'],
    options: [
      {
        type: 'checkbox',
        title: 'Force push (with lease)',
        note: 'Replaces origin/topic with this branch, if it is still where it was last fetched. You are asked to confirm.',
        reaching: true,
      },
      { type: 'radio', title: 'origin/topic', note: 'The branch of the same name.', reaching: true, away: 'origin/feature/topic' },
      { type: 'radio', title: 'origin/feature/topic', note: 'Its upstream, which has another name.', reaching: true, away: 'origin/topic' },
    ],
    untouched(fx) {
      assert.equal(refOn(fx.remote, 'refs/heads/feature/topic'), fx.hashes.f1, 'origin’s feature/topic did not move');
      assert.equal(refOn(fx.remote, 'refs/heads/topic'), '', 'nothing was pushed to origin/topic');
    },
    confirm: 'Force push',
    confirmWith: ['Force push (with lease)'],
    then: 'Force push',
    confirmed(fx) {
      assert.equal(refOn(fx.remote, 'refs/heads/topic'), fx.hashes.f2, 'topic was pushed');
    },
  },
];

const modal = (page) => page.locator('[aria-modal="true"]');
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

/** The control of the option titled `name`, found by a part of its accessible name (so that a
 * note inside its label would not hide it). */
const optionControl = (dialog, c, name) => dialog.getByRole(c.options.find((o) => o.title === name).type, { name });

/** A click on the start of the option's label: its title. */
async function clickTitle(dialog, c, name) {
  const label = await optionControl(dialog, c, name).evaluateHandle((el) => el.labels[0]);
  await label.click({ position: { x: 3, y: 6 } });
}

/** Checks that the one dialog on screen is the one titled `title` (and no other followed it). */
async function onlyDialog(page, title, what) {
  assert.deepEqual(await modal(page).locator('h2').allTextContents(), [title], `${what}: only the dialog is open`);
}

async function probe(page, c, fx, title) {
  const dialog = modal(page);
  await dialog.waitFor();
  await onlyDialog(page, title, c.what);
  const cancel = dialog.getByRole('button', { name: 'Cancel', exact: true });
  const control = (name) => optionControl(dialog, c, name);
  const tick = (name) => clickTitle(dialog, c, name);
  const untick = async (option) => {
    if (option.type === 'checkbox') await control(option.title).uncheck();
    else await control(option.away).check();
  };
  /** Enter where the keyboard is now confirms nothing: the dialog stays, alone and a danger. */
  const enterDoesNothing = async (what) => {
    assert.equal(await dialog.getAttribute('role'), 'alertdialog', `${what}: the dialog is a danger`);
    await page.keyboard.press('Enter');
    await nextFrame(page);
    await onlyDialog(page, title, what);
    c.untouched(fx);
  };

  if ((await dialog.getAttribute('role')) === 'alertdialog') {
    await eventually(() => isFocused(cancel), `${c.what}: the keyboard on Cancel first`);
  }
  for (const name of c.arm ?? []) await tick(name);
  await dangerArmed(page);
  for (const option of c.options) {
    const what = `${c.what}, ${option.title}`;
    const own = control(option.title);
    const was = await own.isChecked();
    const note = dialog.getByText(option.note, { exact: true });
    for (const holder of [cancel, own]) {
      await holder.focus();
      await note.click();
      assert.equal(await own.isChecked(), was, `${what}: a press on the note leaves the option as it was`);
      assert.ok(await isFocused(holder), `${what}: a press on the note leaves the keyboard where it was`);
    }
    await enterDoesNothing(`${what}, Enter after a press on the note`);
    if (!option.reaching) continue;
    await untick(option);
    await tick(option.title);
    assert.ok((await own.isChecked()) && (await isFocused(own)), `${what}: ticked by a click on its title, with the keyboard`);
    await enterDoesNothing(`${what}, Enter after a click on the title`);
    await untick(option);
    await own.focus();
    await page.keyboard.press('Space');
    assert.ok(await own.isChecked(), `${what}: ticked by Space`);
    await enterDoesNothing(`${what}, Enter after Space`);
    if (!was) await untick(option);
  }
  for (const name of c.fields ?? []) {
    await dialog.getByRole('combobox', { name }).focus();
    await enterDoesNothing(`${c.what}, Enter in the field ${name}`);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  c.untouched(fx);
}

/** Enter on the focused confirm button confirms, and so does Enter on the back end's own
 * confirm button when a second danger dialog follows. */
async function confirm(page, c, fx, title) {
  const dialog = modal(page);
  await dialog.waitFor();
  await onlyDialog(page, title, c.what);
  for (const name of c.confirmWith ?? []) await clickTitle(dialog, c, name);
  await dangerArmed(page);
  await dialog.getByRole('button', { name: c.confirm, exact: true }).focus();
  await page.keyboard.press('Enter');
  if (c.then) {
    const second = modal(page).filter({ has: page.getByRole('button', { name: c.then, exact: true }) });
    await second.waitFor();
    await dangerArmed(page);
    await second.getByRole('button', { name: c.then, exact: true }).focus();
    await page.keyboard.press('Enter');
  }
  await modal(page).first().waitFor({ state: 'detached' });
  await eventually(() => {
    try {
      c.confirmed(fx);
      return true;
    } catch {
      return false;
    }
  }, `${c.what}: done once confirmed`);
}

export default async function dangerOptions(t) {
  for (const c of CASES) {
    const fx = c.build();
    const { page } = await t.open(fx.repo.dir);
    await rowOf(page, fx.hashes.base).waitFor();
    const title = typeof c.title === 'function' ? c.title(fx) : c.title;
    await c.open(page, fx);
    await probe(page, c, fx, title);
    await c.open(page, fx);
    await confirm(page, c, fx, title);
  }
}
