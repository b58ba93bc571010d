import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { onPaging } from '../../request/paging';
import { installBackEnd, installServer } from '../../test/fakes';
import { exitRoute, getDtuList, getURouteDTU, statusChannelUrl, vncUrl } from './api';
import { getDtuRecord } from './dtu/data';

beforeEach(() => {
  localStorage.clear();
  installBackEnd();
});
afterEach(() => vi.unstubAllGlobals());

const query = (url: string) => Object.fromEntries(new URL(url, 'http://h').searchParams);

describe('DTU list requests', () => {
  it('ask for 9 cards a page, with sts empty before any choice and "all" after choosing All', async () => {
    const seen = installServer(() => ({ body: [] }));
    await getDtuList({ pp: 2, k: ' pump ', grp: [3, 5], lbl: ['Site:Istanbul', 'Floor:2'], sts: [], pk: 'list' });
    await getDtuList({ pp: 0, k: '', grp: [], lbl: [], sts: ['all'] });
    expect(query(seen[0].url)).toMatchObject({
      pp: '2',
      ps: '9',
      k: 'pump',
      sts: '',
      grp: '3,5',
      lbl: 'Site:Istanbul,Floor:2',
      pk: 'list',
    });
    expect(query(seen[1].url)).toMatchObject({ ps: '9', sts: 'all' });
  });

  it('refresh one card without touching the list\u2019s pager', async () => {
    const seen = installServer(() => ({ body: [{ dn: 'CX1' }], headers: { px: '0,1,9' } }));
    const pages: string[] = [];
    const stop = onPaging('list', (px) => pages.push(px));
    await getDtuList({ pp: 1, k: '', grp: [], lbl: [], sts: [], pk: 'list' });
    expect(await getDtuRecord('CX1')).toEqual([{ dn: 'CX1' }]);
    stop();
    expect(pages).toEqual(['0,1,9']);
    expect(query(seen[1].url)).toMatchObject({ pp: '0', ps: '9', k: 'CX1', sts: '', grp: '', lbl: '' });
    expect(query(seen[1].url).pk).toBeUndefined();
  });

  it('read the PLC route holder, or nothing for an empty reply', async () => {
    installServer(() => ({ body: '' }));
    expect(await getURouteDTU()).toBeUndefined();
    installServer(() => ({ body: { dn: 'CX7', name: 'Mixer' } }));
    expect(await getURouteDTU()).toEqual({ dn: 'CX7', name: 'Mixer' });
  });

  it('release a PLC Net by force or not through the query', async () => {
    const seen = installServer(() => ({ body: { ok: true } }));
    await exitRoute('CX1', true);
    await exitRoute('CX1', false);
    expect(seen.map((r) => [r.method, r.url])).toEqual([
      ['DELETE', '/cxs/ops/dtus/CX1/unetr?f=true'],
      ['DELETE', '/cxs/ops/dtus/CX1/unetr?f=false'],
    ]);
  });
});

describe('addresses opened against the server itself', () => {
  it('the status channel follows the server\u2019s scheme', () => {
    expect(statusChannelUrl('http://127.0.0.1:18080', 'tok')).toBe('ws://127.0.0.1:18080/cxs/ws/dtu?k=tok');
    expect(statusChannelUrl('https://eu.example.com/', 'a b')).toBe('wss://eu.example.com/cxs/ws/dtu?k=a%20b');
  });

  it('the VNC page carries the DTU, token, language and the time in ms', () => {
    expect(vncUrl('http://127.0.0.1:18080', 'CX1', 'tok', 'tr-TR', 1700000000123)).toBe(
      'http://127.0.0.1:18080/cxs/ops/vnc/?dn=CX1&k=tok&locale=tr-TR&t=1700000000123',
    );
    const a = vncUrl('http://h', 'CX1', 't', 'en-US');
    expect(Number(new URL(a).searchParams.get('t'))).toBeGreaterThan(1_600_000_000_000);
  });
});
