// "/cxs/ops/log": what the account's users did, read-only: four filters,
// the table and the pager.
import { useEffect, useMemo, useState } from 'react';
import { DatePicker, Select } from 'antd';
import type { ColumnsType } from 'antd/es/table';

import PagedTable from '../../../components/PagedTable';
import { t } from '../../../locales';
import { pageSize } from '../../../request/paging';
import { dataOf } from '../../../request/request';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { formatTime } from '../../../ui/time';
import { findLogs, getLogBys } from './data';
import { actionText, idaTable, idaText, optionsOf, pkgText, PKGS, rangeSeconds } from './rules';
import type { LogBys, LogQuery, LogRecord } from './type';
import './log.css';

const initialQuery = (): LogQuery => ({ audited: 0, pp: 0, ps: pageSize(), k: '', pkg: '', act: '', et: '' });

export default function OperationLog() {
  const [query, setQuery] = useState<LogQuery>(initialQuery);
  const [bys, setBys] = useState<LogBys>({});
  const { data, pk, loading, pull } = usePagedRequest(findLogs);

  useEffect(() => {
    void getLogBys().then((r) => {
      const table = dataOf(r);
      if (table && typeof table === 'object' && !Array.isArray(table)) setBys(table);
    });
  }, []);

  useEffect(() => {
    void pull(query);
  }, [query, pull]);

  // Every filter change returns to the first page.
  const change = (keys: Partial<LogQuery>) => setQuery((q) => ({ ...q, ...keys, pp: 0 }));

  const idaOptions = useMemo(() => optionsOf(idaTable()), []);
  const pkgOptions = useMemo(() => optionsOf(PKGS), []);
  const byOptions = useMemo(() => optionsOf(Object.entries(bys)), [bys]);

  const columns: ColumnsType<LogRecord> = [
    {
      title: t('BcEP8v', '日志时间'),
      dataIndex: 'created_at',
      render: (v?: string) => formatTime(v),
    },
    { title: t('o/HJhN', '客户端'), dataIndex: 'ida', render: (v: string) => idaText(v) },
    { title: t('UVyn2s', '操作用户'), key: 'by', render: (_: unknown, r: LogRecord) => r.by?.name ?? '' },
    { title: t('YrL0UB', '模块'), dataIndex: 'pkg', render: (v: string) => pkgText(v) },
    { title: t('tV+vpB', '动作'), key: 'action', render: (_: unknown, r: LogRecord) => actionText(r) },
  ];

  return (
    <div className="cx-log-page">
      <div className="cx-log-filters">
        <DatePicker.RangePicker
          className="cx-log-range"
          allowEmpty={[true, true]}
          placeholder={[t('30Zwth', '开始日期'), t('xQoG38', '结束时间')]}
          onChange={(range) => change(rangeSeconds(range))}
        />
        <span className="cx-log-label">{t('o/HJhN', '客户端')}:</span>
        <Select
          className="cx-log-ida"
          aria-label={t('o/HJhN', '客户端')}
          style={{ width: 160 }}
          defaultValue=""
          options={idaOptions}
          onChange={(ida: string) => change({ ida })}
        />
        <span className="cx-log-label">{t('UVyn2s', '操作用户')}:</span>
        <Select
          className="cx-log-by"
          aria-label={t('UVyn2s', '操作用户')}
          style={{ width: 160 }}
          defaultValue=""
          options={byOptions}
          onChange={(by: string) => change({ by })}
        />
        <span className="cx-log-label">{t('YrL0UB', '模块')}:</span>
        <Select
          className="cx-log-pkg"
          aria-label={t('YrL0UB', '模块')}
          style={{ width: 192 }}
          defaultValue=""
          allowClear
          placeholder={t('u0atR+', '模块')}
          options={pkgOptions}
          onChange={(pkg?: string) => change({ pkg })}
        />
      </div>
      <PagedTable<LogRecord>
        className="cx-log-table"
        bordered
        rowKey="id"
        size="middle"
        loading={loading}
        columns={columns}
        rows={data}
        pk={pk}
        onPage={(pp) => setQuery((q) => ({ ...q, pp }))}
      />
    </div>
  );
}
