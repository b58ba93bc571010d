import { useEffect, useRef } from 'react';
import { act } from 'react';
import { Modal } from 'antd';
import { afterEach, describe, expect, it } from 'vitest';

import { installBackEnd } from '../test/fakes';
import { mount, settle, typeInto } from '../test/dom';
import Stage, { useCanvasShape } from './Stage';

let mounts = 0;
let instances = new Set<object>();

// A page with an open dialog and a text field, counting its mounts.
function Page() {
  const self = useRef({});
  useEffect(() => {
    mounts += 1;
    instances.add(self.current);
  }, []);
  return (
    <Modal open title="Dialog" getContainer={false}>
      <input className="typed" />
    </Modal>
  );
}

function Screen() {
  const { resizing } = useCanvasShape();
  return (
    <Stage resizing={resizing}>
      <Page />
    </Stage>
  );
}

afterEach(() => {
  mounts = 0;
  instances = new Set();
});

describe('resizing the window', () => {
  it('covers the page while the size settles and keeps the same page, its dialog and what was typed', async () => {
    installBackEnd();
    const m = await mount(<Screen />);
    await settle();
    const input = m.container.querySelector<HTMLInputElement>('input.typed')!;
    await typeInto(input, 'half-typed');

    await act(async () => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(m.container.querySelector('.cx-resizing-cover')).not.toBeNull();
    expect(m.container.querySelector('input.typed')).toBe(input);

    await settle(600);
    expect(m.container.querySelector('.cx-resizing-cover')).toBeNull();
    expect(mounts).toBe(1);
    expect(instances.size).toBe(1);
    expect(m.container.querySelector('.ant-modal-title')?.textContent).toBe('Dialog');
    expect(m.container.querySelector<HTMLInputElement>('input.typed')?.value).toBe('half-typed');
    await m.unmount();
  }, 60_000);
});
