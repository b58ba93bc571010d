// How this PC reaches a working DTU's node, asked of the local ZeroTier
// service while the card shows it: "Direct" or "Relayed" (through a root,
// slower), with what that means in its tooltip. A node the service has not
// seen yet gets no tag.
import { Tag, Tooltip } from 'antd';

import { t } from '../../../locales';
import { App } from '../../../runtime';
import type { PeerPath } from '../../../runtime/methods';
import { usePolled } from '../../../ui/usePolled';

const REFRESH_MS = 10_000;

export function usePeerPath(node: string | undefined): PeerPath | null {
  return usePolled(node || null, REFRESH_MS, (n) => App.GetZtPeerPath(n).then((a) => (a.err || !a.data ? null : a.data)));
}

export default function PathTag({ node }: { node: string | undefined }) {
  const p = usePeerPath(node);
  if (!p) return null;
  const direct = p.path === 'direct';
  const tip = direct
    ? t('pT4dtp', '直连：流量在本机与 DTU 之间直接传输。')
    : t('pT4rtp', '中继连接：流量经 ZeroTier 根服务器转发，会增加延迟并限制速度。直连通常需要两端开放出站 UDP 9993 端口。');
  return (
    <Tooltip
      title={
        <>
          <div>{tip}</div>
          {p.latency >= 0 && <div>{t('pT4lat', '延迟 {ms} ms', { ms: p.latency })}</div>}
        </>
      }
    >
      <Tag className={direct ? 'cx-path-tag cx-path-direct' : 'cx-path-tag cx-path-relayed'} data-path={p.path} tabIndex={0}>
        {direct ? t('pT4dir', '直连') : t('pT4rel', '中继')}
      </Tag>
    </Tooltip>
  );
}
