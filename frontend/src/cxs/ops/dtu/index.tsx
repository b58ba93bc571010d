// "/cxs/ops/dtu": the DTU cards from which an engineer reaches the machines
// behind a DTU: HMI Net and PLC Net, the engineering tool, the DTU's files,
// the HMI's variables, its screen over VNC. The server's status channel
// keeps the cards current and the round-trip watch shows whether the
// addresses answer.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button, Input, Radio, Spin } from 'antd';
import { ReloadOutlined } from '@ant-design/icons';
import { useNavigate } from 'react-router-dom';

import { t, tm } from '../../../locales';
import { askConfirm, notifyAck, notifyResult } from '../../../request/notify';
import Pager from '../../../request/Pager';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { feedback, toast } from '../../../ui/feedback';
import { KEYS, readKey } from '../../../ui/storage';
import { getAppData } from '../../../startup/appData';
import { useCxsCtx } from '../../../frame/contexts';
import { env } from '../../../runtime';
import { firstLang } from '../../../startup/bridge';
import { NGS, VPN_ERR_ENUM, type DtuQuery, type GroupPerms, type LabelMap, type OpsDtu, type OpsGroup } from '../api';
import FilterPanel, { type FilterValue } from '../filter/FilterPanel';
import FtpBrowser from '../ftp/FtpBrowser';
import VarMonitor from '../watch/VarMonitor';
import Card, { type CardActions } from './Card';
import OutageBanner from './OutageBanner';
import PlcDialog from './PlcDialog';
import VncDrawer from './VncDrawer';
import {
  copyText,
  findUserGroups,
  getAppLang,
  getDtuList,
  getDtuRecord,
  getGroupList,
  getLabelList,
  getURouteDTU,
  linkDTU,
  openExeBin,
  openHX,
  openHXView,
  rebootZt,
  statusChannelUrl,
  unlinkDTU,
  exitRoute,
  vncUrl,
  watchIpsRtt,
  znJoin,
} from './data';
import { cardOf, latestPerKey, refreshed, replaceEntry, vncAsksFirst, type Card as CardRec } from './rules';
import type { UxMode } from './type';
import { useDropNotices } from './useDropNotices';
import { useRttWatch } from './useRttWatch';
import { useStatusChannel } from './useStatusChannel';
import './dtu.css';
import ActionLink from '../../../components/ActionLink';

const START: DtuQuery = { pp: 0, k: '', grp: [], lbl: [], sts: [] };
const STATES = ['all', 'online', 'offline', 'inactive'] as const;

interface UxState {
  mode: UxMode;
  dtu: OpsDtu;
  // the VNC page's address, made once per opening
  url?: string;
}

