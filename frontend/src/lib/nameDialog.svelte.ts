// One per name dialog: keeps the dialog open while its request runs, shows the back end's
// "bad_name" refusal under the field for the name it was about, and says which earlier operation
// the request waits for.

import { busy, runNamed } from './operations';
import type { OpRequest } from './wire';

export class NameDialogState {
  pending = $state(false);
  refused = $state.raw<{ name: string; message: string } | null>(null);
  behind = $state.raw<{ id: number; title: string } | null>(null);
  open = true;

  constructor(
    readonly repoId: number,
    readonly close: () => void,
  ) {}

  problem(name: string, fallback: string | null): string | null {
    return this.refused && this.refused.name === name ? this.refused.message : fallback;
  }

  get waitingFor(): string | null {
    if (!this.pending || !this.behind) return null;
    const op = busy(this.repoId);
    return op && op.id === this.behind.id ? this.behind.title : null;
  }

  async submit(name: string, request: OpRequest): Promise<void> {
    const op = busy(this.repoId);
    this.behind = op ? { id: op.id, title: op.title } : null;
    this.pending = true;
    const message = await runNamed(this.close, () => this.open, this.repoId, request);
    this.pending = false;
    if (message !== null) this.refused = { name, message };
  }

  /** The dialog was taken down: a later refusal is reported as a notification instead. */
  dispose(): void {
    this.open = false;
  }
}
