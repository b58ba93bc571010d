// One DTU's card: its state, addresses, group and tags, the HMI Net and
// PLC Net controls in every view state, and the links at the bottom.
import { useEffect, useState, type ReactNode } from 'react';
import { Button, Popover, Spin, Switch, Tag, Tooltip } from 'antd';
import {
  ApiOutlined,
  CheckCircleFilled,
  CloseCircleFilled,
  DesktopOutlined,
  ExclamationCircleFilled,
  LoadingOutlined,
  LogoutOutlined,
  MinusCircleFilled,
  ShareAltOutlined,
  TeamOutlined,
  UserOutlined,
} from '@ant-design/icons';

import { t, tm } from '../../../locales';
import { pressable } from '../../../ui/pressable';
import { INIT_IOT_STS, type DtuState } from '../api';
import { splitTag } from '../filter/tags';
import { nextView, plcHidden, rttText, vncBlock, type Card as CardRec } from './rules';
import LinkPanel, { useRttHistory } from './LinkPanel';
import OfflineDevice from './OfflineDevice';
import PathTag from './PathTag';

export interface CardActions {
  linkHmi: (c: CardRec) => void;
  unlinkHmi: (c: CardRec) => void;
  openTool: (c: CardRec) => Promise<void>;
  openDesk: (c: CardRec) => void;
  openFtp: (c: CardRec) => void;
  openWatch: (c: CardRec) => void;
  openPlc: (c: CardRec) => void;
  releasePlc: (c: CardRec, force: boolean) => void;
  openPlcSoftware: () => void;
  openVnc: (c: CardRec) => void;
  copy: (addr: string) => void;
}

export interface CardProps {
  card: CardRec;
  busy: boolean;
  plcPath: string;
  actions: CardActions;
}

// A network's view state, kept across the server's reports.
function useView(sts: string | undefined, rtt: number | undefined): DtuState {
  const [view, setView] = useState<DtuState>(() => nextView('idle', sts, rtt));
  useEffect(() => setView((prev) => nextView(prev, sts, rtt)), [sts, rtt]);
  return view;
}

const ORANGE = '#FDA633';

function State({ c }: { c: CardRec }) {
  if (c.zt_code === 'NG_ZT_OFFLINE') {
    return (
      <span className="cx-card-state" data-cx-kept-colour style={{ color: '#D4380D' }}>
        <ExclamationCircleFilled /> {t('X53/QN', '异常')}
      </span>
    );
  }
  const s = INIT_IOT_STS[c.iot_sts] ?? { color: INIT_IOT_STS[2].color, text: INIT_IOT_STS[2].text };
  const icon = c.iot_sts === 1 ? <CheckCircleFilled /> : c.iot_sts === 0 ? <CloseCircleFilled /> : <MinusCircleFilled />;
  return (
    <span className="cx-card-state" data-cx-kept-colour style={{ color: s.color }}>
      {icon} {tm(c.iot_sts in INIT_IOT_STS ? s.text : INIT_IOT_STS[2].text)}
    </span>
  );
}

// A click copies the address; pointing at it (or reaching it with Tab)
// opens its link-quality panel.
function Chip({ label, addr, rtt, onCopy }: { label: string; addr: string; rtt: number | undefined; onCopy: (a: string) => void }) {
  const r = rttText(rtt);
  const [open, setOpen] = useState(false);
  const history = useRttHistory(addr, open);
  return (
    <Popover
      trigger={['hover', 'focus']}
      open={open}
      onOpenChange={setOpen}
      title={t('lQ2ttl', '链路质量')}
      content={<LinkPanel samples={history.samples} now={history.now} />}
    >
      <button type="button" className="cx-chip" onClick={() => onCopy(addr)} data-addr={addr}>
        <span>{label}</span>
        <span className="cx-chip-addr">{addr}</span>
        <span className={r.ok ? 'cx-rtt-ok' : 'cx-rtt-bad'} {...(r.ok ? { 'data-cx-kept-colour': '' } : {})}>
          {r.text}
        </span>
      </button>
    </Popover>
  );
}

