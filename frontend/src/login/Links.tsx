// "Regist", "Manual" and "Reset" under the sign-in card.
import { t } from '../locales';
import { openManual } from '../frame/Frame';

export default function Links({ onRegist, onReset, height }: { onRegist: () => void; onReset: () => void; height: number }) {
  return (
    <div className="cx-login-links" style={{ height, lineHeight: `${height}px` }}>
      <a onClick={onRegist} className="cx-link-regist">
        {t('LkbSAV', '用户注册')}
      </a>
      <i className="cx-login-sep" />
      <a onClick={() => void openManual()}>{t('7KjThb', '使用手册')}</a>
      <i className="cx-login-sep" />
      <a onClick={onReset} className="cx-link-reset">
        {t('S0RL7L', '忘记密码')}
        <span className="cx-reset-dot">?</span>
      </a>
    </div>
  );
}
