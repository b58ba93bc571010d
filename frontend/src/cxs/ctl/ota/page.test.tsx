import { afterEach, describe, expect, it, vi } from 'vitest';

import { mount, settle } from '../../../test/dom';
import { installBackEnd, installServer } from '../../../test/fakes';
import OtaPage from './index';

afterEach(() => vi.unstubAllGlobals());

const file = (id: number, created_at?: string) => ({ id, name: `f${id}.propkg`, kind: '0', size: 10, created_at, remarks: '' });

describe('the OTA list', { timeout: 30_000 }, () => {
  it('shows an upload date only for a readable time', async () => {
    installBackEnd();
    installServer((r) =>
      r.url.startsWith('/cxs/ctl/otas?')
        ? { body: [file(1, '2026-12-17T04:05:06+00:00'), file(2), file(3, 'yesterday'), file(4, '')] }
        : { body: [] },
    );
    const p = await mount(<OtaPage />);
    await settle(20);
    const heads = [...p.container.querySelectorAll('thead th')].map((th) => th.textContent);
    const col = heads.indexOf('上传日期');
    expect(col).toBeGreaterThan(0);
    const dates = [...p.container.querySelectorAll('tbody tr.ant-table-row')].map((tr) => tr.querySelectorAll('td')[col].textContent);
    expect(dates).toEqual([expect.stringMatching(/^2026-12-17 \d\d:05:06$/), '', '', '']);
    await p.unmount();
  });
});
