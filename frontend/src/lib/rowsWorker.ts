// Reads get_rows replies off the page's main thread: the text of a busy graph's page is a
// megabyte or two, and reading it there would hold up frames.

import { packRowsReply } from './rowsCodec';

export interface RowsJob {
  id: number;
  body: ArrayBuffer | string;
}

const decoder = new TextDecoder();

self.onmessage = (e: MessageEvent<RowsJob>) => {
  const { id, body } = e.data;
  const reply = packRowsReply(typeof body === 'string' ? body : decoder.decode(body));
  const moved = 'ok' in reply ? [reply.ok.edges.buffer, reply.ok.edgeStarts.buffer] : [];
  (self as unknown as Worker).postMessage({ id, reply }, moved);
};
