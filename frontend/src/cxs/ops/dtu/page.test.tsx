import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { MemoryRouter } from 'react-router-dom';

import { mount, settle } from '../../../test/dom';
import { FakeSocket, installBackEnd, installServer, installSockets } from '../../../test/fakes';
import { CxsCtx } from '../../../frame/contexts';
import DtuOpsPage from './index';

const dtu = (dn: string) => ({ dn, name: dn, iot_sts: 1, dnet_sts: 'work', lbl: [] });
const query = (url: string) => Object.fromEntries(new URL(url, 'http://h').searchParams);

beforeEach(() => {
  localStorage.clear();
  installSockets();
  installBackEnd({ GetAppLang: () => 'en-US', WatchIpsRtt: () => ({ data: null, err: '' }) });
});
afterEach(() => vi.unstubAllGlobals());

describe('the DTU page\u2019s status channel', () => {
  it('reads each card again whose message came, also when messages come in one go', async () => {
    const seen = installServer((r) => (r.url.startsWith('/cxs/ops/dtus?') ? { body: [dtu('CX1'), dtu('CX2'), dtu('CX3')] } : { body: [] }));
    const page = await mount(
      <MemoryRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
        <CxsCtx.Provider value={{ cxsAddr: { name: 'Europe', api: 'http://cloud', ftp: '' } }}>
          <DtuOpsPage />
        </CxsCtx.Provider>
      </MemoryRouter>,
    );
    await settle(10);
    expect(page.container.querySelectorAll('.cx-card')).toHaveLength(3);
    const ws = FakeSocket.all.at(-1)!;
    expect(ws.url).toContain('/cxs/ws/dtu');

    const reads = () => seen.filter((r) => r.url.startsWith('/cxs/ops/dtus?') && query(r.url).k).map((r) => query(r.url).k);
    // Messages that a busy page takes in one go are rendered together.
    await act(async () => {
      for (const dn of ['CX1', 'CX3', 'CX9'])
        ws.send(JSON.stringify({ msg: { dn, ok: true, code: '', unet_sts: 'work', unet_route_sts: 'idle' } }));
    });
    await settle(10);
    // CX9 is not on this page.
    expect(reads().sort()).toEqual(['CX1', 'CX3']);
    await page.unmount();
  });
});
