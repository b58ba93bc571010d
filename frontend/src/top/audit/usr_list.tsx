// Accounts waiting for approval, or approved ones; approving one at a time.
// The page's texts are fixed, whatever the language.
import { useEffect, useState } from 'react';
import { Button, Input, Radio, Table } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import dayjs from 'dayjs';

import { askConfirm } from '../../request/notify';
import { doAudit, sliceUsrs } from './data';
import type { AuditQuery, AuditRow } from './type';

export default function UsrList() {
  const [query, setQuery] = useState<AuditQuery>({ audited: 0, p: '', k: '' });
  const [rows, setRows] = useState<AuditRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    let live = true;
    setLoading(true);
    void sliceUsrs(query).then((r) => {
      if (!live) return;
      setRows(Array.isArray(r) ? r : []);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [query, reload]);

  const approve = async (row: AuditRow) => {
    if (!(await askConfirm(`用户 ${row.name} 通过审核？`))) return;
    await doAudit(row.uid);
    setReload((n) => n + 1);
  };

  const columns: ColumnsType<AuditRow> = [
    { title: '公司', dataIndex: 'corp' },
    { title: '用户名称', dataIndex: 'name' },
    { title: '联系电话', dataIndex: 'phone' },
    query.audited === 1
      ? {
          title: '审核时间',
          dataIndex: 'audited_at',
          render: (v?: string) => (v ? dayjs(v).format('YYYY-MM-DD HH:mm:ss') : ''),
        }
      : {
          title: '操作',
          key: 'op',
          width: 120,
          render: (_: unknown, row: AuditRow) => (
            <Button type="primary" danger size="small" onClick={() => void approve(row)}>
              审核
            </Button>
          ),
        },
  ];

  return (
    <div className="cx-audit">
      <div className="cx-audit-bar">
        <Input.Search
          allowClear
          placeholder="公司、申请、电话"
          style={{ width: 320, marginRight: 20 }}
          onSearch={(k) => setQuery((q) => ({ ...q, k, p: '' }))}
        />
        <Radio.Group
          optionType="button"
          buttonStyle="solid"
          value={query.audited}
          onChange={(e) => {
            setRows([]);
            setQuery((q) => ({ ...q, audited: e.target.value as 0 | 1, p: '10' }));
          }}
          options={[
            { value: 0, label: '待审核' },
            { value: 1, label: '已审核' },
          ]}
        />
      </div>
      <Table<AuditRow>
        className="cx-audit-table"
        rowKey="uid"
        size="middle"
        loading={loading}
        columns={columns}
        dataSource={rows}
        pagination={{ pageSize: 10, showSizeChanger: false }}
      />
    </div>
  );
}
