// "/cxs/ops/dtu": the DTU cards from which an engineer reaches the machines
// behind a DTU: HMI Net and PLC Net, the engineering tool, the DTU's files,
// the HMI's variables, its screen over VNC. The server's status channel
// keeps the cards current and the round-trip watch shows whether the
// addresses answer.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button, Input, Radio, Spin } from 'antd';
import { ReloadOutlined } from '@ant-design/icons';

import { t, tm } from '../../../locales';
import Pager from '../../../request/Pager';
import { usePagedRequest } from '../../../request/usePagedRequest';
import { toast } from '../../../ui/feedback';
import { KEYS, readKey } from '../../../ui/storage';
import { getAppData } from '../../../startup/appData';
import { useCxsCtx } from '../../../frame/contexts';
import { env } from '../../../runtime';
import { firstLang } from '../../../startup/langs';
import { NGS, type DtuQuery, type GroupPerms, type LabelMap, type OpsDtu, type OpsGroup } from '../api';
import FilterPanel, { type FilterValue } from '../filter/FilterPanel';
import FtpBrowser from '../ftp/FtpBrowser';
import VarMonitor from '../watch/VarMonitor';
import Card from './Card';
import OutageBanner from './OutageBanner';
import PlcDialog from './PlcDialog';
import VncDrawer from './VncDrawer';
import {
  findUserGroups,
  getAppLang,
  getDtuList,
  getDtuRecord,
  getGroupList,
  getLabelList,
  getURouteDTU,
  rebootZt,
  statusChannelUrl,
  watchIpsRtt,
} from './data';
import { cardOf, latestPerKey, refreshed, replaceEntry } from './rules';
import type { Ux } from './type';
import { useCardActions } from './useCardActions';
import { useDropNotices } from './useDropNotices';
import { useRttWatch } from './useRttWatch';
import { useStatusChannel } from './useStatusChannel';
import './dtu.css';

const START: DtuQuery = { pp: 0, k: '', grp: [], lbl: [], sts: [] };
const STATES = ['all', 'online', 'offline', 'inactive'] as const;
const stateLabel = (s: (typeof STATES)[number]) =>
  ({ all: t('nLI5X+', '全部'), online: t('KwbOnn', '在线'), offline: t('IuRYNR', '离线'), inactive: t('NU/xvY', '未激活') })[s];

export default function DtuOpsPage() {
  const me = getAppData().user?.uid ?? 0;
  const { cxsAddr } = useCxsCtx();

  const [query, setQuery] = useState<DtuQuery>(START);
  const [state, setState] = useState<string>('all');
  const [keyword, setKeyword] = useState('');
  const [list, setList] = useState<OpsDtu[]>([]);
  const [groups, setGroups] = useState<OpsGroup[]>([]);
  const [labels, setLabels] = useState<LabelMap>({});
  const [perms, setPerms] = useState<GroupPerms[]>([]);
  const [holderLoading, setHolderLoading] = useState(false);
  const [lang, setLang] = useState('');
  const [ux, setUx] = useState<Ux | null>(null);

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

  const { actions, busy } = useCardActions({ api, lang, refreshCard, pullHolder, show: setUx });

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
              options={STATES.map((s) => ({ value: s, label: stateLabel(s) }))}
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