export default function DtuOpsPage() {
  const me = getAppData().user?.uid ?? 0;
  const { cxsAddr } = useCxsCtx();
  const navigate = useNavigate();

  const [query, setQuery] = useState<DtuQuery>(START);
  const [state, setState] = useState<string>('all');
  const [keyword, setKeyword] = useState('');
  const [list, setList] = useState<OpsDtu[]>([]);
  const [groups, setGroups] = useState<OpsGroup[]>([]);
  const [labels, setLabels] = useState<LabelMap>({});
  const [perms, setPerms] = useState<GroupPerms[]>([]);
  const [holderLoading, setHolderLoading] = useState(false);
  const [lang, setLang] = useState('');
  const [ux, setUx] = useState<UxState | null>(null);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());

  const listRef = useRef(list);
  listRef.current = list;
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const { pk, pull, refresh, loading } = usePagedRequest(getDtuList);
  // A pull that a newer one overtook answers nothing (usePagedRequest).
  const take = useCallback(async (p: Promise<OpsDtu[] | undefined>) => {
    const r = await p;
    if (live.current && r) setList(r);
  }, []);
  const pullList = useCallback(() => take(pull({ ...query })), [pull, query, take]);

  // The PLC Net holder is read for its spinner; the dialog reads it again.
  const pullHolder = useCallback(async () => {
    setHolderLoading(true);
    await getURouteDTU();
    if (live.current) setHolderLoading(false);
  }, []);

  useEffect(() => {
    void getGroupList().then((g) => live.current && setGroups(g));
    void getLabelList().then((l) => live.current && setLabels(l));
    void findUserGroups().then((p) => live.current && setPerms(p));
    void pullHolder();
    void getAppLang(firstLang(env.APP_LANGS)).then((l) => live.current && setLang(l));
  }, [pullHolder]);

  useEffect(() => {
    void pullList();
  }, [pullList]);

  const refreshes = useRef(latestPerKey());
  const refreshCard = useCallback(async (dn: string) => {
    const latest = refreshes.current(dn);
    const rec = refreshed(await getDtuRecord(dn), dn);
    if (rec && live.current && latest()) setList((prev) => replaceEntry(prev, rec));
  }, []);

  // Status channel: a failure is reported at once; a change of a DTU on
  // this page reads its card again, at once: messages that come while the
  // page is busy are rendered together, and a state that held only the last
  // of them lost the others' reads.
  const api = cxsAddr?.api ?? '';
  useStatusChannel(
    api || null,
    (a) => statusChannelUrl(a, readKey(KEYS.token) ?? ''),
    (m) => {
      if (m.ok === false && m.code) {
        const d = NGS[m.code];
        toast.error(d ? tm(d) : m.code);
      }
      if (listRef.current.some((d) => d.dn === m.dn)) void refreshCard(m.dn);
    },
  );

  const { rtt, long } = useRttWatch(list, me, { watch: watchIpsRtt });
  useDropNotices(list, me, rtt);

  const groupNames = useMemo(() => new Map(groups.map((g) => [Number(g.id), g.name])), [groups]);
  const cards = useMemo(
    () => list.map((d) => cardOf(d, me, { groupNames, labels, groups: perms, rtt })),
    [list, me, groupNames, labels, perms, rtt],
  );

  const setBusyOf = (dn: string, on: boolean) =>
    setBusy((prev) => {
      const next = new Set(prev);
      if (on) next.add(dn);
      else next.delete(dn);
      return next;
    });

  const toolPath = (c: CardRec): string | null => {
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
    openFtp: (c) => setUx({ mode: 'ftp', dtu: c }),
    openWatch: (c) => setUx({ mode: 'hxpWatchs', dtu: c }),
    openPlc: (c) => setUx({ mode: 'plc', dtu: c }),
    releasePlc: async (c, force) => {
      if (force && !(await askConfirm(t('aR/FWX', '强制退出 PLC 网络？')))) return;
      if (notifyResult(await exitRoute(c.dn, force))) {
        void refreshCard(c.dn);
        void pullHolder();
      }
    },
    openVnc: (c) => {
      const open = () => setUx({ mode: 'vnc', dtu: c, url: vncUrl(api, c.dn, readKey(KEYS.token) ?? '', lang) });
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

  const onFilter = (f: FilterValue) => setQuery((q) => ({ ...q, pp: 0, grp: f.grp, lbl: f.lbl }));
  const plcPath = readKey(KEYS.plcPath) ?? '';
  const close = () => setUx(null);

  return (
    <div className="cx-ops-dtu">
      <FilterPanel groups={groups} labels={labels} onChange={onFilter} />
      <Spin spinning={loading || holderLoading} wrapperClassName="cx-ops-spin">
        <div className="cx-ops-main">
          <div className="cx-ops-top">
            <Input.Search
              className="cx-ops-search"
              style={{ width: 388 }}
              allowClear
              placeholder={t('sTUUFD', '序列号/名称/型号')}
              value={keyword}
              onChange={(e) => setKeyword(e.target.value)}
              onSearch={(k) => setQuery((q) => ({ ...q, pp: 0, k }))}
            />
            <Radio.Group
              className="cx-ops-states"
              optionType="button"
              buttonStyle="solid"
              value={state}
              onChange={(e) => {
                setState(e.target.value);
                setQuery((q) => ({ ...q, pp: 0, sts: [e.target.value] }));
              }}
              options={STATES.map((s) => ({
                value: s,
                label:
                  s === 'all'
                    ? t('nLI5X+', '全部')
                    : s === 'online'
                      ? t('KwbOnn', '在线')
                      : s === 'offline'
                        ? t('IuRYNR', '离线')
                        : t('NU/xvY', '未激活'),
              }))}
            />
            <span className="cx-ops-push" />
            <OutageBanner show={long} restart={rebootZt} />
            <Button className="cx-ops-refresh" icon={<ReloadOutlined />} onClick={() => void take(refresh())}>
              {t('ifPiLF', '刷新')}
            </Button>
          </div>
          <div className="cx-ops-grid">
            {cards.map((c) => (
              <Card key={c.dn} card={c} busy={busy.has(c.dn)} plcPath={plcPath} actions={actions} />
            ))}
          </div>
          <div className="cx-ops-pager">
            <Pager pk={pk} onPage={(pp) => setQuery((q) => ({ ...q, pp }))} />
          </div>
        </div>
      </Spin>
      {ux?.mode === 'plc' && (
        <PlcDialog
          dtu={ux.dtu}
          onClose={close}
          onChanged={() => {
            void pullHolder();
            void pullList();
          }}
        />
      )}
      {ux?.mode === 'vnc' && ux.url && <VncDrawer dtu={ux.dtu} url={ux.url} onClose={close} />}
      {ux?.mode === 'ftp' && <FtpBrowser dtu={ux.dtu} onClose={close} />}
      {ux?.mode === 'hxpWatchs' && <VarMonitor dtu={ux.dtu} onClose={close} />}
    </div>
  );
}
