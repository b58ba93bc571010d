// A back-end session that one dialog at a time owns: the DTU FTP connection
// and the HMI variable watch each have a single slot in the back end. A
// dialog closed and opened again at once would otherwise send its connect
// before the last disconnect, which then ends the new session. An opening
// waits until the previous owner's close has answered.
export interface SessionSlot {
  // Resolves once the previous owner's close has answered (or failed).
  ready(): Promise<void>;
  // The owner's close; the next opening waits for it.
  release(closing: Promise<unknown>): void;
}

export function sessionSlot(): SessionSlot {
  let closed: Promise<void> = Promise.resolve();
  return {
    ready: () => closed,
    release: (closing) => {
      closed = closing.then(
        () => undefined,
        () => undefined,
      );
    },
  };
}
