// The warning that the virtual addresses have not answered for a long
// time, with the restart of the local ZeroTier service and its countdown.
import { useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Alert, Button, Popover, Spin } from 'antd';

import { t } from '../../../locales';

// The back end allows the restart 120 seconds.
export const RESTART_SECONDS = 120;
export const RESULT_SHOWN_MS = 2000;

type Phase = 'running' | 'failed' | 'ok';

function Restarting({ phase }: { phase: Phase }) {
  const [left, setLeft] = useState(RESTART_SECONDS);
  useEffect(() => {
    if (phase !== 'running' || left <= 0) return;
    const timer = setTimeout(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearTimeout(timer);
  }, [left, phase]);
  let text: ReactNode = (
    <>
      {t('oRwfmi', 'VPN 服务重启中')} <span className="cx-restart-left">{left}</span>...
    </>
  );
  if (phase === 'failed') text = <span className="cx-restart-failed">{t('kP+eEj', '重启失败，请参阅文档手动重启。')}</span>;
  if (phase === 'ok') text = t('aysvpQ', '重启成功。');
  return createPortal(
    <div className="cx-ops-fullspin">
      <Spin size="large" />
      <div className="cx-ops-fullspin-text">{text}</div>
    </div>,
    document.body,
  );
}

// The restart's layer belongs to the restart, not to the banner: the
// outage may well end while the service restarts, and the user still
// learns how the restart went.
export default function OutageBanner({ show, restart }: { show: boolean; restart: () => Promise<{ err: string }> }) {
  const [phase, setPhase] = useState<Phase | null>(null);
  const run = async () => {
    setPhase('running');
    const r = await restart();
    setPhase(r.err ? 'failed' : 'ok');
    setTimeout(() => setPhase(null), RESULT_SHOWN_MS);
  };
  return (
    <>
      {show && (
        <Popover
          content={
            <Button type="primary" danger loading={phase === 'running'} className="cx-restart-vpn" onClick={() => void run()}>
              {t('srhwel', '点击重启 VPN 服务')}
            </Button>
          }
        >
          <Alert
            className="cx-outage"
            type="warning"
            showIcon
            banner
            message={
              <div className="cx-marquee">
                <span>{t('cSP9eD', '如果 VPN 虚拟 IP 长时间无法 ping 通，可以尝试重启 VPN 服务解决问题。')}</span>
              </div>
            }
          />
        </Popover>
      )}
      {phase && <Restarting phase={phase} />}
    </>
  );
}
