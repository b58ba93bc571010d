// The server's status channel: a web socket that reports DTU changes. A
// connection the server drops (1006) is opened again after a second; any
// other close is final. Leaving the page closes the current socket. The
// address is made anew at each opening: it carries the session token,
// which the server renews while the page stays open.
import { useEffect, useRef } from 'react';

import type { StatusMsg } from './type';

// The status message a socket text carries, or null for one to ignore.
export function statusOf(text: unknown): StatusMsg | null {
  let v: unknown;
  try {
    v = JSON.parse(String(text));
  } catch {
    console.log('[WS] message is not json:', text);
    return null;
  }
  const m = (v as { msg?: unknown } | null)?.msg;
  if (!m || typeof m !== 'object') return null;
  const dn = (m as { dn?: unknown }).dn;
  if (typeof dn !== 'string' || dn === '') return null;
  return m as StatusMsg;
}

const REOPEN_MS = 1000;

export function useStatusChannel(base: string | null, urlOf: (base: string) => string, onMessage: (m: StatusMsg) => void) {
  const handler = useRef(onMessage);
  handler.current = onMessage;
  const address = useRef(urlOf);
  address.current = urlOf;

  useEffect(() => {
    if (!base) return;
    let closed = false;
    let current: WebSocket | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const open = () => {
      const ws = new WebSocket(address.current(base));
      current = ws;
      ws.onerror = (e) => console.error('[WS] error:', e);
      ws.onmessage = (e) => {
        const m = statusOf(e.data);
        if (m) handler.current(m);
      };
      ws.onclose = (e) => {
        if (closed || current !== ws) return;
        if (e.code === 1006) timer = setTimeout(() => !closed && open(), REOPEN_MS);
      };
    };
    open();
    return () => {
      closed = true;
      clearTimeout(timer);
      current?.close();
    };
  }, [base]);
}
