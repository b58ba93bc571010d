// The sign-in card: logo, product name and subtitle above the page's block.
import type { ReactNode } from 'react';

import { t } from '../locales';
import Logo from '../components/Logo';

export default function Card({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="cx-login-card">
      <div className="cx-login-head">
        <Logo width={56} />
        <span className="cx-login-product">{name}</span>
      </div>
      <div className="cx-login-sub">{t('KJ9avf', '轻松连接与控制设备')}</div>
      {children}
    </div>
  );
}
