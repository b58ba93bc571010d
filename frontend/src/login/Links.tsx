// "Regist", "Manual" and "Reset" under the sign-in card.
import { t } from '../locales';
import { openManual } from '../frame/Frame';
import ActionLink from '../components/ActionLink';

export default function Links({ onRegist, onReset, height }: { onRegist: () => void; onReset: () => void; height: number }) {
  return (
    <div className="cx-login-links" style={{ height, lineHeight: `${height}px` }}>
      <ActionLink onClick={onRegist} className="cx-link-regist">
        {t('LkbSAV', '用户注册')}
      </ActionLink>
      <i className="cx-login-sep" />
      <ActionLink onClick={() => void openManual()}>{t('7KjThb', '使用手册')}</ActionLink>
      <i className="cx-login-sep" />
      <ActionLink onClick={onReset} className="cx-link-reset">
        {t('S0RL7L', '忘记密码')}
        <span className="cx-reset-dot">?</span>
      </ActionLink>
    </div>
  );
}
