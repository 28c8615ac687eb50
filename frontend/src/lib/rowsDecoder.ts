// Turns get_rows replies into row pages on a worker, so that reading a busy graph's page never
// holds up the page's frames; where no worker can run, the page reads them itself.

import { packRowsReply, pageOf, type PackedReply } from './rowsCodec';
import type { RowsJob } from './rowsWorker';
import { ROWS_WORKER_MIN_BYTES } from './tuning';
import type { RowsPage } from './wire';

const text = (body: ArrayBuffer | string) => (typeof body === 'string' ? body : new TextDecoder().decode(body));

class RowsDecoder {
  // undefined: not started yet; null: no worker (none here, or it failed): read in place.
  private worker: Worker | null | undefined = undefined;
  private pending = new Map<number, { body: ArrayBuffer | string; done: (reply: PackedReply) => void }>();
  private nextId = 1;

  start(): Worker | null {
    if (this.worker !== undefined) return this.worker;
    this.worker = null;
    if (typeof Worker !== 'function') return null;
    try {
      const worker = new Worker(new URL('./rowsWorker.ts', import.meta.url), { type: 'module' });
      worker.onmessage = (e: MessageEvent<{ id: number; reply: PackedReply }>) => {
        const job = this.pending.get(e.data.id);
        this.pending.delete(e.data.id);
        job?.done(e.data.reply);
      };
      const failed = (e: Event) => {
        console.error('the rows worker failed; rows are read on the page', e);
        this.giveUp();
      };
      worker.onerror = failed;
      worker.onmessageerror = failed;
      this.worker = worker;
    } catch (e) {
      console.error('could not start the rows worker; rows are read on the page', e);
    }
    return this.worker;
  }

  // Bodies are sent as copies, so that one the worker never answered can still be read here.
  private giveUp(): void {
    this.worker?.terminate();
    this.worker = null;
    const jobs = [...this.pending.values()];
    this.pending.clear();
    for (const job of jobs) job.done(packRowsReply(text(job.body)));
  }

  async decode(body: ArrayBuffer | string): Promise<RowsPage> {
    const size = typeof body === 'string' ? body.length : body.byteLength;
    const worker = size >= ROWS_WORKER_MIN_BYTES ? this.start() : null;
    if (!worker) return pageOf(packRowsReply(text(body)));
    const id = this.nextId++;
    const reply = await new Promise<PackedReply>((done) => {
      this.pending.set(id, { body, done });
      worker.postMessage({ id, body } satisfies RowsJob);
    });
    return pageOf(reply);
  }
}

const decoder = new RowsDecoder();

/** Starts the worker ahead of the first rows: loading its script would otherwise delay them. */
export function startRowsDecoder(): void {
  decoder.start();
}

/** The page of a get_rows reply's envelope (its bytes or its text); rejects with its error. */
export function decodeRowsReply(body: ArrayBuffer | string): Promise<RowsPage> {
  return decoder.decode(body);
}
