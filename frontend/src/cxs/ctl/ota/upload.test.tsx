import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { emit } from '../../../runtime';
import { toast } from '../../../ui/feedback';
import { installBackEnd, installServer } from '../../../test/fakes';
import { mount, settle, type Mounted } from '../../../test/dom';
import Upload from './Upload';

const REC = { id: 'b7f0c2', name: 'line.propkg', size: 20, mod_time: '2026-12-17T04:00:00+00:00', md5_hash: 'ab12', kind: '0' };

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

describe('upload dialog', () => {
  // The end event travels on the event channel, the answer on the call's
  // own request: either may come first, and the event may be lost while
  // the channel reconnects.
  it.each([
    ['no end event arrives', 'none'],
    ['the end event comes before the answer', 'before'],
    ['the end event comes after the answer', 'after'],
  ])('registers the pushed file exactly once when %s', async (_, when) => {
    const seen = installServer((r) => (r.method === 'GET' ? { body: { user: 'ota-europe', pass: 'x' } } : { body: { ok: true } }));
    installBackEnd({
      GetFilePath: () => ({ data: '/tmp/line.propkg', err: '' }),
      FtpPutOta: () => {
        if (when === 'before') emit('ftp:put:end', REC);
        if (when === 'after') setTimeout(() => emit('ftp:put:end', REC), 20);
        return { data: REC, err: '' };
      },
    });
    let closed = 0;
    let done = 0;
    mounted = await mount(<Upload onClose={() => closed++} onDone={() => done++} setBusy={() => undefined} />);
    await act(async () => {
      (document.querySelector('.cx-ota-drop') as HTMLButtonElement).click();
    });
    await settle(100);
    const puts = seen.filter((r) => r.method === 'PUT');
    expect(puts).toHaveLength(1);
    expect(puts[0].body).toEqual(REC);
    expect([done, closed]).toEqual([1, 1]);
  });

  it('registers nothing when the push fails, says so in the user\u2019s language only, and offers the drop zone again', async () => {
    const seen = installServer((r) => (r.method === 'GET' ? { body: { user: 'ota-europe', pass: 'x' } } : { body: { ok: true } }));
    const backEnd = installBackEnd({
      GetFilePath: () => ({ data: '/tmp/line.propkg', err: '' }),
      FtpPutOta: () => ({ data: null, err: '550 No space left' }),
    });
    const errors: string[] = [];
    vi.spyOn(toast, 'error').mockImplementation((text) => void errors.push(String(text)));
    let closed = 0;
    mounted = await mount(<Upload onClose={() => closed++} onDone={() => undefined} setBusy={() => undefined} />);
    await act(async () => {
      (document.querySelector('.cx-ota-drop') as HTMLButtonElement).click();
    });
    await settle(50);
    // The chosen file was pushed with the region's account, as a project.
    expect(backEnd.callsOf('FtpPutOta')).toEqual([['ota-europe', 'x', '0', '/tmp/line.propkg']]);
    expect(seen.filter((r) => r.method === 'PUT')).toEqual([]);
    expect(closed).toBe(0);
    expect(errors).toEqual(['上传失败']);
    expect((document.querySelector('.cx-ota-drop') as HTMLButtonElement).disabled).toBe(false);
  });

  // An earlier opening's push has no cancel and goes on sending events.
  it('follows only the push it started, not one an earlier opening left running', async () => {
    const MINE = { ...REC, id: 'c9d1e3', name: 'mix.csv', kind: '1' };
    const seen = installServer((r) => (r.method === 'GET' ? { body: { user: 'ota-europe', pass: 'x' } } : { body: { ok: true } }));
    installBackEnd({
      GetFilePath: () => ({ data: '/tmp/mix.csv', err: '' }),
      FtpPutOta: () => {
        // The old push ends while the new one runs.
        emit('ftp:put:end', REC);
        return { data: MINE, err: '' };
      },
    });
    let closed = 0;
    mounted = await mount(<Upload onClose={() => closed++} onDone={() => undefined} setBusy={() => undefined} />);
    await act(async () => {
      emit('ftp:put', [60, 100]);
      emit('ftp:put:end', REC);
    });
    await settle(20);
    expect(document.querySelector('.cx-ota-drop')).not.toBeNull();
    expect(seen.filter((r) => r.method === 'PUT')).toEqual([]);
    expect(closed).toBe(0);

    await act(async () => {
      (document.querySelector('.cx-ota-drop') as HTMLButtonElement).click();
    });
    await settle(50);
    expect(seen.filter((r) => r.method === 'PUT').map((r) => r.body)).toEqual([MINE]);
    expect(closed).toBe(1);
  });

  // The server's answer for the account may be a failure the request layer
  // leaves to the screen; the user still learns that nothing was sent.
  it.each([
    ['a failure code', { body: { ok: false, result: 'NG_NO_FTP' } }],
    ['no account', { body: {} }],
  ])('says the upload failed when the server gives %s for the FTP account', async (_, answer) => {
    installServer((r) => (r.method === 'GET' ? answer : { body: { ok: true } }));
    let asked = 0;
    installBackEnd({
      GetFilePath: () => {
        asked++;
        return { data: '/tmp/line.propkg', err: '' };
      },
    });
    const errors: string[] = [];
    vi.spyOn(toast, 'error').mockImplementation((text) => void errors.push(String(text)));
    mounted = await mount(<Upload onClose={() => undefined} onDone={() => undefined} setBusy={() => undefined} />);
    await act(async () => {
      (document.querySelector('.cx-ota-drop') as HTMLButtonElement).click();
    });
    await settle(50);
    expect(asked).toBe(0);
    expect(errors).toEqual(['上传失败']);
    expect((document.querySelector('.cx-ota-drop') as HTMLButtonElement).disabled).toBe(false);
  });
});
