// One route's screen: the document title on entering, and the role gate.
import { useEffect, type ReactNode } from 'react';

import { useAuth } from './contexts';

export type Role = 'admin' | 'user';

export interface ScreenProps {
  title?: string;
  roles?: Role[];
  children: ReactNode;
}

export default function Screen({ title, roles, children }: ScreenProps) {
  const auth = useAuth();
  useEffect(() => {
    if (title) document.title = title;
  }, [title]);
  if (roles && roles.length > 0 && !roles.some((r) => auth[r])) return <div className="cx-no-auth">No Auth</div>;
  return <>{children}</>;
}
