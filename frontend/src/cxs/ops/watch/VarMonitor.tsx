// Live values of an HMI project's variables over the remote network. The
// chosen variables, their watch flags and the refresh period are kept per
// DTU on this PC; every change is stored, read back and registered with
// the HMI again. The dialog only reads values.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button, Input, InputNumber, Modal, Spin, Table } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { CheckCircleFilled, DeleteOutlined } from '@ant-design/icons';

import { on, uiLog } from '../../../runtime';
import { t } from '../../../locales';
import { byEdition } from '../../../request/notify';
import { KEYS, readKey } from '../../../ui/storage';
import type { OpsDtu } from '../api';
import { sessionSlot } from '../session';
import { rwText, typeText, valueText } from './texts';
import { connectHxpHost, disconnectHxpHost, fetchHxpVars, getHxpLocales, registerHxpVars } from './data';
import { frequencyOf, readEntry, remapIds, watchedIds, writeEntry, type HxpVar, type WatchedVar, type WatchEntry } from './store';
import VarEditor from './VarEditor';
import './watch.css';
import ActionLink from '../../../components/ActionLink';

export const CONNECTED = 'connected!';
export const FREQ_DEBOUNCE_MS = 300;

function parse(text: unknown): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(String(text));
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const slot = sessionSlot();

export interface VarMonitorProps {
  dtu: OpsDtu;
  onClose: () => void;
}

