// One side of a transfer view: title with counts, search, rows with check
// boxes, and the "All" box (with the pager in a paged box).
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Button, Checkbox, Input } from 'antd';
import { UnorderedListOutlined } from '@ant-design/icons';

import { t } from '../../../locales';
import { allBoxOf, pageCount, pageOf, ROW_H, settlePage, tickPage, visibleEntries, windowOf, type BoxEntry } from './transfer';

export interface ListBoxProps<E extends BoxEntry> {
  title: string;
  entries: E[];
  paged?: boolean;
  ticked: Set<string>;
  onTicked: (next: Set<string>) => void;
  rowText: (e: E) => string;
  rowExtra?: (e: E) => ReactNode;
  className?: string;
}

export default function ListBox<E extends BoxEntry>({
  title,
  entries,
  paged = false,
  ticked,
  onTicked,
  rowText,
  rowExtra,
  className,
}: ListBoxProps<E>) {
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(1);
  const [scrollTop, setScrollTop] = useState(0);
  const body = useRef<HTMLDivElement>(null);
  const visible = useMemo(() => visibleEntries(entries, search), [entries, search]);
  const count = pageCount(visible.length);

  // The last page emptied (its rows moved away or searched out): step back.
  useEffect(() => {
    if (paged) setPage((p) => settlePage(p, count));
  }, [paged, count]);

  const rows = paged ? pageOf(visible, page) : visible;
  const win = paged ? { start: 0, end: rows.length } : windowOf(rows.length, scrollTop);
  const keys = rows.map((e) => e.key);
  const all = allBoxOf(keys, ticked);
  const tickedCount = entries.filter((e) => ticked.has(e.key)).length;

  const toggle = (key: string, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(key);
    else next.delete(key);
    onTicked(next);
  };

  return (
    <div className={['cx-lbox', className].filter(Boolean).join(' ')}>
      <div className="cx-lbox-head">
        <span className="cx-lbox-title">
          <UnorderedListOutlined />
          <span>
            {title}（{tickedCount}/{visible.length}）
          </span>
        </span>
        <Input
          className="cx-lbox-search"
          style={{ width: 232 }}
          allowClear
          placeholder={t('v5mGhg', '搜索')}
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setPage(1);
            setScrollTop(0);
            if (body.current) body.current.scrollTop = 0;
          }}
        />
      </div>
      <div className="cx-lbox-body" ref={body} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
        {rows.length === 0 ? (
          <div className="cx-lbox-empty">{t('jsl6YF', '暂无数据')}</div>
        ) : (
          <div style={{ paddingTop: win.start * ROW_H, paddingBottom: (rows.length - win.end) * ROW_H }}>
            {rows.slice(win.start, win.end).map((e) => (
              <div className="cx-lbox-row" key={e.key} data-key={e.key}>
                <Checkbox checked={ticked.has(e.key)} onChange={(ev) => toggle(e.key, ev.target.checked)}>
                  {rowText(e)}
                </Checkbox>
                {rowExtra?.(e)}
              </div>
            ))}
          </div>
        )}
      </div>
      <div className="cx-lbox-foot">
        <Checkbox
          className="cx-lbox-all"
          checked={all.checked}
          indeterminate={all.indeterminate}
          disabled={all.disabled}
          onChange={(ev) => onTicked(tickPage(ticked, keys, ev.target.checked))}
        >
          {t('S9Jhna', '全部')}
        </Checkbox>
        {paged && (
          <span className="cx-lbox-pager">
            <Button size="small" disabled={page <= 1} onClick={() => setPage((p) => Math.max(1, p - 1))}>
              {t('oQQq1i', '上一页')}
            </Button>
            <Button size="small" disabled={page >= count} onClick={() => setPage((p) => Math.min(count, p + 1))}>
              {t('/wZjUW', '下一页')}
            </Button>
          </span>
        )}
      </div>
    </div>
  );
}
