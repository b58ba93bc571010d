import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { mount, settle, type Mounted } from '../test/dom';
import { deferred, installBackEnd, installServer } from '../test/fakes';
import { onPaging } from './paging';
import { request } from './request';
import { usePagedRequest } from './usePagedRequest';

type Seen = ReturnType<typeof usePagedRequest<string, [Record<string, unknown>]>>;

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  vi.unstubAllGlobals();
});

describe('a list whose query changes faster than the server answers', () => {
  // Two pulls in flight; the replies come in the order given.
  it.each([
    ['the replies come in order', ['a', 'b']],
    ['the older reply comes last', ['b', 'a']],
  ])('shows the newest query\u2019s data when %s', async (_, order) => {
    const replies = { a: deferred<string>(), b: deferred<string>() };
    let seen!: Seen;
    function Probe() {
      seen = usePagedRequest((q: Record<string, unknown>) => replies[q.k as 'a' | 'b'].promise);
      return null;
    }
    mounted = await mount(<Probe />);
    let answers: Array<string | undefined> = [];
    await act(async () => {
      const pulls = [seen.pull({ k: 'a' }), seen.pull({ k: 'b' })];
      void Promise.all(pulls).then((a) => (answers = a));
    });
    const [first, second] = order as Array<'a' | 'b'>;
    await act(async () => replies[first].resolve(`rows of ${first}`));
    // Only the newest reply ends the loading.
    expect(seen.loading).toBe(first === 'a');
    await act(async () => replies[second].resolve(`rows of ${second}`));
    expect(seen.data).toBe('rows of b');
    expect(seen.loading).toBe(false);
    // The overtaken pull answers nothing.
    expect(answers).toEqual([undefined, 'rows of b']);
  });
});

describe('the pager of a list', () => {
  it('takes the paging header of the newest request only', async () => {
    installBackEnd();
    const slow = deferred<{ body: unknown; headers: Record<string, string> }>();
    installServer((r) => (r.url.includes('k=old') ? slow.promise : { body: [], headers: { px: '0,3,14' } }));
    const pages: string[] = [];
    const off = onPaging('pk-list', (px) => pages.push(px));
    const older = request.get('/cxs/ops/dtus', { k: 'old', pk: 'pk-list' });
    await request.get('/cxs/ops/dtus', { k: 'new', pk: 'pk-list' });
    slow.resolve({ body: [], headers: { px: '4,900,14' } });
    await older;
    await settle();
    off();
    expect(pages).toEqual(['0,3,14']);
  });
});
