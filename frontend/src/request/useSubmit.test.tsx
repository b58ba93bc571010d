import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from '../test/dom';
import { deferred } from '../test/fakes';
import { useSubmit } from './useSubmit';

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
});

describe('a guarded submit', () => {
  it('ignores calls while one runs, also when it fails, and runs again once it has ended', async () => {
    const runs: Array<ReturnType<typeof deferred<void>>> = [];
    let submit!: () => Promise<void>;
    function Probe() {
      submit = useSubmit(() => {
        const d = deferred<void>();
        runs.push(d);
        return d.promise.then(() => {
          if (runs.length === 1) throw new Error('refused');
        });
      });
      return null;
    }
    mounted = await mount(<Probe />);
    const first = submit();
    void submit();
    void submit();
    expect(runs).toHaveLength(1);
    runs[0].resolve();
    await act(async () => {
      await first.catch(() => undefined);
    });
    void submit();
    expect(runs).toHaveLength(2);
  });
});
