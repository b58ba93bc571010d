// "/cxs/ctl/ota": the files DTUs install over the air. Upload, edit, issue
// to DTUs, and follow each dispatch round down to every DTU's result.
import { useEffect, useState } from 'react';
import { Button, Input, Spin } from 'antd';
import type { ColumnsType } from 'antd/es/table';

import PagedTable from '../../../components/PagedTable';
import { t } from '../../../locales';
import { pageSize } from '../../../request/paging';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { feedback, toast } from '../../../ui/feedback';
import { formatTime } from '../../../ui/time';
import { getOtas, otaDel } from './data';
import Dispatch from './dispatch';
import Edit from './Edit';
import History from './History';
import RoundTag from './RoundTag';
import Rounds from './Rounds';
import { kindText, td } from './rules';
import type { OtaRecord, PageQuery, UxMode } from './type';
import Upload from './Upload';
import './ota.css';
import ActionLink from '../../../components/ActionLink';

export default function OtaPage() {
  const [query, setQuery] = useState<PageQuery>(() => ({ k: '', ps: pageSize(), pp: 0 }));
  const [ux, setUx] = useState<UxMode>({ kind: 'none' });
  const [busy, setBusy] = useState(false);
  const { data, pk, loading, pull, refresh } = usePagedRequest(getOtas);

  useEffect(() => {
    void pull(query);
  }, [query, pull]);

  const close = () => setUx({ kind: 'none' });
  const reload = () => void refresh();

  const remove = (file: OtaRecord) => {
    feedback().modal.confirm({
      title: t('XN28Sp', '删除提示'),
      content: `${t('4vLH7H', '是否删除文件？')} ${file.name} `,
      okText: t('r0/TUu', '确定'),
      cancelText: t('2QzYmY', '取消'),
      onOk: async () => {
        const r = await otaDel(file.id);
        if (r?.ok === true) {
          toast.success(t('1c2WVt', '删除成功'));
          reload();
        } else toast.error(t('rAs5GR', '删除失败'));
      },
    });
  };

  const columns: ColumnsType<OtaRecord> = [
    { title: t('bohyDN', '文件名称'), dataIndex: 'name' },
    { title: t('cHMPbZ', '文件ID'), dataIndex: 'id' },
    { title: t('PgQUvN', '文件类型'), key: 'kind', render: (_: unknown, r: OtaRecord) => kindText(r.kind) },
    { title: t('zaDVO9', '文件大小'), key: 'size', render: (_: unknown, r: OtaRecord) => td(Number(r.size)) },
    {
      title: t('DItUbh', '最近下发'),
      key: 'last',
      render: (_: unknown, r: OtaRecord) =>
        r.last_stat ? <RoundTag round={r.last_stat} onClick={() => setUx({ kind: 'sendRecord', file: r, round: r.last_stat! })} /> : null,
    },
    {
      title: t('Z1Ox7V', '上传日期'),
      dataIndex: 'created_at',
      render: (v?: string) => formatTime(v),
    },
    { title: t('gPlHlP', '备注'), dataIndex: 'remarks', width: 200 },
    {
      title: t('9us8Am', '操作'),
      key: 'op',
      render: (_: unknown, r: OtaRecord) => (
        <span className="cx-ota-ops">
          <ActionLink className="cx-ota-modify" onClick={() => setUx({ kind: 'editOta', file: r })}>
            {t('hLlQEn', '修改')}
          </ActionLink>
          <ActionLink className="cx-ota-issue" onClick={() => setUx({ kind: 'sendFile', file: r })}>
            {t('iFOMx1', '下发')}
          </ActionLink>
          <ActionLink className="cx-ota-history-link" onClick={() => setUx({ kind: 'history', file: r })}>
            {t('7/hhDZ', '历史')}
          </ActionLink>
          <ActionLink className="cx-ota-delete" onClick={() => remove(r)}>
            {t('/WsFYt', '删除')}
          </ActionLink>
        </span>
      ),
    },
  ];

  return (
    <Spin spinning={loading || busy}>
      <div className="cx-ota-page">
        <div className="cx-ota-bar">
          <Input.Search
            className="cx-ota-search"
            allowClear
            style={{ width: 338 }}
            placeholder={t('CD059V', '请输入关键字')}
            onSearch={(k) => setQuery((q) => ({ ...q, k, pp: 0 }))}
          />
          <span className="cx-ota-bar-right">
            <Button type="primary" className="cx-ota-add" onClick={() => setUx({ kind: 'addOta' })}>
              {t('HE22z1', '添加')}
            </Button>
            <Button className="cx-ota-refresh" onClick={reload}>
              {t('EJvQhy', '刷新')}
            </Button>
          </span>
        </div>
        <PagedTable<OtaRecord>
          className="cx-ota-table"
          bordered
          rowKey="id"
          size="middle"
          columns={columns}
          rows={data}
          pk={pk}
          onPage={(pp) => setQuery((q) => ({ ...q, pp }))}
        />
      </div>
      {ux.kind === 'addOta' && <Upload onClose={close} onDone={reload} setBusy={setBusy} />}
      {ux.kind === 'editOta' && <Edit file={ux.file} onClose={close} onDone={reload} setBusy={setBusy} />}
      {ux.kind === 'sendFile' && <Dispatch file={ux.file} onClose={close} onDone={reload} setBusy={setBusy} />}
      {ux.kind === 'history' && (
        <History file={ux.file} onClose={close} onDetails={(round) => setUx({ kind: 'sendRecord', file: ux.file, round })} />
      )}
      {ux.kind === 'sendRecord' && <Rounds file={ux.file} round={ux.round} onClose={close} />}
    </Spin>
  );
}
