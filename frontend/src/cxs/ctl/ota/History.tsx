// "History": the file's dispatch rounds within a range of dispatch times.
import { useEffect, useState } from 'react';
import { DatePicker, Tag } from 'antd';
import type { ColumnsType } from 'antd/es/table';

import { t } from '../../../locales';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { getOtasStats } from './data';
import ListDialog from './ListDialog';
import RoundTag from './RoundTag';
import { roundCounts, statsRange } from './rules';
import type { OtaRecord, OtaRound, StatsQuery } from './type';
import ActionLink from '../../../components/ActionLink';

export interface HistoryProps {
  file: OtaRecord;
  onClose: () => void;
  onDetails: (round: OtaRound) => void;
}

export default function History({ file, onClose, onDetails }: HistoryProps) {
  const [query, setQuery] = useState<StatsQuery>({ pp: 0 });
  const { data, pk, loading, pull } = usePagedRequest(getOtasStats);

  useEffect(() => {
    void pull(file.id, query);
  }, [file.id, query, pull]);

  const columns: ColumnsType<OtaRound> = [
    { title: t('dW/bxJ', '下发时间'), key: 'time', render: (_: unknown, r: OtaRound) => <RoundTag round={r} /> },
    {
      title: t('xK07w2', '下发结果'),
      key: 'result',
      render: (_: unknown, r: OtaRound) => {
        const c = roundCounts(r);
        return (
          <span className="cx-ota-counts">
            <Tag color="success">
              {t('it0HlL', '成功')}：{c.ok}
              {t('5SBkEr', '台')}
            </Tag>
            <Tag color="error">
              {t('X/50Zp', '异常')}：{c.bad}
              {t('5SBkEr', '台')}
            </Tag>
          </span>
        );
      },
    },
    {
      title: t('9us8Am', '操作'),
      key: 'op',
      width: 100,
      render: (_: unknown, r: OtaRound) => (
        <ActionLink className="cx-ota-details" onClick={() => onDetails(r)}>
          {t('RF9Eb1', '详情')}
        </ActionLink>
      ),
    },
  ];

  return (
    <ListDialog<OtaRound>
      className="cx-ota-history"
      title={t('7/hhDZ', '历史')}
      onClose={onClose}
      table={{
        className: 'cx-ota-history-table',
        rowKey: 'rid',
        loading,
        columns,
        rows: data,
        pk,
        onPage: (pp) => setQuery((q) => ({ ...q, pp })),
      }}
    >
      <DatePicker.RangePicker
        className="cx-ota-history-range"
        allowEmpty={[true, true]}
        onChange={(range) => setQuery({ pp: 0, ...statsRange(range) })}
      />
    </ListDialog>
  );
}
