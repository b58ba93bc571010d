import { act } from 'react';
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';

import { applyLanguage } from '../../../locales';
import { mount, settle, type Mounted } from '../../../test/dom';
import { deferred, installBackEnd, installServer, type FakeReply } from '../../../test/fakes';
import DtuEditor from './Editor';
import type { DtuRecord } from './type';

const DTU = { dn: 'CX7', name: 'Press 7', model: 'HX', remarks: '', gid: 0, xid: 9, oid: 2 } as unknown as DtuRecord;

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  vi.unstubAllGlobals();
});
afterAll(() => applyLanguage('zh-CN'));

const footer = () => [...document.querySelectorAll<HTMLButtonElement>('.cx-dtu-editor .ant-modal-footer .ant-btn')];

describe('the DTU editor', { timeout: 30_000 }, () => {
  it('cannot be confirmed while the tag map loads, so the DTU\u2019s tags are never sent empty', async () => {
    applyLanguage('en-US');
    installBackEnd();
    const labels = deferred<FakeReply>();
    const seen = installServer((r) => {
      if (r.method === 'PUT') return { body: { ok: true } };
      if (r.url.startsWith('/cxs/ctl/filter/lbls')) return labels.promise;
      return { body: [] };
    });
    mounted = await mount(<DtuEditor dtu={DTU} uid={2} groupNames={new Map()} onClose={() => undefined} onRefresh={() => undefined} />);
    await settle();
    const ok = footer().find((b) => b.classList.contains('ant-btn-primary'))!;
    expect(ok.disabled).toBe(true);
    await act(async () => ok.click());
    await settle();
    expect(seen.filter((r) => r.method === 'PUT')).toEqual([]);

    labels.resolve({ body: { '9': ['line:A', 'hall:3'] } });
    await settle();
    await act(async () => ok.click());
    await settle(50);
    const puts = seen.filter((r) => r.method === 'PUT');
    expect(puts.map((r) => (r.body as { lbls: string[] }).lbls)).toEqual([['line:A', 'hall:3']]);
  });

  it.each([
    ['en-US', 'editing', DTU, 'Cancel Modify'],
    ['tr-TR', 'editing', DTU, 'İptal Düzenle'],
    ['tr-TR', 'adding', undefined, 'İptal Ekle'],
    ['zh-CN', 'editing', DTU, '取消修改'],
  ])('names Cancel in %s when %s with a blank where the language has one', async (lang, _, dtu, text) => {
    applyLanguage(lang);
    installBackEnd();
    installServer(() => ({ body: [] }));
    mounted = await mount(<DtuEditor dtu={dtu} uid={2} groupNames={new Map()} onClose={() => undefined} onRefresh={() => undefined} />);
    const cancel = footer().find((b) => !b.classList.contains('ant-btn-primary'))!;
    expect(cancel.textContent).toBe(text);
  });
});
