import { afterEach, describe, expect, it, vi } from 'vitest';

import { emit } from '../../runtime';
import { mount, settle } from '../../test/dom';
import { deferred, installBackEnd } from '../../test/fakes';
import type { OpsDtu } from './api';
import FtpBrowser from './ftp/FtpBrowser';
import VarMonitor from './watch/VarMonitor';

const DTU = { dn: 'CX1', name: 'Press 1', unet_ip: '10.9.0.4' } as OpsDtu;
const ok = { data: null, err: '' };

afterEach(() => vi.restoreAllMocks());

// Each dialog with the back end's connect and disconnect of its session.
describe.each([
  ['FTP browser', <FtpBrowser dtu={DTU} onClose={() => undefined} />, 'ConnectDtuFtp', 'DisconnectDtuFtp'],
  ['variable monitor', <VarMonitor dtu={DTU} onClose={() => undefined} />, 'ConnectHxpHost', 'DisConnectHxpHost'],
])('the %s closed and opened again at once', { timeout: 30_000 }, (_, dialog, connect, disconnect) => {
  it('connects only after the last disconnect has answered', async () => {
    const closing = deferred<typeof ok>();
    const backEnd = installBackEnd({
      [connect]: () => ok,
      [disconnect]: () => closing.promise,
      CurrenDtuFtpDir: () => ({ data: { path: '/', dir_file: [] }, err: '' }),
      GetHxpLocales: () => ({ data: {}, err: '' }),
    });
    const order = () => backEnd.calls.map((c) => c.method).filter((m) => m === connect || m === disconnect);
    const first = await mount(dialog);
    await settle();
    await first.unmount();
    const second = await mount(dialog);
    await settle(20);
    expect(order()).toEqual([connect, disconnect]);
    closing.resolve(ok);
    await settle(20);
    expect(order()).toEqual([connect, disconnect, connect]);
    await second.unmount();
  });
});

describe('the FTP browser after a failed connection', { timeout: 30_000 }, () => {
  it('offers no upload, which would ask for a file and then do nothing', async () => {
    const backEnd = installBackEnd({ ConnectDtuFtp: () => ({ data: null, err: 'NG_CONNECT' }), DisconnectDtuFtp: () => ok });
    const m = await mount(<FtpBrowser dtu={DTU} onClose={() => undefined} />);
    await settle(20);
    const list = document.querySelector('.cx-ftp-list')!;
    list.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await settle();
    const upload = document.querySelector<HTMLElement>('.cx-ftp-menu [data-key="upload"]')!;
    expect(upload.getAttribute('aria-disabled')).toBe('true');
    upload.click();
    await settle();
    expect(backEnd.callsOf('UploadDtuFtpFile')).toEqual([]);
    await m.unmount();
  });
});

describe('the variable monitor opened while the last one still closes', { timeout: 30_000 }, () => {
  it('does not take the closing session\u2019s messages as its own', async () => {
    const closing = deferred<typeof ok>();
    installBackEnd({ ConnectHxpHost: () => ok, DisConnectHxpHost: () => closing.promise, GetHxpLocales: () => ({ data: {}, err: '' }) });
    const first = await mount(<VarMonitor dtu={DTU} onClose={() => undefined} />);
    await settle();
    await first.unmount();
    const second = await mount(<VarMonitor dtu={DTU} onClose={() => undefined} />);
    await settle();
    emit('event:hxp:watch', 1, 'closing: Normal closure');
    await settle();
    expect(document.body.textContent).not.toContain('Normal closure');
    closing.resolve(ok);
    await settle();
    await second.unmount();
  });
});
