// Real repositories for the browser tests, built with the `git` tool in temporary folders.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const made = [];

/** A fresh temporary folder, removed by `removeAll`. */
export function tempDir(prefix = 'vyn-repo-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  made.push(dir);
  return dir;
}

export function removeAll() {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
}

/** A fixed identity and no user or system settings: for the tests' own git commands and for
 * the servers they start (whose operations commit too), whatever the machine has configured. */
export const GIT_TEST_ENV = {
  GIT_AUTHOR_NAME: 'Ada Tester',
  GIT_AUTHOR_EMAIL: 'ada@example.com',
  GIT_COMMITTER_NAME: 'Ada Tester',
  GIT_COMMITTER_EMAIL: 'ada@example.com',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
};

/** Fixed dates too, so that the histories the tests build are reproducible. */
let clock = 1_700_000_000;
function gitEnv() {
  const date = `${clock++} +0000`;
  return { ...process.env, ...GIT_TEST_ENV, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date };
}

export class Repo {
  constructor(dir) {
    this.dir = dir;
  }

  /** Initialises a repository whose first branch is `main`. */
  static init(dir = tempDir()) {
    mkdirSync(dir, { recursive: true });
    const repo = new Repo(dir);
    repo.git('init', '-q', '-b', 'main');
    return repo;
  }

  /** Initialises a bare repository (a remote to push to). */
  static bare(dir = tempDir('vyn-remote-')) {
    const repo = new Repo(dir);
    repo.git('init', '-q', '--bare', '-b', 'main');
    return repo;
  }

  git(...args) {
    return execFileSync('git', args, { cwd: this.dir, env: gitEnv(), encoding: 'utf8' }).trim();
  }

  write(path, text) {
    const full = join(this.dir, path);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, text);
  }

  /** Writes the files (path -> text), stages them and commits; returns the new hash. */
  commit(subject, files = { [`${subject.replace(/\W+/g, '_')}.txt`]: `${subject}\n` }) {
    for (const [path, text] of Object.entries(files)) this.write(path, text);
    this.git('add', '-A');
    this.git('commit', '-q', '-m', subject);
    return this.git('rev-parse', 'HEAD');
  }
}

/**
 * main: root - base - side-merge - top; the branch `feature` forks at base with two commits and
 * is merged back without fast-forward. Returns the repository and its commits' hashes.
 */
export function mergedHistory() {
  const repo = Repo.init();
  const root = repo.commit('Root commit', { 'README.md': 'hello\n' });
  const base = repo.commit('Base on main', { 'src/app.txt': 'one\n', 'docs/guide.md': 'guide\n' });
  repo.git('checkout', '-q', '-b', 'feature');
  const f1 = repo.commit('Feature one', { 'src/feature.txt': 'f1\n' });
  const f2 = repo.commit('Feature two', { 'src/feature.txt': 'f2\n' });
  repo.git('checkout', '-q', 'main');
  const m1 = repo.commit('Main moves on', { 'src/app.txt': 'two\n' });
  repo.git('merge', '-q', '--no-ff', '-m', 'Merge feature', 'feature');
  const merge = repo.git('rev-parse', 'HEAD');
  repo.git('tag', 'v1.0', base);
  return { repo, hashes: { root, base, f1, f2, m1, merge } };
}

/** A straight history of `n` commits on main ("Commit number 1" .. n), written in one go. */
export function longHistory(n) {
  const repo = Repo.init();
  let stream = '';
  for (let i = 1; i <= n; i++) {
    const subject = `Commit number ${i}`;
    const body = `${i}\n`;
    stream += `commit refs/heads/main\ncommitter Ada Tester <ada@example.com> ${clock++} +0000\n`;
    stream += `data ${Buffer.byteLength(subject)}\n${subject}\n`;
    stream += `M 100644 inline count.txt\ndata ${Buffer.byteLength(body)}\n${body}\n`;
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: repo.dir, env: gitEnv(), input: stream });
  repo.git('reset', '-q', '--hard', 'main');
  return repo;
}
