import { act, useState } from 'react';
import { Modal } from 'antd';
import { afterEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from '../test/dom';
import { returnFocusFromDialogs } from './focusReturn';

let mounted: Mounted | undefined;
let stop: (() => void) | undefined;
afterEach(async () => {
  await mounted?.unmount();
  stop?.();
  mounted = undefined;
});

// A screen that shows its dialog only while it is open (as the screens do),
// and a second dialog opened from inside the first.
function Screen() {
  const [open, setOpen] = useState(0);
  return (
    <>
      <button className="opener" onClick={() => setOpen(1)}>
        open
      </button>
      {open > 0 && (
        <Modal open transitionName="" maskTransitionName="" onCancel={() => setOpen(0)} footer={null}>
          <button className="inner" onClick={() => setOpen(2)}>
            more
          </button>
          <button className="close" onClick={() => setOpen(0)}>
            close
          </button>
        </Modal>
      )}
      {open > 1 && (
        <Modal open transitionName="" maskTransitionName="" footer={null}>
          <button className="close-second" onClick={() => setOpen(1)}>
            back
          </button>
        </Modal>
      )}
    </>
  );
}

const el = (sel: string) => document.querySelector<HTMLButtonElement>(sel)!;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

describe('a dialog taken out of the page when it closes', () => {
  it('gives the focus back to what opened it, also from a dialog opened inside it', async () => {
    stop = returnFocusFromDialogs();
    mounted = await mount(<Screen />);
    el('.opener').focus();
    await act(async () => el('.opener').click());
    await settle();
    el('.inner').focus();
    await act(async () => el('.inner').click());
    await settle();
    el('.close-second').focus();
    await act(async () => el('.close-second').click());
    await settle();
    expect(document.activeElement).toBe(el('.inner'));
    el('.close').focus();
    await act(async () => el('.close').click());
    await settle();
    expect(document.activeElement).toBe(el('.opener'));
  });

  it('leaves the focus alone where the user already put it', async () => {
    stop = returnFocusFromDialogs();
    mounted = await mount(
      <>
        <input className="elsewhere" />
        <Screen />
      </>,
    );
    el('.opener').focus();
    await act(async () => el('.opener').click());
    await settle();
    el('.close').focus();
    await act(async () => {
      el('.close').click();
      document.querySelector<HTMLInputElement>('.elsewhere')!.focus();
    });
    await settle();
    expect(document.activeElement).toBe(document.querySelector('.elsewhere'));
  });
});
