// What the dialogs that take a tag to a remote share (pushing it, deleting it there too): the
// tag and repository they act on, the remote chosen (the usual one when there is one), and the
// run of their request.

import { defaultRemote } from './names';
import { runFromDialog } from './operations';
import type { OpRequest } from './wire';

export interface TagDialogProps {
  repoId: number;
  name: string;
  remotes: string[];
  close: () => void;
}

export class TagDialogState {
  remote = $state('');

  constructor(private readonly props: TagDialogProps) {
    this.remote = defaultRemote(props.remotes);
  }

  run(request: OpRequest): Promise<void> {
    return runFromDialog(this.props.close, this.props.repoId, request);
  }
}
