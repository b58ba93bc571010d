// The left half of the sign-in page.
import { t } from '../locales';

export default function Slogan({ size }: { size: number }) {
  const words = [
    t('CHBgPr', '布局重构'),
    t('Eg7lF6', '功能新增'),
    t('HZLnCI', '视觉升级'),
    t('eCibmc', '运行更快'),
    t('Ag7YIJ', '高效编辑'),
  ];
  return (
    <div className="cx-login-slogan">
      <div className="cx-login-slogan-inner">
        <h1 style={{ fontSize: size }}>{t('t2UCmX', '工业互联网远程运维软件')}</h1>
        <div className="cx-login-words">
          {words.map((w) => (
            <span key={w}>{w}</span>
          ))}
        </div>
      </div>
    </div>
  );
}
