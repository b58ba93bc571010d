// "/cxs/ctl/grp": share groups join some of the owner's DTUs with some of
// the owner's users, each user with a set of permissions on those DTUs.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button, Spin } from 'antd';
import { DeleteOutlined, EditOutlined, LeftOutlined, PlusOutlined, RightOutlined, TeamOutlined } from '@ant-design/icons';

import { t } from '../../../locales';
import { dataOf } from '../../../request/request';
import { toast } from '../../../ui/feedback';
import { askDelete } from '../common/confirm';
import { deleteGrpData, loadGrpData } from './data';
import GroupDialog from './GroupDialog';
import { DeviceTab, UserTab } from './Tabs';
import type { GroupRecord, GroupTab } from './type';
import '../common/ctl.css';
import './grp.css';

type Dialog = { open: false } | { open: true; group?: GroupRecord };

export default function GroupPage() {
  const [groups, setGroups] = useState<GroupRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<number | null>(null);
  const [tab, setTab] = useState<GroupTab>('device');
  const [folded, setFolded] = useState(false);
  const [dialog, setDialog] = useState<Dialog>({ open: false });
  // The first group is chosen once, when the list first has one; later
  // reloads keep whatever is selected.
  const chosen = useRef(false);

  const reload = useCallback(async () => {
    const r = await loadGrpData();
    const list = dataOf(r);
    const next = Array.isArray(list) ? list : [];
    setGroups(next);
    setLoading(false);
    if (!chosen.current && next.length > 0) {
      chosen.current = true;
      setSelected(next[0].gid);
    }
  }, []);
  useEffect(() => void reload(), [reload]);

  const select = (gid: number) => {
    chosen.current = true;
    setSelected(gid);
  };

  const remove = async (g: GroupRecord) => {
    if (!(await askDelete(`${t('mrfOtQ', '是否删除分组？')}：${g.name}`))) return;
    const r = await deleteGrpData(g.gid);
    if (r?.ok === true) {
      toast.success(t('xVsEQn', '删除成功'));
      await reload();
    } else if (r?.result !== undefined && r.result !== null && r.result !== '') toast.error(String(r.result));
  };

  const current = groups.find((g) => g.gid === selected);

  return (
    <Spin spinning={loading} wrapperClassName="cx-grp-spin">
      <div className="cx-grp-page">
        <aside className={folded ? 'cx-grp-panel cx-grp-folded' : 'cx-grp-panel'}>
          <div className="cx-grp-panel-inner">
            <div className="cx-grp-panel-head">
              <span className="cx-grp-heading">{t('dWb5m2', '共享分组')}</span>
              <Button type="primary" size="small" icon={<PlusOutlined />} className="cx-grp-add" onClick={() => setDialog({ open: true })}>
                {t('ddF84o', '添加')}
              </Button>
            </div>
            <div className="cx-grp-list">
              {groups.map((g) => (
                <div
                  key={g.gid}
                  data-gid={g.gid}
                  className={g.gid === selected ? 'cx-grp-row cx-grp-selected' : 'cx-grp-row'}
                  onClick={() => select(g.gid)}
                >
                  <TeamOutlined />
                  <span className="cx-grp-name" data-cx-kept-colour title={g.name}>
                    {g.name}
                  </span>
                  <span className="cx-grp-row-ops">
                    <EditOutlined
                      className="cx-grp-edit"
                      onClick={(e) => {
                        e.stopPropagation();
                        select(g.gid);
                        setDialog({ open: true, group: g });
                      }}
                    />
                    <DeleteOutlined
                      className="cx-grp-delete"
                      onClick={(e) => {
                        e.stopPropagation();
                        select(g.gid);
                        void remove(g);
                      }}
                    />
                  </span>
                </div>
              ))}
            </div>
          </div>
          <div className="cx-grp-fold" role="button" onClick={() => setFolded((f) => !f)}>
            {folded ? <RightOutlined /> : <LeftOutlined />}
          </div>
        </aside>
        <section className="cx-grp-detail">
          {current && (
            <>
              <div className="cx-grp-card">
                <div className="cx-grp-card-title">
                  <TeamOutlined />
                  <b>{current.name}</b>
                </div>
                <div className="cx-grp-boxes">
                  <div className="cx-grp-box">
                    <span>{t('WsfYtK', '设备数')}</span>
                    <b className="cx-grp-dtu-cnt">{current.dtu_cnt ?? 0}</b>
                  </div>
                  <div className="cx-grp-box">
                    <span>{t('/DhH6y', '用户数')}</span>
                    <b className="cx-grp-usr-cnt">{current.usr_cnt ?? 0}</b>
                  </div>
                  <div className="cx-grp-box cx-grp-remarks">
                    <span>
                      {t('aJwjux', '备注')}：{current.remarks ?? ''}
                    </span>
                  </div>
                </div>
                <div className="cx-grp-tip">{t('DmILvJ', '提示：将设备共享给分组内的用户，使其可以查看设备并拥有指定的权限')}</div>
              </div>
              <div className="cx-grp-tabs">
                <Button className="cx-grp-tab-device" type={tab === 'device' ? 'primary' : 'default'} onClick={() => setTab('device')}>
                  {t('vYwQEH', '设备')}
                </Button>
                <Button className="cx-grp-tab-user" type={tab === 'user' ? 'primary' : 'default'} onClick={() => setTab('user')}>
                  {t('zjZqX4', '用户')}
                </Button>
              </div>
              {tab === 'device' ? (
                <DeviceTab key={`d${current.gid}`} gid={current.gid} onChanged={() => void reload()} />
              ) : (
                <UserTab key={`u${current.gid}`} gid={current.gid} onChanged={() => void reload()} />
              )}
            </>
          )}
        </section>
      </div>
      {dialog.open && (
        <GroupDialog
          group={dialog.group}
          onClose={() => setDialog({ open: false })}
          onSaved={() => {
            setDialog({ open: false });
            void reload();
          }}
        />
      )}
    </Spin>
  );
}
