// A value read now and again every few milliseconds while there is
// something to read (key not null), until the key changes or the screen
// goes; an answer that comes after that is dropped.
import { useEffect, useState } from 'react';

export function usePolled<T>(key: string | null, everyMs: number, read: (key: string) => Promise<T | null>): T | null {
  const [value, setValue] = useState<{ key: string | null; v: T | null }>({ key: null, v: null });
  useEffect(() => {
    if (key === null) return;
    let live = true;
    const once = () =>
      void read(key)
        .then((v) => live && setValue({ key, v }))
        .catch(() => undefined);
    once();
    const timer = setInterval(once, everyMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
    // read is the caller's way of reading a key; a new function each
    // drawing is the same read.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, everyMs]);
  return value.key === key ? value.v : null;
}
