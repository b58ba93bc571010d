// "/cxs/ctl/dtu": the user's own DTUs and those shared with the user, with
// the editor, deletion and the spreadsheet import.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button, Input, Radio, type TableColumnsType } from 'antd';
import { PlusOutlined, ShareAltOutlined, SignalFilled, UploadOutlined, UserOutlined } from '@ant-design/icons';

import PagedTable from '../../../components/PagedTable';
import { t, tm } from '../../../locales';
import { pageSize } from '../../../request/paging';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { askDelete } from '../common/confirm';
import { toast } from '../../../ui/feedback';
import { getAppData } from '../../../startup/appData';
import { formatTime } from '../../../ui/time';
import { deleteDtuData, listOpsGroups, loadDtuData } from './data';
import DtuEditor from './Editor';
import DtuImport from './Import';
import { isOwn, stateOf } from './rules';
import type { DtuQuery, DtuRecord } from './type';
import '../common/ctl.css';
import ActionLink from '../../../components/ActionLink';

type Ux = { mode: 'none' } | { mode: 'editor'; dtu?: DtuRecord } | { mode: 'batchAdds' };

export default function DtuPage() {
  const uid = getAppData().user?.uid;
  const [query, setQuery] = useState<DtuQuery>(() => ({ pp: 0, ps: pageSize(), k: '', o: '' }));
  const [keyword, setKeyword] = useState('');
  const { data, pk, loading, pull } = usePagedRequest(loadDtuData);
  const [groups, setGroups] = useState<Map<number, string>>(new Map());
  const [groupsLoading, setGroupsLoading] = useState(true);
  const [deleting, setDeleting] = useState(false);
  const [ux, setUx] = useState<Ux>({ mode: 'none' });

  const reload = useCallback(() => void pull(query), [pull, query]);
  useEffect(reload, [reload]);

  useEffect(() => {
    let live = true;
    void listOpsGroups().then((list) => {
      if (!live) return;
      setGroups(new Map(list.map((g) => [Number(g.id), g.name])));
      setGroupsLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const remove = useCallback(
    async (d: DtuRecord) => {
      if (!(await askDelete(`${t('D+cpD7', '是否删除设备？')}${d.name ?? ''}`))) return;
      setDeleting(true);
      const r = await deleteDtuData(d.dn);
      setDeleting(false);
      if (r?.ok === true) {
        toast.success(t('xVsEQn', '删除成功'));
        reload();
      } else toast.error(r?.result ? String(r.result) : t('hz1VpX', '删除失败'));
    },
    [reload],
  );

  const columns = useMemo<TableColumnsType<DtuRecord>>(
    () => [
      { title: t('E5dbUn', '名称'), dataIndex: 'name', key: 'name' },
      {
        title: t('eFc1Cn', '设备来源'),
        key: 'source',
        render: (_, d) =>
          isOwn(d, uid) ? (
            <span className="cx-dtu-source">
              <UserOutlined />
              {t('IA8Dp1', '自有设备')}
            </span>
          ) : (
            <span className="cx-dtu-source">
              <ShareAltOutlined />
              {d.ident?.name ?? ''}
            </span>
          ),
      },
      {
        title: t('VE7SXo', '序列号'),
        dataIndex: 'dn',
        key: 'dn',
        width: 200,
        ellipsis: true,
      },
      { title: t('cjlrlK', '型号'), dataIndex: 'model', key: 'model', width: 200, ellipsis: true },
      {
        title: t('Xw+xjW', '状态'),
        key: 'state',
        width: 140,
        render: (_, d) => {
          const s = stateOf(d.iot_sts);
          return (
            <span className="cx-dtu-state" data-cx-kept-colour style={{ color: s.color }}>
              <SignalFilled />
              {tm(s.text)}
            </span>
          );
        },
      },
      {
        title: t('PvE5yW', '分组'),
        key: 'group',
        width: 120,
        render: (_, d) => (d.gid ? (groups.get(Number(d.gid)) ?? '') : ''),
      },
      { title: t('aJwjux', '备注'), dataIndex: 'remarks', key: 'remarks' },
      {
        title: t('jCmKeq', '创建时间'),
        key: 'created_at',
        width: 200,
        render: (_, d) => formatTime(d.created_at),
      },
      {
        title: t('6gLNrQ', '操作'),
        key: 'op',
        width: 180,
        render: (_, d) => (
          <span className="cx-op-links">
            <ActionLink className="cx-op-modify" onClick={() => setUx({ mode: 'editor', dtu: d })}>
              {t('qpSNX8', '修改')}
            </ActionLink>
            {isOwn(d, uid) && (
              <ActionLink className="cx-op-delete" data-cx-kept-colour onClick={() => void remove(d)}>
                {t('jrx9eX', '删除')}
              </ActionLink>
            )}
          </span>
        ),
      },
    ],
    [uid, groups, remove],
  );

  const closeDialog = () => {
    setUx({ mode: 'none' });
    reload();
  };

  return (
    <div className="cx-mgmt cx-dtu-page">
      <div className="cx-mgmt-sheet">
        <div className="cx-mgmt-toolbar">
          <div className="cx-mgmt-toolbar-side">
            <Input.Search
              className="cx-dtu-search"
              style={{ width: 338 }}
              allowClear
              value={keyword}
              placeholder={t('9QFgO2', '名称/序列号/型号/分组')}
              onChange={(e) => setKeyword(e.target.value)}
              onSearch={(v) => setQuery((q) => ({ ...q, k: v, pp: 0 }))}
            />
            <Radio.Group
              className="cx-dtu-owner"
              optionType="button"
              buttonStyle="solid"
              value={query.o}
              onChange={(e) => setQuery((q) => ({ ...q, o: e.target.value as DtuQuery['o'], pp: 0 }))}
              options={[
                { value: '', label: t('S9Jhna', '全部') },
                { value: 'true', label: t('IA8Dp1', '自有设备') },
                { value: 'false', label: t('TV96+9', '共享设备') },
              ]}
            />
          </div>
          <div className="cx-mgmt-toolbar-side">
            <Button type="primary" icon={<PlusOutlined />} className="cx-dtu-add" onClick={() => setUx({ mode: 'editor' })}>
              {t('ddF84o', '添加')}
            </Button>
            <Button type="primary" icon={<UploadOutlined />} className="cx-dtu-import" onClick={() => setUx({ mode: 'batchAdds' })}>
              {t('eoRWTH', '批量导入')}
            </Button>
          </div>
        </div>
        <PagedTable<DtuRecord>
          className="cx-dtu-table"
          bordered
          rowKey="dn"
          columns={columns}
          rows={data}
          loading={loading || groupsLoading || deleting}
          pk={pk}
          onPage={(pp) => setQuery((q) => ({ ...q, pp }))}
        />
      </div>
      {ux.mode === 'editor' && <DtuEditor dtu={ux.dtu} uid={uid} groupNames={groups} onClose={closeDialog} onRefresh={reload} />}
      {ux.mode === 'batchAdds' && <DtuImport onClose={closeDialog} />}
    </div>
  );
}
