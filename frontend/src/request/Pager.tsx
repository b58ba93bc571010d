// "Page Up" / "Page Down" under a list, driven by the "px" header of that
// list's last reply.
import { useEffect, useState } from 'react';
import { Button } from 'antd';

import { t } from '../locales';
import { onPaging, pagerButtons, parsePx, type PageInfo } from './paging';

export interface PagerProps {
  pk: string;
  onPage: (page: number) => void;
}

export default function Pager({ pk, onPage }: PagerProps) {
  const [info, setInfo] = useState<PageInfo | null>(null);
  useEffect(() => onPaging(pk, (px) => setInfo(parsePx(px))), [pk]);
  const can = pagerButtons(info);
  return (
    <div className="cx-pager">
      <Button style={{ marginRight: 12 }} disabled={!can.up} onClick={() => info && onPage(info.page - 1)}>
        {t('oQQq1i', '上一页')}
      </Button>
      <Button disabled={!can.down} onClick={() => info && onPage(info.page + 1)}>
        {t('/wZjUW', '下一页')}
      </Button>
    </div>
  );
}
