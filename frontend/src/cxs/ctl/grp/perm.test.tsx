import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { mount, settle, type Mounted } from '../../../test/dom';
import { deferred, installBackEnd, installServer, type FakeReply } from '../../../test/fakes';
import { UserTab } from './Tabs';

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  vi.unstubAllGlobals();
});

describe('a group user\u2019s permissions', { timeout: 30_000 }, () => {
  it('stay disabled until the list is read again after a change', async () => {
    installBackEnd();
    const reads: Array<Promise<FakeReply> | FakeReply> = [{ body: [{ uid: 1, name: 'Ada', app_fids: [] }] }];
    const reread = deferred<FakeReply>();
    reads.push(reread.promise);
    const seen = installServer((r) => {
      if (r.method === 'PUT') return { body: { ok: true } };
      if (r.url.startsWith('/cxs/ctl/grps/5/usrs')) return reads.shift() ?? { body: [] };
      return { body: [{ uid: 1, name: 'Ada' }] };
    });
    mounted = await mount(<UserTab gid={5} onChanged={() => undefined} />);
    await settle();
    await act(async () => document.querySelector<HTMLElement>('.cx-perm-link')!.click());
    await settle();
    const boxes = () => [...document.querySelectorAll<HTMLInputElement>('.cx-perm-row input[type=checkbox]')];
    const first = boxes()[0];
    await act(async () => first.click());
    await settle();
    expect(seen.filter((r) => r.method === 'PUT')).toHaveLength(1);
    const fid = (seen.find((r) => r.method === 'PUT')!.body as { fids: string[] }).fids[0];
    // Saved; the new list is still on its way.
    expect(boxes().every((b) => b.disabled)).toBe(true);
    await act(async () => boxes()[1].click());
    expect(seen.filter((r) => r.method === 'PUT')).toHaveLength(1);

    reread.resolve({ body: [{ uid: 1, name: 'Ada', app_fids: [fid] }] });
    await settle();
    expect(boxes().some((b) => b.disabled)).toBe(false);
    expect(boxes()[0].checked).toBe(true);
  });
});