function Tags({ lbl }: { lbl: string[] }) {
  const values = lbl.map((x) => splitTag(x).value);
  return (
    <span className="cx-card-tags">
      {values.slice(0, 4).map((v, i) => (
        <Tooltip key={`${v}-${i}`} title={v}>
          <Tag className="cx-card-tag">{v}</Tag>
        </Tooltip>
      ))}
      {lbl.length >= 4 && (
        <Popover
          title={t('whDrED', '详情')}
          content={
            <div className="cx-card-tag-all">
              {values.map((v, i) => (
                <Tag key={`${v}-${i}`}>{v}</Tag>
              ))}
            </div>
          }
        >
          <a className="cx-card-more">{t('kcLxjg', '更多')}...</a>
        </Popover>
      )}
    </span>
  );
}

// A control that explains why it is disabled.
function Why({ title, children }: { title?: string; children: ReactNode }) {
  return title ? <Tooltip title={title}>{children}</Tooltip> : <>{children}</>;
}

function Row({ kind, view, label, children }: { kind: 'hmi' | 'plc'; view: DtuState; label: string; children: ReactNode }) {
  return (
    <div className={`cx-net-row cx-net-${kind}`} data-view={view}>
      <span className="cx-net-label">{label}</span>
      {children}
    </div>
  );
}

const spinningOn = (color = ORANGE) => ({ background: color });

function HmiNet({ c, view, busy, actions }: { c: CardRec; view: DtuState; busy: boolean; actions: CardActions }) {
  const [opening, setOpening] = useState(false);
  const label = t('eIcOyc', 'HMI 网络');
  if (view === 'idle') {
    const ready = c.dnet_sts === 'work';
    return (
      <Row kind="hmi" view={view} label={label}>
        <Why title={ready ? undefined : t('bCaj+w', 'HMI 端设备网络未就绪')}>
          <Switch aria-label={label} size="small" checked={false} disabled={!ready || busy} onChange={(on) => on && actions.linkHmi(c)} />
        </Why>
      </Row>
    );
  }
  // The other states belong to the holder.
  if (!c.equipmentuser) return null;
  if (view === 'join') {
    return (
      <Row kind="hmi" view={view} label={label}>
        <Switch aria-label={label} size="small" checked loading style={spinningOn()} />
        <span className="cx-net-connecting">{t('X0JLBK', '连接中')}......</span>
        <Button size="small" onClick={() => actions.linkHmi(c)}>
          {t('Ap0nzY', '重新连接')}
        </Button>
        <Button size="small" className="cx-btn-orange cx-btn-disconnect" onClick={() => actions.unlinkHmi(c)}>
          {t('YZ+NIZ', '断开')}
        </Button>
      </Row>
    );
  }
  if (view === 'exit') {
    return (
      <Row kind="hmi" view={view} label={label}>
        <Switch aria-label={label} size="small" checked loading style={spinningOn()} />
        <Button size="small" danger title={t('uDKY84', '重试断开')} onClick={() => actions.unlinkHmi(c)}>
          {t('YzwQZK', '重试')}
        </Button>
      </Row>
    );
  }
  return (
    <Row kind="hmi" view={view} label={label}>
      <Switch aria-label={label} size="small" checked disabled={busy} onChange={(on) => !on && actions.unlinkHmi(c)} />
      <Button
        size="small"
        type="primary"
        ghost
        loading={opening}
        className="cx-btn-tool"
        onClick={() => {
          setOpening(true);
          void actions.openTool(c).finally(() => setOpening(false));
        }}
      >
        {t('obuBKW', 'HMI 工具')}
      </Button>
      {c.ftp && (
        <Why title={c.ftp_enable === 1 ? undefined : t('e+j2a4', 'HMI 端 FTP 服务未开启')}>
          <Button size="small" className="cx-btn-ftp" disabled={c.ftp_enable !== 1} onClick={() => actions.openFtp(c)}>
            {t('TU83eF', 'HMI 文件')}
          </Button>
        </Why>
      )}
      {c.watch && (
        <Why title={c.watch_enable === 1 ? undefined : t('ybG+AT', 'HMI 端参数监控服务未开启')}>
          <Button size="small" className="cx-btn-watch" disabled={c.watch_enable !== 1} onClick={() => actions.openWatch(c)}>
            {t('mb9m6A', '参数')}
          </Button>
        </Why>
      )}
    </Row>
  );
}

