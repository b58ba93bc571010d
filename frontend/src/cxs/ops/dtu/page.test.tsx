import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { MemoryRouter } from 'react-router-dom';

import { emit } from '../../../runtime';
import { mount, settle } from '../../../test/dom';
import { deferred, FakeSocket, installBackEnd, installServer, installSockets } from '../../../test/fakes';
import { CxsCtx } from '../../../frame/contexts';
import { toast } from '../../../ui/feedback';
import { KEYS, writeKey } from '../../../ui/storage';
import DtuOpsPage from './index';

const dtu = (dn: string) => ({ dn, name: dn, iot_sts: 1, dnet_sts: 'work', lbl: [] });
const query = (url: string) => Object.fromEntries(new URL(url, 'http://h').searchParams);

beforeEach(() => {
  localStorage.clear();
  installSockets();
  installBackEnd({ GetAppLang: () => 'en-US', WatchIpsRtt: () => ({ data: null, err: '' }) });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const page = () =>
  mount(
    <MemoryRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <CxsCtx.Provider value={{ cxsAddr: { name: 'Europe', api: 'http://cloud', ftp: '' } }}>
        <DtuOpsPage />
      </CxsCtx.Provider>
    </MemoryRouter>,
  );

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

describe('the DTU page under a long session', { timeout: 30_000 }, () => {
  it('opens the status channel again with the token the server renewed meanwhile', async () => {
    writeKey(KEYS.token, 'first');
    installServer(() => ({ body: [] }));
    const p = await page();
    await settle(10);
    expect(FakeSocket.all.at(-1)!.url).toContain('k=first');
    writeKey(KEYS.token, 'renewed');
    await act(async () => FakeSocket.all.at(-1)!.drop(1006));
    await settle(1100);
    expect(FakeSocket.all.at(-1)!.url).toContain('k=renewed');
    await p.unmount();
  });

  it('keeps the restart\u2019s spinner while the service restarts, also when the outage ends meanwhile', async () => {
    const restart = deferred<{ data: null; err: string }>();
    installBackEnd({ GetAppLang: () => 'en-US', WatchIpsRtt: () => ({ data: null, err: '' }), RebootZt: () => restart.promise });
    installServer(() => ({ body: [] }));
    const p = await page();
    await settle(10);
    await act(async () => emit('ip:rtt:long', true));
    const banner = document.querySelector('.cx-outage')!;
    await act(async () => banner.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    await settle(300);
    await act(async () => document.querySelector<HTMLElement>('.cx-restart-vpn')!.click());
    expect(document.querySelector('.cx-ops-fullspin')).not.toBeNull();
    await act(async () => emit('ip:rtt:long', false));
    expect(document.querySelector('.cx-outage')).toBeNull();
    expect(document.querySelector('.cx-ops-fullspin')).not.toBeNull();
    await p.unmount();
  });

  it('says so when the address could not be copied', async () => {
    installServer((r) =>
      r.url.startsWith('/cxs/ops/dtus?') ? { body: [{ ...dtu('CX1'), unet_sts: 'work', unet_by: 0, unet_ip: '10.1.1.1' }] } : { body: [] },
    );
    const said: string[] = [];
    vi.spyOn(toast, 'success').mockImplementation((text) => void said.push(`ok ${String(text)}`));
    vi.spyOn(toast, 'error').mockImplementation((text) => void said.push(`error ${String(text)}`));
    // No clipboard to write to.
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: () => Promise.reject(new Error('denied')) } });
    const p = await page();
    await settle(10);
    await act(async () => document.querySelector<HTMLElement>('.cx-chip')!.click());
    await settle(10);
    expect(said).toEqual(['error 复制失败']);
    await p.unmount();
  });
});
