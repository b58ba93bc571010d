// The colours the screens draw text in, chosen to meet the WCAG 2.1 AA
// contrast minimum (4.5:1) on the light backgrounds they stand on (white,
// #fafafa, #f2f3f5). The component toolkit gets them as its tokens, the
// screens' own styles as CSS variables, so that one change reaches both.
// Colours the screens are given by name (the state colours of a DTU, the
// switch's orange, the Delete red of the lists, ...) are not here: they stay
// as given, each marked in the screen that shows it.
export const PALETTE = {
  primary: '#1a64b6',
  primaryHover: '#1d5aa3',
  link: '#0062D6',
  linkHover: '#004fad',
  red: '#cf1322',
  green: '#237804',
  orange: '#ad4e00',
  secondary: '#646a73',
  description: 'rgba(0, 0, 0, 0.6)',
} as const;

// The screens' own styles read the same colours.
export function applyPalette(root: HTMLElement = document.documentElement): void {
  root.style.setProperty('--cx-text-secondary', PALETTE.secondary);
  root.style.setProperty('--cx-text-red', PALETTE.red);
  root.style.setProperty('--cx-text-green', PALETTE.green);
  root.style.setProperty('--cx-text-orange', PALETTE.orange);
}
