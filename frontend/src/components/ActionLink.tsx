// A link that does something on the page rather than go somewhere: drawn as
// a link, reached with Tab and pressed with Enter or Space like a button.
import type { AnchorHTMLAttributes } from 'react';

import { pressable } from '../ui/pressable';

type Props = Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'onClick'> & { onClick: () => void };

export default function ActionLink({ onClick, children, ...rest }: Props) {
  return (
    <a {...rest} {...pressable(onClick)} onClick={onClick}>
      {children}
    </a>
  );
}
