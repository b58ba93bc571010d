import { act, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { mount, typeInto, type Mounted } from '../../../test/dom';
import IpInput from './IpInput';

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
});

function Host({ seen }: { seen: string[] }) {
  const [v, setV] = useState('');
  return (
    <IpInput
      value={v}
      onChange={(next) => {
        seen.push(next);
        setV(next);
      }}
    />
  );
}

describe('the PLC address input', () => {
  it('selects a box\u2019s text on entering it, so what is typed replaces the 0 of an empty address', async () => {
    const seen: string[] = [];
    mounted = await mount(<Host seen={seen} />);
    const box = mounted.container.querySelector<HTMLInputElement>('.cx-ip-part-1')!;
    expect(box.value).toBe('0');
    await act(async () => box.focus());
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 1]);
    // The mouse button's release must not put a caret into the selection.
    const up = new MouseEvent('mouseup', { bubbles: true, cancelable: true });
    await act(async () => box.dispatchEvent(up));
    expect(up.defaultPrevented).toBe(true);
    await typeInto(box, '192');
    expect(seen.at(-1)).toBe('192.0.0.0');
  });
});
