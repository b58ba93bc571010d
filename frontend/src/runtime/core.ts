// The one transport of this page and the event bus over it.
import { detectTransport, type Transport } from './transport';

export type Listener = (...data: any[]) => void;

let transport: Transport | null = null;
const listeners = new Map<string, Set<Listener>>();

function dispatch(name: string, data: unknown[]) {
  const set = listeners.get(name);
  if (!set) return;
  for (const l of [...set]) {
    try {
      l(...data);
    } catch (err) {
      console.error(`listener of ${name} failed`, err);
    }
  }
}

export function bridge(): Transport {
  if (!transport) {
    transport = detectTransport();
    transport.listen(dispatch);
  }
  return transport;
}

// Replaces the transport (tests, or a page that wants another one).
export function useTransport(t: Transport) {
  transport = t;
  t.listen(dispatch);
}

// Listens to an event (from the back end or from this page); the answer
// removes this listener.
export function on(name: string, listener: Listener): () => void {
  bridge();
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(listener);
  return () => {
    set!.delete(listener);
    if (set!.size === 0 && listeners.get(name) === set) listeners.delete(name);
  };
}

export function once(name: string, listener: Listener): () => void {
  const off = on(name, (...data) => {
    off();
    listener(...data);
  });
  return off;
}

// Removes every listener of the event on this page.
export function off(name: string) {
  listeners.delete(name);
}

// Emits an event: this page's listeners get it, and so does the back end.
export function emit(name: string, ...data: unknown[]) {
  dispatch(name, data);
  bridge().emit(name, data);
}
