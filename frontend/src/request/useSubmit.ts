// One submit at a time: a write started while the last one of the same
// action still runs (its form check included) is ignored. Two clicks, or a
// click and Enter, can both come before the button's loading is drawn.
import { useCallback, useRef } from 'react';

export function useSubmit(fn: () => Promise<unknown>): () => Promise<void> {
  const running = useRef(false);
  const fnRef = useRef(fn);
  fnRef.current = fn;
  return useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      await fnRef.current();
    } finally {
      running.current = false;
    }
  }, []);
}
