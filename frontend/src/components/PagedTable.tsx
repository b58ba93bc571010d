// A list the server pages: the table shows the one page it was given and
// leaves paging to the Pager under it. A failed read shows no rows.
import { Table, type TableProps } from 'antd';

import type { Failure } from '../request/request';
import Pager from '../request/Pager';

export interface PagedTableProps<T> extends Omit<TableProps<T>, 'dataSource' | 'pagination'> {
  // The list's last read as it came back.
  rows: T[] | Failure | undefined;
  pk: string;
  onPage: (page: number) => void;
}

export default function PagedTable<T extends object>({ rows, pk, onPage, ...table }: PagedTableProps<T>) {
  return (
    <>
      <Table<T> {...table} dataSource={Array.isArray(rows) ? rows : []} pagination={false} />
      <Pager pk={pk} onPage={onPage} />
    </>
  );
}
