// Choosing the watched variables: the HMI's variables in two lists, within
// the HMI's limit of watched elements, and the refresh period.
import { useMemo, useState, type Key } from 'react';
import { Button, Input, InputNumber, Modal, Table } from 'antd';
import type { ColumnsType, TableRowSelection } from 'antd/es/table/interface';
import { LeftOutlined, ReloadOutlined, RightOutlined } from '@ant-design/icons';

import { t } from '../../../locales';
import { leftRowDisabled, leftSelectAllHidden, limits } from './limit';
import { chosenTable, frequencyOf, type HxpVar, type WatchedVar, type WatchEntry } from './store';
import { rwText, typeText } from './texts';

export interface VarEditorProps {
  fetched: HxpVar[];
  limit: number;
  locales: Record<string, string>;
  stored: WatchEntry;
  onUpdateList: () => void;
  onOk: (table: WatchedVar[], frequency: number) => void;
  onCancel: () => void;
}

function Side({
  data,
  selected,
  setSelected,
  columns,
  disabled,
  hideSelectAll,
  className,
}: {
  data: HxpVar[];
  selected: string[];
  setSelected: (keys: string[]) => void;
  columns: ColumnsType<HxpVar>;
  disabled: (v: HxpVar, selected: boolean) => boolean;
  hideSelectAll: (shown: HxpVar[]) => boolean;
  className: string;
}) {
  const [search, setSearch] = useState('');
  const shown = data.filter((v) => v.name.includes(search));
  const selection: TableRowSelection<HxpVar> = {
    selectedRowKeys: selected,
    onChange: (keys: Key[]) => setSelected(keys.map(String)),
    getCheckboxProps: (v) => ({ disabled: disabled(v, selected.includes(v.name)), 'aria-label': v.name }),
    hideSelectAll: hideSelectAll(shown),
    selections: [Table.SELECTION_ALL, Table.SELECTION_INVERT, Table.SELECTION_NONE],
  };
  return (
    <div className={`cx-chooser-side ${className}`}>
      <Input.Search
        allowClear
        size="small"
        placeholder={t('zdUSSJ', '搜索变量名')}
        onChange={(e) => setSearch(e.target.value)}
        onSearch={setSearch}
      />
      <Table<HxpVar>
        size="small"
        bordered
        virtual
        scroll={{ y: 300 }}
        pagination={false}
        rowKey="name"
        columns={columns}
        dataSource={shown}
        rowSelection={selection}
        onRow={(v) => ({
          onClick: () => {
            const on = selected.includes(v.name);
            if (disabled(v, on)) return;
            setSelected(on ? selected.filter((n) => n !== v.name) : [...selected, v.name]);
          },
        })}
      />
    </div>
  );
}

export default function VarEditor({ fetched, limit, locales, stored, onUpdateList, onOk, onCancel }: VarEditorProps) {
  const names = useMemo(() => new Set(fetched.map((v) => v.name)), [fetched]);
  const [chosen, setChosen] = useState<string[]>(() => stored.hxpTable.map((v) => v.name).filter((n) => names.has(n)));
  const [leftSel, setLeftSel] = useState<string[]>([]);
  const [rightSel, setRightSel] = useState<string[]>([]);
  const [freq, setFreq] = useState<number | null>(stored.refreshFrequency > 0 ? stored.refreshFrequency : 1);

  const byName = useMemo(() => new Map(fetched.map((v) => [v.name, v])), [fetched]);
  const right = chosen.flatMap((n) => (byName.has(n) ? [byName.get(n)!] : []));
  const left = fetched.filter((v) => !chosen.includes(v.name));
  const pending = left.filter((v) => leftSel.includes(v.name));
  const { chosen: chosenLoad, remaining } = limits(limit, right, pending);

  const columns: ColumnsType<HxpVar> = [
    { title: t('D0WZQ+', '变量名'), dataIndex: 'name', ellipsis: true, render: (n: string) => locales[n] ?? n },
    { title: t('KZ+vdf', '数据类型'), dataIndex: 'type', width: 100, render: typeText },
    { title: t('XSecxY', '参数个数'), dataIndex: 'arrLen', width: 84 },
    { title: t('I7h5KB', '读写权限'), dataIndex: 'rwMode', width: 104, render: rwText },
  ];

  const toRight = () => {
    setChosen([...chosen, ...left.filter((v) => leftSel.includes(v.name)).map((v) => v.name)]);
    setLeftSel([]);
  };
  const toLeft = () => {
    setChosen(chosen.filter((n) => !rightSel.includes(n)));
    setRightSel([]);
  };

  return (
    <Modal
      open
      width={1200}
      title={t('DUQO+N', '参数编辑')}
      className="cx-var-editor"
      maskClosable={false}
      okText={t('r0/TUu', '确定')}
      cancelText={t('2QzYmY', '取消')}
      onOk={() => onOk(chosenTable(chosen, fetched), frequencyOf(freq))}
      onCancel={onCancel}
    >
      <div className="cx-var-editor-bar">
        <Button icon={<ReloadOutlined />} onClick={onUpdateList} className="cx-var-update">
          {t('V8P2lA', '更新参数列表')}
        </Button>
        <span>{t('LrVIyj', '刷新频率')}</span>
        <InputNumber
          aria-label={t('LrVIyj', '刷新频率')}
          min={1}
          precision={0}
          value={freq}
          onChange={setFreq}
          className="cx-var-editor-freq"
          style={{ width: 80 }}
        />
        <span>{t('WGemfV', '秒')}</span>
      </div>
      <div className="cx-chooser">
        <Side
          className="cx-chooser-left"
          data={left}
          selected={leftSel}
          setSelected={setLeftSel}
          columns={columns}
          disabled={(v, on) => leftRowDisabled(v, on, remaining)}
          hideSelectAll={(shown) => leftSelectAllHidden(shown, limit, chosenLoad)}
        />
        <div className="cx-chooser-moves">
          <Button
            size="small"
            type="primary"
            className="cx-var-add"
            icon={<RightOutlined />}
            disabled={leftSel.length === 0}
            onClick={toRight}
            aria-label={t('vR6add', '加入监控')}
          />
          <Button
            size="small"
            type="primary"
            className="cx-var-remove"
            icon={<LeftOutlined />}
            disabled={rightSel.length === 0}
            onClick={toLeft}
            aria-label={t('vR6rmv', '移出监控')}
          />
        </div>
        <Side
          className="cx-chooser-right"
          data={right}
          selected={rightSel}
          setSelected={setRightSel}
          columns={columns}
          disabled={() => false}
          hideSelectAll={() => false}
        />
      </div>
      <div className="cx-chooser-counts">
        <span>
          {t('wNZncz', '剩余')}: <b className="cx-remain">{remaining}</b>
        </span>
        <span>
          {t('Bajh1U', '已选')}: <b className="cx-selected">{chosenLoad}</b>
        </span>
      </div>
    </Modal>
  );
}
