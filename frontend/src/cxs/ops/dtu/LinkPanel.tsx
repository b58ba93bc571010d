// The link-quality panel of a round-trip chip: the last ten minutes of the
// address as a sparkline, the spread of its round trips, the share of
// unanswered requests and its outages, read again every few seconds while
// the panel is open.
import dayjs from 'dayjs';

import { t } from '../../../locales';
import { App } from '../../../runtime';
import type { RttSample } from '../../../runtime/methods';
import { usePolled } from '../../../ui/usePolled';
import { lengthText, linkStats, sparkline } from './linkQuality';

const REFRESH_MS = 5000;
const W = 240;
const H = 48;

export function useRttHistory(ip: string, open: boolean): { samples: RttSample[]; now: number } {
  const read = (addr: string) =>
    App.GetIpsRttHistory([addr]).then((a) => (a.err ? null : { samples: a.data?.[addr] ?? [], now: Math.floor(Date.now() / 1000) }));
  return usePolled(open ? ip : null, REFRESH_MS, read) ?? { samples: [], now: Math.floor(Date.now() / 1000) };
}

const clock = (at: number) => dayjs(at * 1000).format('HH:mm:ss');
const ms = (v: number | null) => (v === null ? '-' : `${v} ms`);

export default function LinkPanel({ samples, now }: { samples: RttSample[]; now: number }) {
  const s = linkStats(samples, now);
  const spark = sparkline(samples, now, W, H);
  // The newest answer as a dot: a watch just begun draws a line of a few pixels only.
  const newest = spark.line ? spark.line.split(' ').pop()!.split(',') : null;
  if (samples.length === 0) return <div className="cx-link-panel cx-link-empty">{t('lQ2non', '暂无测量')}</div>;
  return (
    <div className="cx-link-panel">
      <div className="cx-link-span">{t('lQ2spn', '最近 10 分钟')}</div>
      <svg className="cx-link-spark" width={W} height={H} viewBox={`0 0 ${W} ${H}`} role="img" aria-label={t('lQ2spn', '最近 10 分钟')}>
        <rect x="0" y="0" width={W} height={H} className="cx-link-spark-bg" />
        {spark.line && <polyline points={spark.line} className="cx-link-spark-line" />}
        {newest && <circle cx={newest[0]} cy={newest[1]} r={2.5} className="cx-link-spark-dot" />}
        {spark.lost.map((x, i) => (
          <line key={i} x1={x} x2={x} y1={H - 6} y2={H} className="cx-link-spark-lost" />
        ))}
      </svg>
      <dl className="cx-link-stats">
        <dt>{t('lQ2min', '最小')}</dt>
        <dd className="cx-link-min">{ms(s.min)}</dd>
        <dt>{t('lQ2med', '中位数')}</dt>
        <dd className="cx-link-median">{ms(s.median)}</dd>
        <dt>{t('lQ2max', '最大')}</dt>
        <dd className="cx-link-max">{ms(s.max)}</dd>
        <dt>{t('lQ2los', '丢包')}</dt>
        <dd className="cx-link-loss">{s.lossPercent === null ? '-' : `${s.lossPercent} %`}</dd>
      </dl>
      <div className="cx-link-outages">
        <b>{t('lQ2out', '中断')}</b>
        {s.outages.length === 0 ? (
          <span className="cx-link-none">{t('lQ2nou', '无中断')}</span>
        ) : (
          <ul>
            {s.outages.map((o) => (
              <li key={o.start} className="cx-link-outage">
                {clock(o.start)} – {o.end === null ? t('lQ2ong', '持续中') : clock(o.end)} ({lengthText(o.seconds)})
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
