// A dispatch round's time and its status tag.
import { Tag } from 'antd';

import { t } from '../../../locales';
import { formatTime } from '../../../ui/time';
import { roundOk } from './rules';
import type { OtaRound } from './type';

export function StatusTag({ round }: { round: OtaRound }) {
  return roundOk(round) ? (
    <Tag color="success" className="cx-ota-tag">
      {t('it0HlL', '成功')}
    </Tag>
  ) : (
    <Tag color="error" className="cx-ota-tag">
      {t('X/50Zp', '异常')}
    </Tag>
  );
}

export default function RoundTag({ round, onClick }: { round: OtaRound; onClick?: () => void }) {
  return (
    <span className={onClick ? 'cx-ota-round cx-ota-round-link' : 'cx-ota-round'} onClick={onClick}>
      <span className="cx-ota-round-time">{formatTime(round.created_at)}</span>
      <StatusTag round={round} />
    </span>
  );
}
