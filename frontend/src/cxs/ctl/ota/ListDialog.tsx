// The frame of a file's two history dialogs (its dispatch rounds, one
// round's DTUs): a filter over a short paged table. Nothing to confirm, so no
// footer; a stray click beside it does not close it.
import type { ReactNode } from 'react';
import { Modal } from 'antd';

import PagedTable, { type PagedTableProps } from '../../../components/PagedTable';

export interface ListDialogProps<T> {
  className: string;
  title: string;
  onClose: () => void;
  // The filter above the table.
  children: ReactNode;
  table: PagedTableProps<T>;
}

export default function ListDialog<T extends object>({ className, title, onClose, children, table }: ListDialogProps<T>) {
  return (
    <Modal open className={className} title={title} width={800} footer={null} maskClosable={false} onCancel={onClose}>
      {children}
      <PagedTable<T> size="small" scroll={{ y: 300 }} {...table} />
    </Modal>
  );
}
