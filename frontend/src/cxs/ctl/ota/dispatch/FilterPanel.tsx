// Groups and tags that narrow the dispatch dialog's DTU list: a "Reset"
// button and two folding sections; ticking a node, or clicking its title,
// reports both filters. Its props are those of the operations page's filter
// panel, so either can stand here.
import { useMemo, useState, type Key } from 'react';
import { Button, Collapse, Tree } from 'antd';
import type { DataNode } from 'antd/es/tree';

import { t } from '../../../../locales';
import { tagGroups, tagText } from './tags';

export interface FilterValue {
  grp: number[];
  lbl: string[];
}

export interface FilterPanelProps {
  groups: Array<{ id: number; name: string }>;
  labels: Record<string, string[]>;
  onChange: (value: FilterValue) => void;
  groupHeight?: number;
  // Accepted for the operations page's panel; this one never folds.
  foldable?: boolean;
  className?: string;
}

const G = 'g:';
const L = 'l:';

export default function FilterPanel({ groups, labels, onChange, groupHeight = 270, className }: FilterPanelProps) {
  const [grpKeys, setGrpKeys] = useState<string[]>([]);
  const [lblKeys, setLblKeys] = useState<string[]>([]);

  const groupNodes = useMemo<DataNode[]>(() => groups.map((g) => ({ key: `${G}${g.id}`, title: g.name })), [groups]);
  const tagNodes = useMemo<DataNode[]>(
    () =>
      tagGroups(labels).map((tg) => ({
        key: `${L}?${tg.name}`,
        title: tg.name,
        checkable: false,
        selectable: false,
        children: tg.values.map((v) => ({ key: `${L}${tagText(tg.name, v)}`, title: v })),
      })),
    [labels],
  );

  const report = (g: string[], l: string[]) =>
    onChange({ grp: g.map((k) => Number(k.slice(G.length))), lbl: l.map((k) => k.slice(L.length)) });
  const setGroups = (keys: string[]) => {
    setGrpKeys(keys);
    report(keys, lblKeys);
  };
  const setTags = (keys: string[]) => {
    setLblKeys(keys);
    report(grpKeys, keys);
  };
  const toggle = (list: string[], key: string) => (list.includes(key) ? list.filter((k) => k !== key) : [...list, key]);
  const checkedOf = (c: Key[] | { checked: Key[] }) => (Array.isArray(c) ? c : c.checked).map(String);
  const reset = () => {
    setGrpKeys([]);
    setLblKeys([]);
    onChange({ grp: [], lbl: [] });
  };

  return (
    <div className={['cx-ota-filter', className ?? ''].join(' ').trim()}>
      <Button block className="cx-ota-filter-reset" onClick={reset}>
        {t('pkO2+Q', '重置')}
      </Button>
      <Collapse
        ghost
        size="small"
        defaultActiveKey={['grp', 'lbl']}
        items={[
          {
            key: 'grp',
            label: t('PKsA5X', '分组'),
            children: (
              <Tree
                className="cx-ota-filter-groups"
                checkable
                checkStrictly
                blockNode
                height={groupHeight}
                treeData={groupNodes}
                checkedKeys={grpKeys}
                selectedKeys={[]}
                onCheck={(c) => setGroups(checkedOf(c))}
                onSelect={(_, e) => setGroups(toggle(grpKeys, String(e.node.key)))}
              />
            ),
          },
          {
            key: 'lbl',
            label: t('WS85+S', '标签'),
            children: (
              <Tree
                className="cx-ota-filter-tags"
                checkable
                checkStrictly
                blockNode
                defaultExpandAll
                treeData={tagNodes}
                checkedKeys={lblKeys}
                selectedKeys={[]}
                onCheck={(c) => setTags(checkedOf(c))}
                onSelect={(_, e) => {
                  if (e.node.checkable !== false) setTags(toggle(lblKeys, String(e.node.key)));
                }}
              />
            ),
          },
        ]}
      />
    </div>
  );
}
