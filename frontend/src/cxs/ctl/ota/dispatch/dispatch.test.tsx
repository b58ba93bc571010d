import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { applyLanguage } from '../../../../locales';
import { mount, settle, typeInto, type Mounted } from '../../../../test/dom';
import { deferred, installServer, type FakeReply, type SeenRequest } from '../../../../test/fakes';
import type { OtaRecord } from '../type';
import Dispatch from './index';

beforeAll(() => applyLanguage('en-US'));

const FILE = { id: 41, name: 'line.propkg', kind: '0', ota_option: '0000000' } as unknown as OtaRecord;
const dtu = (dn: string) => ({ dn, name: `Line ${dn}`, iot_sts: 1, dnet_sts: 'work' });

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  vi.unstubAllGlobals();
});

// The server: both filter lists, the DTUs of a group filter, and the
// dispatch, whose answer the test lets come when it wants.
function server(put: Promise<FakeReply>) {
  return installServer((r: SeenRequest) => {
    if (r.method === 'PUT') return put;
    if (r.url.startsWith('/cxs/ctl/filter/grps')) return { body: [{ id: 3, name: 'Hall 3' }] };
    if (r.url.startsWith('/cxs/ctl/filter/lbls')) return { body: {} };
    const grp = new URL(r.url, 'http://h').searchParams.get('grp');
    return { body: grp === '3' ? [dtu('CX2')] : [dtu('CX1'), dtu('CX2')] };
  });
}

async function choose(...labels: string[]) {
  for (const label of labels) {
    await act(async () => {
      const sel = document.querySelector('.cx-ota-dispatch-dtus .ant-select-selector')!;
      sel.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    await settle();
    const option = [...document.querySelectorAll<HTMLElement>('.ant-select-item-option')].find((o) => o.textContent === label)!;
    await act(async () => option.click());
  }
}
const okOf = (sel: string) => document.querySelector<HTMLButtonElement>(`${sel} .ant-btn-primary`)!;
const puts = (seen: SeenRequest[]) => seen.filter((r) => r.method === 'PUT');

describe('dispatch of a file', { timeout: 30_000 }, () => {
  it.each([
    ['a double click on OK', 'click'],
    ['Enter pressed twice', 'enter'],
  ])('sends one dispatch for %s before the answer', async (_, how) => {
    const answer = deferred<FakeReply>();
    const seen = server(answer.promise);
    let closed = 0;
    mounted = await mount(<Dispatch file={FILE} onClose={() => closed++} onDone={() => undefined} setBusy={() => undefined} />);
    await settle();
    await choose('Line CX1');
    await act(async () => okOf('.cx-ota-dispatch').click());
    const input = document.querySelector<HTMLInputElement>('.cx-ota-confirm-input')!;
    await typeInto(input, 'Confirm');
    for (let i = 0; i < 2; i++) {
      await act(async () => {
        if (how === 'click') okOf('.cx-ota-confirm').click();
        else {
          // A whole key press each time: the input lets one Enter through per press.
          input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 13, bubbles: true }));
          input.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', keyCode: 13, bubbles: true }));
        }
      });
    }
    expect(puts(seen)).toHaveLength(1);
    expect(okOf('.cx-ota-confirm').disabled).toBe(true);
    answer.resolve({ body: { ok: true } });
    await settle();
    expect(puts(seen)).toHaveLength(1);
    expect(closed).toBe(1);
  });

  it('drops a chosen DTU that a new group filter hides, and sends only the shown ones', async () => {
    const seen = server(Promise.resolve({ body: { ok: true } }));
    mounted = await mount(<Dispatch file={FILE} onClose={() => undefined} onDone={() => undefined} setBusy={() => undefined} />);
    await settle();
    await choose('Line CX1', 'Line CX2');
    const group = [...document.querySelectorAll<HTMLElement>('.cx-ota-dispatch-filter .ant-tree-title')].find(
      (n) => n.textContent === 'Hall 3',
    )!;
    await act(async () => group.click());
    await settle();
    const tags = [...document.querySelectorAll('.cx-ota-dispatch-dtus .ant-select-selection-item')].map((n) => n.textContent);
    expect(tags).toEqual(['Line CX2']);
    await act(async () => okOf('.cx-ota-dispatch').click());
    await typeInto(document.querySelector<HTMLInputElement>('.cx-ota-confirm-input')!, 'Confirm');
    await act(async () => okOf('.cx-ota-confirm').click());
    await settle();
    expect(puts(seen).map((r) => (r.body as { dns: string[] }).dns)).toEqual([['CX2']]);
  });
});
