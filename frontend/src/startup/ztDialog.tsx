// The blocking dialog of a missing or stopped ZeroTier client: nothing but
// its button (which reloads the window) closes it.
import { Shell } from '../runtime';
import { t } from '../locales';
import { feedback } from '../ui/feedback';
import { appBridge } from '../runtime';
import { ZT_DOWNLOAD_URL, ZT_TOKEN_COMMAND } from './settings';

export type ZtErrorKind = 'missing' | 'token' | 'stopped' | 'other';

export function ztErrorKind(err: string): ZtErrorKind {
  if (err === 'NG_NO_ZNC') return 'missing';
  // Installed, but its token is the administrator's and this user has no
  // copy of it yet.
  if (err === 'NG_ZNC_TOKEN') return 'token';
  if (err === 'zt_off' || err.includes('target machine actively refused it') || err.includes('127.0.0.1:9993: connect: connection refused'))
    return 'stopped';
  return 'other';
}

export function ZtErrorContent({ err }: { err: string }) {
  switch (ztErrorKind(err)) {
    case 'missing':
      return (
        <div className="cx-zt-error">
          <p>{t('y6XpBe', '未找到 ZeroTier 客户端！')}</p>
          <p>
            <a
              className="cx-zt-download"
              onClick={(e) => {
                e.preventDefault();
                appBridge.browserOpenURL(ZT_DOWNLOAD_URL);
              }}
            >
              {t('oEYW7P', '点击此处前往 www.zerotier.com 下载 ZeroTier 客户端')}
            </a>
          </p>
          <p>{t('1BoQGb', '安装完成后需要重新启动本软件')}</p>
        </div>
      );
    case 'token':
      return (
        <div className="cx-zt-error">
          <p>{t('Zt7kQm', 'ZeroTier 已安装，但当前用户无权读取它的访问令牌。')}</p>
          <p>{t('pX3vTa', '请在终端中运行一次下面的命令，然后重新启动本软件：')}</p>
          <pre className="cx-zt-command">{ZT_TOKEN_COMMAND}</pre>
        </div>
      );
    case 'stopped':
      return <p className="cx-zt-error">{t('Jgo3Fy', 'ZeroTier 客户端未启动！请手动启动后重试！')}</p>;
    default:
      return (
        <p className="cx-zt-error">
          {t('1ky4Ji', '网络初始化失败')}:{err}
        </p>
      );
  }
}

let shown = false;

// Once per load of the UI: only its button (a reload) ends it.
export function showZtDialog(err: string) {
  if (shown) return;
  shown = true;
  feedback().modal.error({
    title: '错误',
    centered: true,
    keyboard: false,
    maskClosable: false,
    closable: false,
    content: <ZtErrorContent err={err} />,
    okText: t('r0/TUu', '确定'),
    onOk: () => Shell.WindowReload(),
  });
}
