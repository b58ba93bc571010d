// "/cxs/ctl/usr": the users an account shares DTUs with. In the China
// edition a user is a phone number, in the global edition an e-mail address.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button, Input, type TableColumnsType } from 'antd';
import { PlusOutlined } from '@ant-design/icons';

import { isGlobalEdition } from '../../../runtime';
import PagedTable from '../../../components/PagedTable';
import { t } from '../../../locales';
import { pageSize } from '../../../request/paging';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { toast } from '../../../ui/feedback';
import { askDelete } from '../common/confirm';
import { deleteUserData, loadUsersData } from './data';
import UserDialog from './UserDialog';
import type { UserQuery, UserRecord } from './type';
import '../common/ctl.css';
import ActionLink from '../../../components/ActionLink';

type Dialog = { open: false } | { open: true; user?: UserRecord };

export default function UserPage() {
  const global = isGlobalEdition();
  const [query, setQuery] = useState<UserQuery>(() => ({ pp: 0, ps: pageSize(), k: '' }));
  const [keyword, setKeyword] = useState('');
  const { data, pk, loading, pull } = usePagedRequest(loadUsersData);
  const [dialog, setDialog] = useState<Dialog>({ open: false });

  const reload = useCallback(() => void pull({ ...query }), [pull, query]);
  useEffect(reload, [reload]);

  const remove = useCallback(
    async (u: UserRecord) => {
      if (!(await askDelete(`${t('ZN1BvN', '是否删除用户？')}：${u.name ?? ''}`))) return;
      const r = await deleteUserData(u.uid);
      if (r?.ok === true) {
        toast.success(t('xVsEQn', '删除成功'));
        reload();
      } else if (r?.result !== undefined && r.result !== null && r.result !== '') toast.error(String(r.result));
    },
    [reload],
  );

  const columns = useMemo<TableColumnsType<UserRecord>>(
    () => [
      { title: t('OzCQO3', '用户名称'), dataIndex: 'name', key: 'name', width: 223 },
      global
        ? { title: 'Email', dataIndex: 'email', key: 'email', width: 160 }
        : { title: t('4sNa5H', '手机号'), dataIndex: 'phone', key: 'phone', width: 160 },
      { title: t('aJwjux', '备注'), dataIndex: 'remarks', key: 'remarks' },
      {
        title: t('6gLNrQ', '操作'),
        key: 'op',
        width: 223,
        render: (_, u) => (
          <span className="cx-op-links">
            <ActionLink className="cx-op-modify" onClick={() => setDialog({ open: true, user: u })}>
              {t('qpSNX8', '修改')}
            </ActionLink>
            <ActionLink className="cx-op-delete" data-cx-kept-colour onClick={() => void remove(u)}>
              {t('jrx9eX', '删除')}
            </ActionLink>
          </span>
        ),
      },
    ],
    [global, remove],
  );

  return (
    <div className="cx-mgmt cx-usr-page">
      <div className="cx-mgmt-sheet">
        <div className="cx-mgmt-toolbar">
          <Input.Search
            className="cx-usr-search"
            style={{ width: 388 }}
            allowClear
            value={keyword}
            placeholder={global ? t('1zMT+i', '用户名/邮箱') : t('iEaeJr', '用户名/手机号')}
            onChange={(e) => setKeyword(e.target.value)}
            onSearch={(v) => setQuery((q) => ({ ...q, k: v, pp: 0 }))}
          />
          <Button type="primary" icon={<PlusOutlined />} className="cx-usr-add" onClick={() => setDialog({ open: true })}>
            {t('ddF84o', '添加')}
          </Button>
        </div>
        <PagedTable<UserRecord>
          className="cx-usr-table"
          bordered
          rowKey="uid"
          columns={columns}
          rows={data}
          loading={loading}
          pk={pk}
          onPage={(pp) => setQuery((q) => ({ ...q, pp }))}
        />
      </div>
      {dialog.open && (
        <UserDialog
          user={dialog.user}
          onClose={() => setDialog({ open: false })}
          onSaved={() => {
            setDialog({ open: false });
            reload();
          }}
        />
      )}
    </div>
  );
}
