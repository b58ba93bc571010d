// Dotted IPv4 texts as the PLC address input reads and writes them.

const part = (p: string) => /^\d+$/.test(p) && Number(p) <= 255;

// Four parts, each a decimal number from 0 to 255.
export function isIpv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every(part);
}

// The four box texts of a value; an empty value shows 0.0.0.0.
export function boxesOf(value: string | undefined): string[] {
  const parts = (value ? value : '0.0.0.0').split('.');
  return [0, 1, 2, 3].map((i) => parts[i] ?? '');
}

export const joinBoxes = (boxes: string[]) => boxes.join('.');

// What a box keeps of a new text: digits only, at most three, and never a
// number above 255 (the previous text stays then).
export function cleanBox(next: string, prev: string): string {
  const digits = next.replace(/\D/g, '').slice(0, 3);
  if (digits !== '' && Number(digits) > 255) return prev;
  return digits;
}

// A pasted text that fills all four boxes, or null.
export function pastedBoxes(text: string): string[] | null {
  const v = text.trim();
  return isIpv4(v) ? v.split('.') : null;
}

// Keys that move on to the next box (the fourth goes back to the first).
export const isNextKey = (key: string) => key === '.' || key === '。' || key === 'Enter';
export const nextBox = (i: number) => (i + 1) % 4;
