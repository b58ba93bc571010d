import { describe, expect, it } from 'vitest';

import { linkChanges } from './useDropNotices';

describe('the changes a desktop notice tells', () => {
  it('tells a drop and a return once each, and nothing for an address first seen or still unmeasured', () => {
    const seen = (rtt: number | undefined) => [{ addr: '127.0.10.1', name: 'Packaging Line 1', rtt }];
    let state = new Map();
    const steps: Array<[number | undefined, string[]]> = [
      [undefined, []],
      [7, []],
      [9, []],
      [-1, ['127.0.10.1 down']],
      [-1, []],
      [undefined, []],
      [12, ['127.0.10.1 up']],
      [0, []],
    ];
    for (const [rtt, want] of steps) {
      const r = linkChanges(state, seen(rtt));
      expect(
        r.changes.map((c) => `${c.addr} ${c.now}`),
        `rtt ${rtt}`,
      ).toEqual(want);
      state = r.after;
      for (const c of r.changes) expect(c.name).toBe('Packaging Line 1');
    }
  });

  it('starts anew for an address no longer watched', () => {
    const gone = linkChanges(new Map([['127.0.10.1', 'up' as const]]), []);
    expect(gone.after.size).toBe(0);
    expect(linkChanges(gone.after, [{ addr: '127.0.10.1', name: 'x', rtt: -1 }]).changes).toEqual([]);
  });
});
