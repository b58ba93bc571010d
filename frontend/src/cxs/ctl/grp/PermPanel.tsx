// The permissions of one group user: per section an "All" box and one box
// per permission. Every change sends the complete new list.
import { Button, Checkbox } from 'antd';

import { t, tm } from '../../../locales';
import { hasSection, PERMISSION_SECTIONS, withPermission, withSection } from '../common/perms';

export interface PermPanelProps {
  fids: string[];
  busy?: boolean;
  onChange: (next: string[]) => void;
  onConfirm: () => void;
}

export default function PermPanel({ fids, busy, onChange, onConfirm }: PermPanelProps) {
  return (
    <div className="cx-perm-panel">
      {PERMISSION_SECTIONS.map((s) => (
        <div className="cx-perm-section" key={s.key} data-section={s.key}>
          <div className="cx-perm-head">
            <span>{tm(s.label)}</span>
            <Checkbox
              className="cx-perm-all"
              disabled={busy}
              checked={hasSection(fids, s)}
              onChange={(e) => onChange(withSection(fids, s, e.target.checked))}
            >
              {t('S9Jhna', '全部')}
            </Checkbox>
          </div>
          {s.items.map((p) => (
            <div className="cx-perm-row" key={p.id}>
              <Checkbox
                data-fid={p.id}
                disabled={busy}
                checked={fids.includes(p.id)}
                onChange={(e) => onChange(withPermission(fids, p.id, e.target.checked))}
              >
                {tm(p.label)}
              </Checkbox>
            </div>
          ))}
        </div>
      ))}
      <div className="cx-perm-foot">
        <Button size="small" type="primary" onClick={onConfirm}>
          {t('r0/TUu', '确定')}
        </Button>
      </div>
    </div>
  );
}
