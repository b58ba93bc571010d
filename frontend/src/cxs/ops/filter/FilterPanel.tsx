// The filter panel beside a DTU list: a "Reset" button and two folding
// sections, the groups tree and the tags tree. Ticking a node (or clicking
// its title) reports the ticked groups and tags; "Reset" unticks both.
// Used by the DTU operations page and the OTA dispatch dialog.
import { useMemo, useState, type Key } from 'react';
import { Button, Collapse, Tree } from 'antd';
import type { DataNode } from 'antd/es/tree';
import { LeftOutlined, RightOutlined } from '@ant-design/icons';

import { t } from '../../../locales';
import type { OpsGroup } from '../groups';
import { tagGroups, tagText } from './tags';
import './filter.css';

export interface FilterValue {
  // ticked group ids
  grp: number[];
  // ticked tags as "name:value"
  lbl: string[];
}

export interface FilterPanelProps {
  // the groups to offer, in order
  groups: OpsGroup[];
  // tag texts by DTU key, as the label endpoints answer
  labels: Record<string, string[]>;
  // called with both filters after every tick, untick and reset
  onChange: (value: FilterValue) => void;
  // height of the groups tree in px (270 by default)
  groupHeight?: number;
  // offer the arrow at the right edge that folds the panel away
  foldable?: boolean;
  className?: string;
}

const G = 'g:';
const L = 'l:';

export default function FilterPanel({ groups, labels, onChange, groupHeight = 270, foldable = true, className }: FilterPanelProps) {
  const [grpKeys, setGrpKeys] = useState<string[]>([]);
  const [lblKeys, setLblKeys] = useState<string[]>([]);
  const [folded, setFolded] = useState(false);

  const groupNodes = useMemo<DataNode[]>(() => groups.map((g) => ({ key: `${G}${g.id}`, title: g.name })), [groups]);
  const tagNodes = useMemo<DataNode[]>(
    () =>
      tagGroups(labels).map((tg) => ({
        key: `${L}name:${tg.name}`,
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
    <div className={['cx-filter', folded ? 'cx-filter-folded' : '', className ?? ''].join(' ').trim()}>
      <div className="cx-filter-body">
        <Button block className="cx-filter-reset" onClick={reset}>
          {t('p6eCht', '重置')}
        </Button>
        <Collapse
          ghost
          size="small"
          defaultActiveKey={['grp', 'lbl']}
          items={[
            {
              key: 'grp',
              label: t('HwIWNc', '分组'),
              children: (
                <Tree
                  className="cx-filter-groups"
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
              label: t('Ommwgu', '标签'),
              children: (
                <Tree
                  className="cx-filter-tags"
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
      {foldable && (
        <button
          type="button"
          className="cx-filter-fold"
          aria-label={folded ? t('fL8unf', '展开筛选') : t('fL8fld', '收起筛选')}
          onClick={() => setFolded((f) => !f)}
        >
          {folded ? <RightOutlined /> : <LeftOutlined />}
        </button>
      )}
    </div>
  );
}
