// An IPv4 address in four boxes separated by dots. Its value is the four
// box texts joined by "."; "." or Enter moves to the next box, and a whole
// address pasted into the first box fills all four. Entering a box by
// click or Tab selects its text: a caret left beside the "0" of an empty
// address would turn a typed 192 into 019 or 109, both valid addresses.
import { useRef, type ClipboardEvent, type KeyboardEvent } from 'react';
import { Input, type InputRef } from 'antd';

import { t } from '../../../locales';
import { boxesOf, cleanBox, isNextKey, joinBoxes, nextBox, pastedBoxes } from './ipv4';

export interface IpInputProps {
  value?: string;
  onChange?: (value: string) => void;
  disabled?: boolean;
}

export default function IpInput({ value, onChange, disabled }: IpInputProps) {
  const boxes = boxesOf(value);
  const refs = useRef<Array<InputRef | null>>([]);

  const focus = (i: number) => {
    const el = refs.current[i];
    el?.focus();
    el?.select();
  };
  const set = (i: number, text: string) => {
    const next = [...boxes];
    next[i] = cleanBox(text, boxes[i]);
    onChange?.(joinBoxes(next));
  };
  const onKey = (i: number) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (isNextKey(e.key)) {
      e.preventDefault();
      focus(nextBox(i));
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const all = pastedBoxes(e.clipboardData.getData('text'));
    if (!all) return;
    e.preventDefault();
    onChange?.(joinBoxes(all));
  };

  return (
    <div className="cx-ip-input">
      {boxes.map((b, i) => (
        <span key={i} className="cx-ip-box">
          <Input
            ref={(el) => {
              refs.current[i] = el;
            }}
            value={b}
            disabled={disabled}
            maxLength={3}
            inputMode="numeric"
            className={`cx-ip-part-${i + 1}`}
            aria-label={t('iP3prt', '地址第 {n} 段', { n: i + 1 })}
            onChange={(e) => {
              // An input method may deliver the full-width stop as text.
              if (/[.。]/.test(e.target.value)) {
                focus(nextBox(i));
                return;
              }
              set(i, e.target.value);
            }}
            onFocus={(e) => e.target.select()}
            // The click's own caret would undo the selection made on focus.
            onMouseUp={(e) => e.preventDefault()}
            onKeyDown={onKey(i)}
            onPaste={i === 0 ? onPaste : undefined}
          />
          {i < 3 && <span className="cx-ip-dot">.</span>}
        </span>
      ))}
    </div>
  );
}
