// This installation's settings: the Hexlo Pro folder and the PLC software
// (kept in local storage for the DTU operations page), the local ZeroTier
// service with its restart, and the program's version.
import { useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Button, Progress, Spin } from 'antd';
import { DeleteOutlined, FileZipOutlined, FolderOpenOutlined } from '@ant-design/icons';

import { env, on } from '../../runtime';
import { t } from '../../locales';
import { askConfirm } from '../../request/notify';
import { KEYS, readKey, removeKey, writeKey } from '../../ui/storage';
import CustomIcon from '../../components/CustomIcon';
import { getAppData } from '../../startup/appData';
import { toast } from '../../ui/feedback';
import { chooseFPath, getBinPath, getZtStatus, rebootZt, saveSupportBundle } from './data';
import type { ZnStatus } from './type';
import './info.css';

// "Save support bundle…": the program writes one zip of its logs and facts,
// secrets masked, into the folder the user chooses; its progress shows
// while it writes.
function SupportBundle() {
  const [pct, setPct] = useState<number | null>(null);
  const save = async () => {
    setPct(0);
    const off = on('support:bundle', (p) => {
      const [done, total] = Array.isArray(p) ? (p as number[]) : [0, 0];
      if (total > 0) setPct(Math.round((done * 100) / total));
    });
    try {
      const a = await saveSupportBundle();
      if (a.err) toast.error(t('sB6err', '支持包保存失败。'));
      else if (a.data) toast.success(t('sB6sav', '支持包已保存：{path}', { path: String(a.data) }));
    } finally {
      off();
      setPct(null);
    }
  };
  return (
    <div className="cx-support-bundle">
      <Button icon={<FileZipOutlined />} className="cx-support-save" loading={pct !== null} onClick={() => void save()}>
        {t('sB6btn', '保存支持包…')}
      </Button>
      {pct !== null && <Progress className="cx-support-progress" percent={pct} size="small" aria-label={t('sB6btn', '保存支持包…')} />}
    </div>
  );
}

function Setting({ icon, title, children }: { icon: string; title: ReactNode; children: ReactNode }) {
  return (
    <div className="cx-setting">
      <div className="cx-setting-head">
        <CustomIcon type={icon} className="cx-setting-icon" />
        <b>{title}</b>
      </div>
      <div className="cx-setting-row">{children}</div>
    </div>
  );
}

function PathSetting({
  storageKey,
  icon,
  title,
  unset,
  choose,
}: {
  storageKey: string;
  icon: string;
  title: string;
  unset: string;
  choose: () => Promise<{ data: unknown; err: string }>;
}) {
  const [value, setValue] = useState(readKey(storageKey) ?? '');
  const pick = async () => {
    const r = await choose();
    if (!r.err && typeof r.data === 'string' && r.data !== '') {
      writeKey(storageKey, r.data);
      setValue(r.data);
    }
  };
  return (
    <Setting icon={icon} title={title}>
      <div className="cx-setting-box" title={value || unset}>
        {value ? (
          value
        ) : (
          <span className="cx-unset" data-cx-kept-colour>
            {unset}
          </span>
        )}
      </div>
      <div className="cx-setting-buttons">
        {value && (
          <button
            type="button"
            aria-label={t('sY2clr', '清除路径')}
            onClick={() => {
              removeKey(storageKey);
              setValue('');
            }}
          >
            <DeleteOutlined />
          </button>
        )}
        <button type="button" aria-label={t('sY2pck', '选择路径')} onClick={() => void pick()}>
          <FolderOpenOutlined />
        </button>
      </div>
    </Setting>
  );
}

// The full-window spinner of the ZeroTier restart; the back end allows the
// restart 120 seconds.
function Restarting({ result }: { result: 'running' | 'failed' | 'ok' }) {
  const [left, setLeft] = useState(120);
  useEffect(() => {
    if (result !== 'running' || left <= 0) return;
    const timer = setTimeout(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearTimeout(timer);
  }, [left, result]);
  let text: ReactNode = `${t('oRwfmi', 'VPN 服务重启中')} ${left}...`;
  if (result === 'failed') text = <span className="cx-restart-failed">{t('kP+eEj', '重启失败，请参阅文档手动重启。')}</span>;
  if (result === 'ok') text = t('aysvpQ', '重启成功。');
  return createPortal(
    <div className="cx-fullspin">
      <Spin size="large" />
      <div className="cx-fullspin-text">{text}</div>
    </div>,
    document.body,
  );
}

export default function SysInfo() {
  const [zt, setZt] = useState<ZnStatus | null>(null);
  const [restart, setRestart] = useState<'running' | 'failed' | 'ok' | null>(null);
  const md5 = getAppData().app?.md5 ?? '';

  useEffect(() => {
    let live = true;
    void getZtStatus().then((r) => {
      if (live && !r.err && r.data) setZt(r.data);
    });
    return () => {
      live = false;
    };
  }, []);

  const reboot = async () => {
    if (!(await askConfirm(t('tCq2Fb', '重启本地 VPN 服务？')))) return;
    setRestart('running');
    const r = await rebootZt();
    setRestart(r.err ? 'failed' : 'ok');
    setTimeout(() => setRestart(null), 2000);
  };

  return (
    <section className="cx-panel cx-sysinfo">
      <h3>{t('NW5Dx+', '系统信息')}</h3>
      <PathSetting
        storageKey={KEYS.hxpPath}
        icon="icon-folder"
        title={t('vRRxjb', 'HexloPro 路径')}
        unset={t('9rBtCA', '目录尚未设置(默认路径:C:\\Bramsel\\Bramsel HexloPro Vx.x)')}
        choose={chooseFPath}
      />
      <PathSetting
        storageKey={KEYS.plcPath}
        icon="icon-folder"
        title={t('67pyYH', 'PLC 软件路径（.exe）')}
        unset={t('8wl+gl', '软件地址未设置')}
        choose={getBinPath}
      />
      <Setting
        icon="icon-vpn"
        title={
          <>
            {t('pMaBCL', 'VPN 服务')}(
            {zt?.online ? (
              <span className="cx-online" data-cx-kept-colour>
                在线
              </span>
            ) : (
              <span className="cx-offline" data-cx-kept-colour>
                离线
              </span>
            )}
            )
          </>
        }
      >
        <div className="cx-setting-box">{zt ? `${zt.address}(${zt.version})` : ''}</div>
        <div className="cx-setting-buttons">
          <button type="button" aria-label={t('sY2rbt', '重启 VPN 服务')} onClick={() => void reboot()}>
            <CustomIcon type="icon-reboot" />
          </button>
        </div>
      </Setting>
      <div className="cx-version">
        <CustomIcon type="icon-version" />
        <b>{t('DwDbEE', 'Corvex 版本')}:</b>
        <span>
          {env.APP_VERSION}(md5:{md5})
        </span>
      </div>
      <SupportBundle />
      {restart && <Restarting result={restart} />}
    </section>
  );
}
