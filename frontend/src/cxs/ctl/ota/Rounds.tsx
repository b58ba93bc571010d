// "Device issuance history": every DTU's download, verification and result
// in one dispatch round.
import { useEffect, useState } from 'react';
import { Input } from 'antd';
import type { ColumnsType } from 'antd/es/table';

import { t } from '../../../locales';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { getOtaRecords } from './data';
import ListDialog from './ListDialog';
import { downloadCell, resultCell, verifyCell, type Cell } from './rules';
import type { OtaRecord, OtaResult, OtaRound, RetsQuery } from './type';

export interface RoundsProps {
  file: OtaRecord;
  round: OtaRound;
  onClose: () => void;
}

const CellText = ({ cell }: { cell: Cell }) => <span className={`cx-ota-cell cx-ota-cell-${cell.tone}`}>{cell.text}</span>;

export default function Rounds({ file, round, onClose }: RoundsProps) {
  const [query, setQuery] = useState<RetsQuery>({ pp: 0, k: '' });
  const { data, pk, loading, pull } = usePagedRequest(getOtaRecords);

  useEffect(() => {
    void pull(file.id, round.rid, query);
  }, [file.id, round.rid, query, pull]);

  const columns: ColumnsType<OtaResult> = [
    { title: t('egBf/z', '设备名称'), key: 'name', render: (_: unknown, r: OtaResult) => r.dtu?.name || '-' },
    { title: t('cbrfG/', '设备序列号'), key: 'dn', render: (_: unknown, r: OtaResult) => r.dtu?.dn || '-' },
    { title: t('XD3YVb', '下载'), key: 'download', render: (_: unknown, r: OtaResult) => <CellText cell={downloadCell(r.acks)} /> },
    { title: t('YhMP3Y', '校验'), key: 'verify', render: (_: unknown, r: OtaResult) => <CellText cell={verifyCell(r.acks)} /> },
    { title: t('PSdv20', '结果'), key: 'done', render: (_: unknown, r: OtaResult) => <CellText cell={resultCell(r.done)} /> },
  ];

  return (
    <ListDialog<OtaResult>
      className="cx-ota-rounds"
      title={t('6D/wDM', '设备下发历史')}
      onClose={onClose}
      table={{
        className: 'cx-ota-rounds-table',
        rowKey: 'xid',
        loading,
        columns,
        rows: data,
        pk,
        onPage: (pp) => setQuery((q) => ({ ...q, pp })),
      }}
    >
      <Input.Search
        className="cx-ota-rounds-search"
        allowClear
        style={{ width: 338 }}
        placeholder={t('tSifj+', '关键字搜索')}
        onSearch={(k) => setQuery({ k, pp: 0 })}
      />
    </ListDialog>
  );
}
