// Server times in the lists: "YYYY-MM-DD HH:mm:ss", and nothing for a
// missing or unreadable time (never "Invalid Date").
import dayjs from 'dayjs';

export function formatTime(v: unknown): string {
  if (v === undefined || v === null || v === '') return '';
  const d = dayjs(v as string);
  return d.isValid() ? d.format('YYYY-MM-DD HH:mm:ss') : '';
}
