// The fixed 1920 x 1080 design canvas and the window's 16:9 shape.
export interface Size {
  w: number;
  h: number;
}

export const CANVAS: Size = { w: 1920, h: 1080 };

export interface SizeStep {
  record: Size;
  // The size the window must be given to keep its shape.
  setTo?: Size;
}

// One run of the size update: a width change drags the height along, a
// height change the width; changes of a pixel or less are left alone.
export function nextSize(prev: Size | null, read: Size, maximised: boolean): SizeStep {
  if (!prev || maximised) return { record: read };
  if (Math.abs(read.w - prev.w) > 1) {
    const s = { w: read.w, h: Math.trunc(0.5625 * read.w) };
    return { record: s, setTo: s };
  }
  if (Math.abs(read.h - prev.h) > 1) {
    const s = { w: Math.trunc((read.h * CANVAS.w) / CANVAS.h), h: read.h };
    return { record: s, setTo: s };
  }
  return { record: read };
}

export interface Scale {
  x: number;
  y: number;
}

// A maximised window keeps 13 px of its width for the scroll bar.
export function scaleOf(record: Size, maximised: boolean, devHost: boolean): Scale {
  if (devHost) return { x: 1, y: 1 };
  if (maximised) {
    const s = (record.w - 13) / CANVAS.w;
    return { x: s, y: s };
  }
  return { x: record.w / CANVAS.w, y: record.h / CANVAS.h };
}

export function parseStoredSize(text: string | null): Size | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as unknown;
    if (Array.isArray(v) && v.length === 2 && v.every((n) => typeof n === 'number' && n > 0)) return { w: v[0], h: v[1] };
  } catch {
    // not a size
  }
  return null;
}

// While developing in a browser on this host the canvas follows the page.
export const isDevHost = (): boolean => window.location.hostname === 'localhost';
