// How the monitor writes a variable's value, type and access mode.
import { tm } from '../../../locales';
import { HXP_TYPE, RW_MODE } from '../api';

// A value as the table writes it.
export function valueText(v: unknown): string {
  if (v === undefined || v === null) return '';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

export const typeText = (type: number) => {
  const d = HXP_TYPE[type];
  return d ? tm(d) : '';
};
export const rwText = (mode: number) => {
  const d = RW_MODE[mode];
  return d ? tm(d) : '';
};
