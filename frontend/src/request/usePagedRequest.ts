// A list component's requests: its own paging key, the last data, and
// pull/refresh. The last argument of each pull is the query object, which
// gets the key added. Only the newest pull counts: a reply to an older one
// that comes late is dropped (its pull answers undefined), leaves the data
// and the spinner alone, and does not page the list (see paging.ts).
import { useCallback, useRef, useState } from 'react';

let seq = 0;
const nextKey = () => `pk${Date.now().toString(36)}${(seq++).toString(36)}`;

type Query = Record<string, unknown>;

export function usePagedRequest<T, A extends unknown[]>(fn: (...args: A) => Promise<T>) {
  const [pk] = useState(nextKey);
  const [data, setData] = useState<T | undefined>(undefined);
  const [loading, setLoading] = useState(false);
  const last = useRef<unknown[] | null>(null);
  const seq = useRef(0);
  const fnRef = useRef(fn);
  fnRef.current = fn;

  const pull = useCallback(
    async (...args: unknown[]) => {
      const list = [...args];
      const q = (list.length > 0 && typeof list[list.length - 1] === 'object' && list[list.length - 1] !== null ? list.pop() : {}) as Query;
      list.push({ ...q, pk });
      last.current = args;
      const mine = ++seq.current;
      setLoading(true);
      try {
        const r = await fnRef.current(...(list as A));
        if (mine !== seq.current) return undefined;
        setData(r);
        return r;
      } finally {
        if (mine === seq.current) setLoading(false);
      }
    },
    [pk],
  );

  const refresh = useCallback(() => pull(...(last.current ?? [])), [pull]);

  return { data, pk, loading, pull, refresh };
}
