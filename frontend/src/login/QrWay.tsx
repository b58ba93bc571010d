// WeChat sign-in: the QR ticket, polled every 5 seconds until it has been
// confirmed in WeChat.
import { useEffect, useRef, useState } from 'react';
import { Spin } from 'antd';

import { t } from '../locales';
import { dataOf } from '../request/request';
import { getAppData } from '../startup/appData';
import { getSignQr, wxaCodeIn } from './data';
import { finishSignIn } from './PwdForm';
import type { QrRecord } from './type';

export default function QrWay() {
  const vid = getAppData().vid ?? '';
  const [ticket, setTicket] = useState<QrRecord | null>(null);
  const [loading, setLoading] = useState(true);
  const [preparing, setPreparing] = useState(false);
  const done = useRef(false);

  useEffect(() => {
    let live = true;
    void getSignQr().then((r) => {
      if (!live) return;
      setTicket(dataOf(r) ?? null);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const code = ticket?.code ?? '';
  const qr = ticket?.qr ?? '';
  useEffect(() => {
    if (!code || !qr || !vid) return;
    const timer = setInterval(async () => {
      const r = await wxaCodeIn(code, vid);
      if (done.current || r?.ok !== true || !r.result) return;
      done.current = true;
      clearInterval(timer);
      if (!(await finishSignIn(setPreparing))) done.current = false;
    }, 5000);
    return () => clearInterval(timer);
  }, [code, qr, vid]);

  return (
    <Spin spinning={loading || preparing} tip={preparing ? t('rdb4ZR', '配置初始化中...') : undefined}>
      <div className="cx-qr-way">
        <div className="cx-qr-box">{qr ? <img src={qr} width={172} height={172} alt="" className="cx-qr" /> : null}</div>
        <div className="cx-qr-text">{t('Y4pY2L', '请使用微信扫码登录')}</div>
      </div>
    </Spin>
  );
}