function PlcNet({ c, view, plcPath, actions }: { c: CardRec; view: DtuState; plcPath: string; actions: CardActions }) {
  const label = t('Ycw7q9', 'PLC 网络');
  if (plcHidden(c)) return null;
  if (c.plc_enable !== 1) {
    return (
      <Row kind="plc" view={view} label={label}>
        <Why title={t('Hu1bbV', '请在 HexloPro 工程网口中配置 PLC 驱动')}>
          <Switch aria-label={label} size="small" checked={false} disabled />
        </Why>
      </Row>
    );
  }
  if (view === 'idle') {
    return (
      <Row kind="plc" view={view} label={label}>
        <Switch aria-label={label} size="small" checked={false} onChange={(on) => on && actions.openPlc(c)} />
      </Row>
    );
  }
  if (view === 'join') {
    return (
      <Row kind="plc" view={view} label={label}>
        <Switch aria-label={label} size="small" checked loading style={spinningOn()} />
        <span className="cx-net-connecting">{t('X0JLBK', '连接中')}......</span>
        {(c.oneself || c.equipmentuser) && (
          <Button size="small" className="cx-btn-orange" onClick={() => actions.releasePlc(c, true)}>
            {t('YZ+NIZ', '断开')}
          </Button>
        )}
      </Row>
    );
  }
  if (view === 'exit') {
    // Spinning, yet it must take the click that releases again: a loading
    // switch is disabled, so the spinner is drawn into the track instead.
    return (
      <Row kind="plc" view={view} label={label}>
        <Switch
          aria-label={label}
          size="small"
          checked
          className="cx-switch-spinning"
          checkedChildren={<LoadingOutlined spin />}
          style={spinningOn()}
          onChange={(on) => !on && actions.releasePlc(c, false)}
        />
        <Button size="small" onClick={() => actions.releasePlc(c, false)}>
          {t('YzwQZK', '重试')}
        </Button>
        <Button size="small" className="cx-btn-orange" onClick={() => actions.releasePlc(c, true)}>
          {t('WT8B0w', '强制')}
        </Button>
      </Row>
    );
  }
  return (
    <Row kind="plc" view={view} label={label}>
      <Switch aria-label={label} size="small" checked onChange={(on) => !on && actions.releasePlc(c, false)} />
      <Why title={plcPath ? undefined : t('cNjVA3', '个人中心需配置 PLC 软件地址')}>
        <Button size="small" className="cx-btn-plcsoft" disabled={!plcPath} onClick={actions.openPlcSoftware}>
          {t('pXO0j4', 'PLC 软件')}
        </Button>
      </Why>
    </Row>
  );
}

