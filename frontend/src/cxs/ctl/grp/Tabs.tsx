// The two tabs of a selected group: its DTUs and its users (with their
// permissions).
import { useCallback, useEffect, useRef, useState } from 'react';
import { Popover } from 'antd';

import { t } from '../../../locales';
import { dataOf } from '../../../request/request';
import { toast } from '../../../ui/feedback';
import {
  addGroupDtu,
  addGroupUser,
  delGroupDtu,
  delGroupUser,
  loadGroupUser,
  loadTeamDtu,
  loadUnGroupedDtu,
  loadUsersData,
  setGroupUserAuth,
} from './data';
import PermPanel from './PermPanel';
import TransferView from './TransferView';
import { withoutMembers } from './transfer';
import type { GroupDtu, GroupUser, UserRecord } from './type';

const listOf = <T,>(r: unknown): T[] => {
  const d = dataOf(r as T[] | undefined);
  return Array.isArray(d) ? d : [];
};

function failed(r: { ok?: boolean; result?: unknown } | undefined) {
  if (r?.result !== undefined && r.result !== null && r.result !== '') toast.error(String(r.result));
}

// Settles a move's reply for TransferView: a refusal shows the server's text;
// a success tells the group list (its counts changed) and reloads both sides.
function settleMove(onChanged: () => void, load: () => Promise<void>) {
  return async (reply: Promise<{ ok?: boolean; result?: unknown } | undefined>, text: string) => {
    const r = await reply;
    if (r?.ok !== true) {
      failed(r);
      return false;
    }
    toast.success(text);
    onChanged();
    await load();
    return true;
  };
}

type DtuEntry = GroupDtu & { key: string };

export function DeviceTab({ gid, onChanged }: { gid: number; onChanged: () => void }) {
  const [left, setLeft] = useState<DtuEntry[]>([]);
  const [right, setRight] = useState<DtuEntry[]>([]);

  const load = useCallback(async () => {
    const [l, r] = await Promise.all([loadUnGroupedDtu(), loadTeamDtu(gid)]);
    const entry = (d: GroupDtu) => ({ ...d, key: String(d.dn) });
    setLeft(listOf<GroupDtu>(l).map(entry));
    setRight(listOf<GroupDtu>(r).map(entry));
  }, [gid]);
  useEffect(() => void load(), [load]);

  const moved = settleMove(onChanged, load);

  return (
    <TransferView<DtuEntry>
      left={{ title: t('feyuUe', '未分组设备'), entries: left, paged: true }}
      right={{ title: t('Vz9Fgj', '已选设备'), entries: right }}
      rowText={(d) => `${d.name ?? ''}（${d.dn}）`}
      onMoveIn={(dns) => moved(addGroupDtu(gid, dns), t('PHQbe+', '设备添加成功'))}
      onMoveOut={(dns) => moved(delGroupDtu(gid, dns), t('GXoWR3', '设备删除成功'))}
    />
  );
}

type UserEntry = { key: string; uid: number; name: string; app_fids: string[] };

export function UserTab({ gid, onChanged }: { gid: number; onChanged: () => void }) {
  const [left, setLeft] = useState<UserEntry[]>([]);
  const [right, setRight] = useState<UserEntry[]>([]);
  const [openFor, setOpenFor] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);

  const load = useCallback(async () => {
    const [all, members] = await Promise.all([loadUsersData({ p: 0 }), loadGroupUser(gid)]);
    const inGroup = listOf<GroupUser>(members);
    const entry = (u: UserRecord | GroupUser): UserEntry => ({
      key: String(u.uid),
      uid: Number(u.uid),
      name: u.name ?? '',
      app_fids: Array.isArray((u as GroupUser).app_fids) ? [...(u as GroupUser).app_fids!] : [],
    });
    setLeft(withoutMembers(listOf<UserRecord>(all), inGroup).map(entry));
    setRight(inGroup.map(entry));
  }, [gid]);
  useEffect(() => void load(), [load]);

  const moved = settleMove(onChanged, load);

  // The boxes stay disabled until the list is read again: a tick on the
  // old list would send a set without the change just made.
  const setFids = async (u: UserEntry, fids: string[]) => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      const r = await setGroupUserAuth(gid, u.uid, fids);
      if (r?.ok === true) {
        toast.success(t('Z9XJN3', '用户权限设置成功'));
        await load();
      } else failed(r);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  return (
    <TransferView<UserEntry>
      left={{ title: t('RzjiAG', '用户列表'), entries: left }}
      right={{
        title: t('XujyfN', '已选用户'),
        entries: right,
        rowExtra: (u) => (
          <Popover
            trigger="click"
            placement="bottomRight"
            open={openFor === u.uid}
            onOpenChange={(o) => setOpenFor(o ? u.uid : null)}
            content={<PermPanel fids={u.app_fids} busy={saving} onChange={(f) => void setFids(u, f)} onConfirm={() => setOpenFor(null)} />}
          >
            <a className="cx-perm-link">{t('08GuP9', '权限设置')}</a>
          </Popover>
        ),
      }}
      rowText={(u) => u.name}
      onMoveIn={(keys) => moved(addGroupUser(gid, keys.map(Number)), t('aB8TRp', '用户添加成功'))}
      onMoveOut={(keys) => moved(delGroupUser(gid, keys.map(Number)), t('HL54Lb', '用户删除成功'))}
    />
  );
}
