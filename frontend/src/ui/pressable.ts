// What a clickable element that is no button needs to be one for keyboard
// and screen reader users: the button role, a place in the Tab order, and
// Enter or Space doing what a click does.
import type { KeyboardEvent } from 'react';

export function pressable(activate: () => void) {
  return {
    role: 'button',
    tabIndex: 0,
    onKeyDown: (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      activate();
    },
  };
}