export default function VarMonitor({ dtu, onClose }: VarMonitorProps) {
  const dn = dtu.dn;
  const [entry, setEntry] = useState<WatchEntry>(() => readEntry(dn));
  const [status, setStatus] = useState('');
  const [connectErr, setConnectErr] = useState('');
  const [fetched, setFetched] = useState<HxpVar[] | null>(null);
  const [fetching, setFetching] = useState(false);
  const [limit, setLimit] = useState(0);
  const [values, setValues] = useState<Record<string, unknown>>({});
  const [locales, setLocales] = useState<Record<string, string> | null>(null);
  const [filter, setFilter] = useState('');
  const [freq, setFreq] = useState<number>(entry.refreshFrequency);
  const [editing, setEditing] = useState(false);
  const lastShown = useRef(new Map<string, string>());
  const debounce = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const entryRef = useRef(entry);
  entryRef.current = entry;
  // Every change is stored and read back; the read-back is the model.
  const store = useCallback(
    (e: WatchEntry) => {
      writeEntry(dn, e);
      const back = readEntry(dn);
      entryRef.current = back;
      setEntry(back);
    },
    [dn],
  );

  useEffect(() => {
    let live = true;
    const hxp = readKey(KEYS.hxpPath) ?? '';
    void getHxpLocales(hxp).then((a) => {
      if (!live) return;
      if (a.err) uiLog.error('get hxp locale err', { err: a.err });
      setLocales(!a.err && a.data ? a.data : {});
    });
    let off: () => void = () => undefined;
    const listen = () =>
      on('event:hxp:watch', (code: unknown, text: unknown) => {
        uiLog.debug('hxp watch', { code, text });
        switch (Number(code)) {
          case 0:
            setStatus(String(text ?? ''));
            setFetching(true);
            void fetchHxpVars();
            break;
          case 1:
          case 5:
            setStatus(String(text ?? ''));
            break;
          case 2: {
            const m = parse(text);
            setFetching(false);
            if (!m) break;
            const vars = Array.isArray(m.vars) ? (m.vars as HxpVar[]) : [];
            // Ids follow names across project changes; the remapped entry
            // is stored before anything registers with the new list.
            if (vars.length > 0) {
              const e = entryRef.current;
              store({ hxpTable: remapIds(e.hxpTable, vars), refreshFrequency: e.refreshFrequency });
            }
            setFetched(vars);
            setLimit(Number(m.limit) || 0);
            break;
          }
          case 3: {
            const m = parse(text);
            if (m) setValues(m);
            break;
          }
          default:
            console.warn('Unknown event', code, text);
        }
      });
    // The HMI watch has one slot in the back end: connect only once the
    // last monitor's disconnect has answered, and hear only this session.
    const opened = slot.ready().then(async () => {
      if (!live) return;
      off = listen();
      const a = await connectHxpHost(dtu.unet_ip ?? '');
      uiLog.debug('connect', { ack: a });
      if (live && a.err) setConnectErr(a.err);
    });
    return () => {
      live = false;
      clearTimeout(debounce.current);
      const closing = opened.then(() => disconnectHxpHost());
      void closing.finally(() => off());
      slot.release(closing);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // The whole watched set is registered after every read-back, once the
  // HMI has listed its variables (before that the stored ids may belong to
  // another project).
  useEffect(() => {
    if (!fetched || fetching) return;
    void registerHxpVars(entry.refreshFrequency, watchedIds(entry.hxpTable));
  }, [entry, fetched, fetching]);

  const fetchedNames = useMemo(() => new Set((fetched ?? []).map((v) => v.name)), [fetched]);
  const rows = entry.hxpTable.filter((v) => v.name.includes(filter));
  const isOff = (v: WatchedVar) => !fetchedNames.has(v.name);

  const setAll = (watch: boolean) =>
    store({ hxpTable: entry.hxpTable.map((v) => ({ ...v, watch })), refreshFrequency: entry.refreshFrequency });
  const toggle = (name: string) =>
    store({
      hxpTable: entry.hxpTable.map((v) => (v.name === name ? { ...v, watch: !v.watch } : v)),
      refreshFrequency: entry.refreshFrequency,
    });
  const moveOut = (name: string) =>
    store({ hxpTable: entry.hxpTable.filter((v) => v.name !== name), refreshFrequency: entry.refreshFrequency });

  const onFreq = (v: number | null) => {
    const f = frequencyOf(v);
    setFreq(f);
    clearTimeout(debounce.current);
    debounce.current = setTimeout(() => {
      const e = entryRef.current;
      store({ hxpTable: e.hxpTable, refreshFrequency: f });
    }, FREQ_DEBOUNCE_MS);
  };

  const shownValue = (v: WatchedVar): string => {
    if (v.rwMode === 2) return '';
    const key = String(v.id);
    if (typeof v.id === 'number' && key in values) {
      const text = valueText(values[key]);
      lastShown.current.set(v.name, text);
      return text;
    }
    return lastShown.current.get(v.name) ?? '';
  };

  const columns: ColumnsType<WatchedVar> = [
    { title: t('br76Is', '序号'), key: 'seq', width: 80, align: 'center', render: (_, __, i) => i + 1 },
    {
      title: t('D0WZQ+', '变量名'),
      dataIndex: 'name',
      render: (name: string) => (locales === null ? '-' : (locales[name] ?? name)),
    },
    { title: t('Edur81', '变量值'), key: 'value', render: (_, v) => <span className="cx-var-value">{shownValue(v)}</span> },
    { title: t('KZ+vdf', '数据类型'), dataIndex: 'type', render: typeText },
    { title: t('YoEtAj', '数据长度'), dataIndex: 'varLen' },
    { title: t('y7yJ6T', '数组长度'), dataIndex: 'arrLen' },
    { title: t('I7h5KB', '读写权限'), dataIndex: 'rwMode', render: rwText },
    {
      title: t('AunuyD', '操作'),
      key: 'op',
      render: (_, v) => (
        <span className="cx-var-ops">
          {v.rwMode !== 2 &&
            !isOff(v) &&
            (v.watch ? (
              <Button size="small" className="cx-btn-pause" style={{ width: 50 }} onClick={() => toggle(v.name)}>
                {t('DLsK0s', '暂停')}
              </Button>
            ) : (
              <Button size="small" type="primary" style={{ width: byEdition(50, 80) }} onClick={() => toggle(v.name)}>
                {t('nn94RZ', '继续')}
              </Button>
            ))}
          <ActionLink className="cx-var-move-out" onClick={() => moveOut(v.name)}>
            {t('Taow7J', '移出')}
          </ActionLink>
        </span>
      ),
    },
  ];

  let state = (
    <span className="cx-var-connecting" data-cx-kept-colour>
      {t('X0JLBK', '连接中')}...
    </span>
  );
  if (status === CONNECTED) {
    state = (
      <span className="cx-var-online" data-cx-kept-colour>
        <CheckCircleFilled /> {t('KwbOnn', '在线')}
      </span>
    );
  } else if (status !== '') {
    state = <span className="cx-var-failed">{status}</span>;
  }

  return (
    <Modal
      open
      width={1260}
      footer={null}
      maskClosable={false}
      className="cx-var-dialog"
      title={
        <span className="cx-var-title">
          {t('mb9m6A', '参数')}
          {state}
        </span>
      }
      onCancel={onClose}
    >
      {connectErr && <div className="cx-var-connect-err">{connectErr}</div>}
      <Spin spinning={locales === null || fetching || status !== CONNECTED}>
        <div className="cx-var-toolbar">
          <Input.Search
            className="cx-var-search"
            allowClear
            style={{ width: 240 }}
            placeholder={t('zdUSSJ', '搜索变量名')}
            onSearch={setFilter}
            onChange={(e) => setFilter(e.target.value)}
          />
          <span className="cx-var-freq">
            {t('0HOUIf', '刷新频率 {fre} 秒', { fre: '\u0000' })
              .split('\u0000')
              .flatMap((part, i) =>
                i === 0
                  ? [part]
                  : [
                      <InputNumber
                        key="fre"
                        aria-label={t('LrVIyj', '刷新频率')}
                        size="small"
                        min={1}
                        precision={0}
                        style={{ width: 60 }}
                        value={freq}
                        onChange={onFreq}
                        className="cx-var-freq-input"
                      />,
                      part,
                    ],
              )}
          </span>
          <Button onClick={() => setEditing(true)} className="cx-var-edit">
            {t('DUQO+N', '参数编辑')}
          </Button>
          <Button onClick={() => setAll(true)} className="cx-var-monitor-all">
            {t('Q7zKPi', '全部监控')}
          </Button>
          <Button
            onClick={() => setAll(false)}
            className="cx-var-pause-all"
            data-cx-kept-colour
            style={{ color: '#FA8C16', borderColor: '#FA8C16' }}
          >
            {t('Zzr2iv', '全部暂停')}
          </Button>
          <Button
            danger
            icon={<DeleteOutlined />}
            className="cx-var-remove-all"
            onClick={() => store({ hxpTable: [], refreshFrequency: entry.refreshFrequency })}
          >
            {t('cMf+7N', '全部移除')}
          </Button>
        </div>
        <Table<WatchedVar>
          className="cx-var-table"
          size="small"
          bordered
          virtual
          scroll={{ y: 460 }}
          pagination={false}
          rowKey="name"
          columns={columns}
          dataSource={rows}
          rowClassName={(v) => (isOff(v) ? 'cx-var-off' : '')}
        />
      </Spin>
      {editing && (
        <VarEditor
          fetched={fetched ?? []}
          limit={limit}
          locales={locales ?? {}}
          stored={entry}
          onUpdateList={() => {
            setFetching(true);
            void fetchHxpVars();
          }}
          onOk={(table, f) => {
            setFreq(f);
            store({ hxpTable: table, refreshFrequency: f });
            setEditing(false);
          }}
          onCancel={() => setEditing(false)}
        />
      )}
    </Modal>
  );
}
