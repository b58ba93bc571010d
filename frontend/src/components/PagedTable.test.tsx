import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { mount, settle } from '../test/dom';
import { emitPaging } from '../request/paging';
import PagedTable from './PagedTable';

interface Row {
  id: number;
  name: string;
}

const columns = [{ title: 'Name', dataIndex: 'name', key: 'name' }];
const rowsOf = (n: number): Row[] => Array.from({ length: n }, (_, i) => ({ id: i, name: `row ${i}` }));
const shownRows = () => document.body.querySelectorAll('tr.ant-table-row').length;
const pagerButtons = () => [...document.body.querySelectorAll<HTMLButtonElement>('.cx-pager button')];

afterEach(() => {
  document.body.innerHTML = '';
});

describe('paged table', () => {
  it('shows the whole page the server sent, without paging it again', async () => {
    const m = await mount(<PagedTable<Row> rowKey="id" columns={columns} rows={rowsOf(14)} pk="pkWhole" onPage={() => undefined} />);
    expect(shownRows()).toBe(14);
    expect(document.body.querySelector('.ant-pagination')).toBeNull();
    await m.unmount();
  }, 60_000);

  it.each([
    ['a failed read', { ok: false as const, result: '500' }],
    ['no read yet', undefined],
  ])(
    'shows no rows after %s',
    async (_, rows) => {
      const m = await mount(<PagedTable<Row> rowKey="id" columns={columns} rows={rows} pk="pkEmpty" onPage={() => undefined} />);
      expect(shownRows()).toBe(0);
      expect(document.body.querySelector('.ant-table-placeholder')).not.toBeNull();
      await m.unmount();
    },
    60_000,
  );

  it("asks for the neighbouring pages once its own list's reply says they exist", async () => {
    const onPage = vi.fn();
    const m = await mount(<PagedTable<Row> rowKey="id" columns={columns} rows={rowsOf(14)} pk="pkMine" onPage={onPage} />);
    expect(pagerButtons().map((b) => b.disabled)).toEqual([true, true]);

    await act(async () => emitPaging('pkOther', '1,42,14'));
    expect(pagerButtons().map((b) => b.disabled)).toEqual([true, true]);

    await act(async () => emitPaging('pkMine', '1,42,14'));
    expect(pagerButtons().map((b) => b.disabled)).toEqual([false, false]);
    const [up, down] = pagerButtons();
    await act(async () => down.click());
    await act(async () => up.click());
    await settle();
    expect(onPage.mock.calls).toEqual([[2], [0]]);
    await m.unmount();
  }, 60_000);
});
