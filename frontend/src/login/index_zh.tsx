// The China edition's sign-in page: WeChat QR code or phone number and
// password; registration and reset go to the service's mini program.
import { useEffect, useState } from 'react';

import { t } from '../locales';
import CustomIcon from '../components/CustomIcon';
import mpRegist from '../assets/mp-regist.svg';
import mpReset from '../assets/mp-reset.svg';
import Card from './Card';
import LoginBar from './LoginBar';
import Links from './Links';
import PwdForm from './PwdForm';
import QrWay from './QrWay';
import Slogan from './Slogan';
import { Way } from './type';
import './login.css';

export default function ChinaLogin() {
  const [way, setWay] = useState<Way>(Way.wxa);
  const [layer, setLayer] = useState<string | null>(null);

  // The codes show at once when asked for.
  useEffect(() => {
    for (const src of [mpRegist, mpReset]) new Image().src = src;
  }, []);

  return (
    <div className="cx-login">
      <LoginBar />
      <div className="cx-login-body">
        <Slogan size={36} />
        <div className="cx-login-right">
          <Card name="Corvex2">
            <div className="cx-login-block cx-login-way" style={{ height: 300 }}>
              {way === Way.wxa ? <QrWay /> : <PwdForm />}
            </div>
            <div className="cx-login-other">{t('csZqn0', '其他登录方式')}</div>
            <div className="cx-login-ways">
              <button
                type="button"
                aria-label={t('lG7wxa', '微信扫码登录')}
                className={way === Way.wxa ? 'cx-way cx-way-wechat cx-way-active' : 'cx-way cx-way-wechat'}
                onClick={() => setWay(Way.wxa)}
              >
                <CustomIcon type="icon-wechat" />
              </button>
              <button
                type="button"
                aria-label={t('lG7pwd', '密码登录')}
                className={way === Way.pass ? 'cx-way cx-way-password cx-way-active' : 'cx-way cx-way-password'}
                onClick={() => setWay(Way.pass)}
              >
                <CustomIcon type="icon-unlock" />
              </button>
            </div>
            <div style={{ marginTop: 40 }}>
              <Links height={18} onRegist={() => setLayer(mpRegist)} onReset={() => setLayer(mpReset)} />
            </div>
          </Card>
        </div>
      </div>
      {layer && (
        <div className="cx-mp-layer" onClick={() => setLayer(null)}>
          <img src={layer} width={320} height={320} alt="" />
        </div>
      )}
    </div>
  );
}
