// Two list boxes with the move buttons between them: the upper one takes the
// right side's ticked entries out of the group, the lower one puts the left
// side's ticked entries in.
import { useState, type ReactNode } from 'react';
import { Button } from 'antd';
import { LeftOutlined, RightOutlined } from '@ant-design/icons';

import ListBox from './ListBox';
import { tickedOf, type BoxEntry } from './transfer';

export interface TransferViewProps<E extends BoxEntry> {
  left: { title: string; entries: E[]; paged?: boolean };
  right: { title: string; entries: E[]; rowExtra?: (e: E) => ReactNode };
  rowText: (e: E) => string;
  // Each answers whether the move succeeded; the moved side's ticks are
  // cleared then.
  onMoveIn: (keys: string[]) => Promise<boolean>;
  onMoveOut: (keys: string[]) => Promise<boolean>;
}

export default function TransferView<E extends BoxEntry>({ left, right, rowText, onMoveIn, onMoveOut }: TransferViewProps<E>) {
  const [leftTicks, setLeftTicks] = useState<Set<string>>(new Set());
  const [rightTicks, setRightTicks] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const inKeys = tickedOf(left.entries, leftTicks);
  const outKeys = tickedOf(right.entries, rightTicks);

  const move = async (keys: string[], fn: (k: string[]) => Promise<boolean>, clear: (s: Set<string>) => void) => {
    setBusy(true);
    const ok = await fn(keys);
    setBusy(false);
    if (ok) clear(new Set());
  };

  return (
    <div className="cx-transfer">
      <ListBox
        className="cx-lbox-left"
        title={left.title}
        entries={left.entries}
        paged={left.paged}
        ticked={leftTicks}
        onTicked={setLeftTicks}
        rowText={rowText}
      />
      <div className="cx-transfer-ops">
        <Button
          size="small"
          type="primary"
          className="cx-move-out"
          icon={<LeftOutlined />}
          disabled={outKeys.length === 0 || busy}
          onClick={() => void move(outKeys, onMoveOut, setRightTicks)}
        />
        <Button
          size="small"
          type="primary"
          className="cx-move-in"
          icon={<RightOutlined />}
          disabled={inKeys.length === 0 || busy}
          onClick={() => void move(inKeys, onMoveIn, setLeftTicks)}
        />
      </div>
      <ListBox
        className="cx-lbox-right"
        title={right.title}
        entries={right.entries}
        ticked={rightTicks}
        onTicked={setRightTicks}
        rowText={rowText}
        rowExtra={right.rowExtra}
      />
    </div>
  );
}