export default function Card({ card: c, busy, plcPath, actions }: CardProps) {
  const hmiView = useView(c.unet_sts, c.ipRtt);
  const plcView = useView(c.unet_route_sts, c.routeIpRtt);
  const ztOff = c.zt_code === 'NG_ZT_OFFLINE';
  const vncWhy = vncBlock(c);
  const holdsWorking = hmiView === 'work' && c.equipmentuser;
  const showHmi = c.vpn && !c.offLine && !!c.node_id;
  const showPlc = !c.offLine && c.vpn && holdsWorking;

  return (
    <Spin spinning={busy} wrapperClassName="cx-card-spin">
      <div className="cx-card" data-dn={c.dn}>
        <div className="cx-card-head">
          <span className="cx-card-name" title={c.name}>
            {c.name}
          </span>
          <State c={c} />
        </div>
        <div className="cx-card-sub">
          {c.oneself ? (
            <span className="cx-card-own">
              <UserOutlined /> owner
            </span>
          ) : (
            <span className="cx-card-own">
              <ShareAltOutlined /> share
            </span>
          )}
          <span className="cx-card-rule" />
          <span className="cx-card-dn">{c.dn}</span>
          {c.model ? <span className="cx-card-model">({c.model})</span> : null}
        </div>
        {!c.offLine && (
          <div className="cx-card-chips">
            {c.unet_ip && c.equipmentuser && c.unet_sts === 'work' && (
              <>
                <Chip label={`${t('p+1Mhl', '虚拟IP')}:`} addr={c.unet_ip} rtt={c.ipRtt} onCopy={actions.copy} />
                <PathTag node={c.node_id} />
              </>
            )}
            {c.unet_route_ip && c.unet_route_sts === 'work' && c.unet_route_by === c.uid && (
              <Chip label="PLC:" addr={c.unet_route_ip} rtt={c.routeIpRtt} onCopy={actions.copy} />
            )}
          </div>
        )}
        {ztOff ? (
          <div className="cx-card-ztoff">
            <OfflineDevice />
            <span>{t('z3Uj6O', 'HMI 端虚拟网络客户端离线，可能是网络波动，或出站 UDP 9993 端口被屏蔽。')}</span>
          </div>
        ) : (
          <>
            <div className="cx-card-mid">
              <span className="cx-card-group">
                <TeamOutlined /> {c.groupName}
              </span>
              <Tags lbl={c.lbl} />
            </div>
            <div className="cx-card-nets">
              {showHmi && <HmiNet c={c} view={hmiView} busy={busy} actions={actions} />}
              {showPlc && <PlcNet c={c} view={plcView} plcPath={plcPath} actions={actions} />}
            </div>
            {!c.offLine && (
              <div className="cx-card-foot">
                <span className="cx-card-links">
                  {c.vnc && (
                    <Why title={vncWhy ? tm(vncWhy) : undefined}>
                      <a
                        className={vncWhy ? 'cx-link cx-link-vnc cx-link-off' : 'cx-link cx-link-vnc'}
                        aria-disabled={!!vncWhy}
                        onClick={() => !vncWhy && actions.openVnc(c)}
                      >
                        <DesktopOutlined /> {t('um91gp', 'VNC 查看')}
                      </a>
                    </Why>
                  )}
                  <span className="cx-card-vrule" />
                  {c.dsk && holdsWorking && (
                    <Why title={c.dsk_enable === 1 ? undefined : t('cvn6HR', 'HMI 端单机桌面服务未开启')}>
                      <a
                        className={c.dsk_enable === 1 ? 'cx-link cx-link-desk' : 'cx-link cx-link-desk cx-link-off'}
                        aria-disabled={c.dsk_enable !== 1}
                        onClick={() => c.dsk_enable === 1 && actions.openDesk(c)}
                      >
                        <ApiOutlined /> {t('rhlR/f', '单机桌面')}
                      </a>
                    </Why>
                  )}
                </span>
                {!!c.unet_by && (
                  <span className="cx-card-holder">
                    {c.equipmentUserName ? <span className="cx-card-holder-name">{c.equipmentUserName}</span> : null}
                    <UserOutlined />
                    {c.oneself && !c.equipmentuser && (
                      <Tooltip title={t('V8biRz', '强制退出')}>
                        <LogoutOutlined
                          className="cx-force-exit"
                          aria-label={t('V8biRz', '强制退出')}
                          {...pressable(() => actions.unlinkHmi(c))}
                          onClick={() => actions.unlinkHmi(c)}
                        />
                      </Tooltip>
                    )}
                  </span>
                )}
              </div>
            )}
          </>
        )}
      </div>
    </Spin>
  );
}
