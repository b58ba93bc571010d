// The window's shape and the canvas content. A resize covers the page with
// the "Resizing" notice until the size settles; the page stays mounted under
// the cover, so open dialogs, typed input, loaded lists and running work
// survive the resize.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';

import { Shell, uiLog } from '../runtime';
import { t } from '../locales';
import { KEYS, readKey, writeKey } from '../ui/storage';
import CustomIcon from '../components/CustomIcon';
import { isDevHost, nextSize, parseStoredSize, scaleOf, type Scale, type Size } from './canvas';

interface Shape {
  record: Size;
  maximised: boolean;
}

// Keeps the window at 16:9 and yields the canvas scale; null until the
// first size is known.
export function useCanvasShape(): { scale: Scale | null; resizing: boolean } {
  const prev = useRef<Size | null>(null);
  const [shape, setShape] = useState<Shape | null>(null);
  const [resizing, setResizing] = useState(false);

  const update = useCallback(async () => {
    let size = await Shell.WindowGetSize();
    const isMin = await Shell.WindowIsMinimised();
    if (isMin) size = parseStoredSize(readKey(KEYS.windowSize())) ?? size;
    const isMax = await Shell.WindowIsMaximised();
    uiLog.debug('resize', { size, isMin, isMax, sizeRecord: prev.current });
    const step = nextSize(prev.current, size, isMax);
    if (step.setTo) await Shell.WindowSetSize(step.setTo.w, step.setTo.h);
    prev.current = step.record;
    setShape({ record: step.record, maximised: isMax });
    setResizing(false);
  }, []);

  useEffect(() => {
    void update();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      setResizing(true);
      clearTimeout(timer);
      timer = setTimeout(() => void update(), 500);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      clearTimeout(timer);
    };
  }, [update]);

  const dev = isDevHost();
  const scale = shape ? scaleOf(shape.record, shape.maximised, dev) : null;
  useEffect(() => {
    if (shape && !dev && !shape.maximised) writeKey(KEYS.windowSize(), JSON.stringify([shape.record.w, shape.record.h]));
  }, [shape, dev]);
  return { scale, resizing };
}

export default function Stage({ resizing, children }: { resizing: boolean; children: ReactNode }) {
  return (
    <>
      {children}
      {resizing && (
        <div className="cx-resizing cx-resizing-cover">
          <CustomIcon type="icon--_suofang" style={{ fontSize: 60 }} />
          <div>{t('BOXWAm', '窗口调整中')}</div>
        </div>
      )}
    </>
  );
}
