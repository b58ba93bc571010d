// The update banner around the whole UI: a pulsing tag when a newer release
// exists, the download with its progress layer, and the restart question.
import { useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Button, Progress } from 'antd';

import { isDesktop, on } from '../runtime';
import { t } from '../locales';
import { askConfirm } from '../request/notify';
import { toast } from '../ui/feedback';
import { getAppData } from '../startup/appData';
import { percentOf, PULL_ERRORS, pullApp, pullErrorText, updateApp } from './data';
import './update.css';

export default function UpdateHelp({ children }: { children?: ReactNode }) {
  const app = getAppData().app;
  const [pct, setPct] = useState(0);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!isDesktop()) return;
    return on('oss:pull', (progress: unknown) => setPct(percentOf(progress)));
  }, []);

  const upgrade = async () => {
    if (!app?.new_name) return;
    setBusy(true);
    try {
      const pulled = await pullApp(app.new_name);
      if (pulled.err) {
        toast.error(pullErrorText(pulled.err));
        return;
      }
      if (!(await askConfirm(t('WqdSYq', '重启以完成更新！')))) return;
      // An installed program's package is checked again where it is
      // installed; that refusal is the user's to know. Other failures of
      // the installation stay in the log.
      const done = await updateApp();
      if (done.err && Object.hasOwn(PULL_ERRORS, done.err)) toast.error(pullErrorText(done.err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className={pct !== 0 ? 'cx-update-blur' : undefined}>{children}</div>
      {app?.new_name
        ? createPortal(
            <Button className="cx-update-tag" data-cx-kept-colour type="text" size="small" loading={busy} onClick={() => void upgrade()}>
              {t('9JM9GV', '发现新版本，点击升级！')}
            </Button>,
            document.body,
          )
        : null}
      {pct !== 0
        ? createPortal(
            <div className="cx-update-layer" role="progressbar" aria-valuenow={pct} aria-label={t('uP9dlp', '下载进度')}>
              <Progress
                aria-label={t('uP9dlp', '下载进度')}
                type="circle"
                percent={pct}
                size={320}
                strokeColor={{ '0%': '#3b8cf0', '100%': '#1a64b6' }}
              />
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
