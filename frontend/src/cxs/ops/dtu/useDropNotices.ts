// A desktop notice when a watched machine stops answering or answers again,
// one a change: the page's banner tells a user who looks at it, the notice
// one who works in another window (the window sends it only then).
import { useEffect, useRef } from 'react';

import { t } from '../../../locales';
import { Shell } from '../../../runtime';
import type { OpsDtu } from '../api';
import { watchedLinks } from './rules';

type Link = 'up' | 'down';

export interface Change {
  addr: string;
  name: string;
  now: Link;
}

// The changes between two looks at the watched addresses: an address first
// seen tells nothing, an answer after a drop tells it is back, an address
// no longer watched is forgotten.
export function linkChanges(before: Map<string, Link>, seen: Array<{ addr: string; name: string; rtt: number | undefined }>) {
  const after = new Map<string, Link>();
  const changes: Change[] = [];
  for (const s of seen) {
    // Not measured yet this time: it stays as it was.
    if (s.rtt === undefined) {
      const was = before.get(s.addr);
      if (was) after.set(s.addr, was);
      continue;
    }
    const now: Link = s.rtt >= 0 ? 'up' : 'down';
    after.set(s.addr, now);
    const was = before.get(s.addr);
    if (was && was !== now) changes.push({ addr: s.addr, name: s.name, now });
  }
  return { after, changes };
}

export function useDropNotices(list: OpsDtu[], me: number, rtt: Record<string, number>) {
  const last = useRef(new Map<string, Link>());
  useEffect(() => {
    const seen = watchedLinks(list, me).map((l) => ({ ...l, rtt: rtt[l.addr] }));
    const { after, changes } = linkChanges(last.current, seen);
    last.current = after;
    for (const c of changes) {
      const title = c.now === 'down' ? t('nT5dwn', '{name} 已断开', { name: c.name }) : t('nT5upt', '{name} 已恢复', { name: c.name });
      const body =
        c.now === 'down' ? t('nT5dwb', '{addr} 不再响应。', { addr: c.addr }) : t('nT5upb', '{addr} 已恢复响应。', { addr: c.addr });
      void Shell.Notify(title, body, t('nT5opn', '打开')).catch(() => undefined);
    }
  }, [list, me, rtt]);
}
