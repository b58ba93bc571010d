// What the buttons of a DTU card do: take and give back HMI Net and PLC
// Net, start the engineering tool, its remote desktop and the PLC
// software, open the page's dialogs, copy an address. A DTU whose HMI Net
// is being taken or given back is busy until the server has answered.
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';

import { t, tm } from '../../../locales';
import { askConfirm, notifyAck, notifyResult } from '../../../request/notify';
import { feedback, toast } from '../../../ui/feedback';
import { KEYS, readKey } from '../../../ui/storage';
import ActionLink from '../../../components/ActionLink';
import { NGS, VPN_ERR_ENUM } from '../api';
import type { CardActions } from './Card';
import { copyText, exitRoute, linkDTU, openExeBin, openHX, openHXView, unlinkDTU, vncUrl, znJoin } from './data';
import { vncAsksFirst, type Card } from './rules';
import type { Ux } from './type';

export interface CardActionsDeps {
  // the region's API address and the page's language, for the VNC page
  api: string;
  lang: string;
  // reads one card again once an action changed it
  refreshCard: (dn: string) => Promise<void>;
  // reads who holds PLC Net again
  pullHolder: () => Promise<void>;
  // shows one of the page's dialogs
  show: (ux: Ux) => void;
}

export function useCardActions({ api, lang, refreshCard, pullHolder, show }: CardActionsDeps) {
  const navigate = useNavigate();
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());

  const setBusyOf = (dn: string, on: boolean) =>
    setBusy((prev) => {
      const next = new Set(prev);
      if (on) next.add(dn);
      else next.delete(dn);
      return next;
    });

  const toolPath = (c: Card): string | null => {
    const hxp = readKey(KEYS.hxpPath) ?? '';
    if (!hxp) {
      feedback().message.error(
        <span>
          {t('B9ITNd', 'HexloPro 路径未配置')},
          <ActionLink className="cx-go-settings" onClick={() => navigate('/user/info')}>
            {t('jqHXnO', '前往设置')}
          </ActionLink>
        </span>,
      );
      return null;
    }
    if (!c.unet_ip) {
      toast.error(t('TQ1EPx', '用户网络不存在'));
      return null;
    }
    return hxp;
  };

  const actions: CardActions = {
    linkHmi: async (c) => {
      setBusyOf(c.dn, true);
      const r = await linkDTU(c.dn);
      setBusyOf(c.dn, false);
      if (r?.ok !== true) {
        const d = typeof r?.result === 'string' ? VPN_ERR_ENUM[r.result] : undefined;
        toast.error(d ? tm(d) : t('jpzdsq', 'VPN 连接失败'));
        return;
      }
      toast.success(`${t('X0JLBK', '连接中')}...`);
      void refreshCard(c.dn);
      const ack = await znJoin(String(r.result?.nwid ?? ''));
      if (ack.err) toast.error(ack.err);
    },
    unlinkHmi: async (c) => {
      setBusyOf(c.dn, true);
      const r = await unlinkDTU(c.dn);
      setBusyOf(c.dn, false);
      if (r?.ok === true) {
        void refreshCard(c.dn);
        toast.success(`${t('P4XNmt', '断开中')}...`);
      } else {
        toast.error(t('cOg/AM', '断开连接失败'));
      }
    },
    openTool: async (c) => {
      const hxp = toolPath(c);
      if (hxp) notifyAck(await openHX(hxp, c.unet_ip ?? ''), NGS);
    },
    openDesk: (c) => {
      const hxp = toolPath(c);
      if (hxp) void openHXView(hxp, c.unet_ip ?? '', c.dsk_pwd ?? '').then((a) => notifyAck(a, NGS));
    },
    openPlcSoftware: () => {
      const plc = readKey(KEYS.plcPath) ?? '';
      if (plc) void openExeBin(plc).then((a) => notifyAck(a, NGS));
    },
    openFtp: (c) => show({ mode: 'ftp', dtu: c }),
    openWatch: (c) => show({ mode: 'hxpWatchs', dtu: c }),
    openPlc: (c) => show({ mode: 'plc', dtu: c }),
    releasePlc: async (c, force) => {
      if (force && !(await askConfirm(t('aR/FWX', '强制退出 PLC 网络？')))) return;
      if (notifyResult(await exitRoute(c.dn, force))) {
        void refreshCard(c.dn);
        void pullHolder();
      }
    },
    openVnc: (c) => {
      const open = () => show({ mode: 'vnc', dtu: c, url: vncUrl(api, c.dn, readKey(KEYS.token) ?? '', lang) });
      if (!vncAsksFirst(c)) return open();
      feedback().modal.confirm({
        title: t('dl5Syr', '提示'),
        content: t('wNk8xq', 'VNC 服务端已设置为不可操作，是否继续？'),
        okText: t('r0/TUu', '确定'),
        cancelText: t('2QzYmY', '取消'),
        onOk: open,
      });
    },
    copy: (addr) => {
      void copyText(addr).then((ok) => (ok ? toast.success(t('hoQy5k', '复制成功')) : toast.error(t('Cq7vNd', '复制失败'))));
    },
  };

  return { actions, busy };
}
