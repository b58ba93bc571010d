// The global edition's sign-in page: the region, the password form,
// registration, the manual and password reset.
import { useState } from 'react';
import { Select } from 'antd';

import { env } from '../runtime';
import { t } from '../locales';
import { toast } from '../ui/feedback';
import { KEYS, readKey } from '../ui/storage';
import CustomIcon from '../components/CustomIcon';
import { regionLabels } from '../startup/appData';
import Card from './Card';
import CodeDialog from './CodeDialog';
import { pwdCaptcha, resetPass, RESET_CODES, setCxsAddr, signCaptcha, SIGN_UP_CODES, signUp } from './data';
import LoginBar from './LoginBar';
import Links from './Links';
import PwdForm from './PwdForm';
import Slogan from './Slogan';
import './login.css';

export default function GlobalLogin() {
  const [region, setRegion] = useState(readKey(KEYS.region) ?? '');
  const [formKey, setFormKey] = useState(0);
  const [dialog, setDialog] = useState<'regist' | 'reset' | null>(null);

  const choose = async (label: string) => {
    const ack = await setCxsAddr(label);
    if (ack.err) {
      toast.error(t('DxsEHg', '未找到服务'));
      return;
    }
    setRegion(label);
    setFormKey((k) => k + 1);
  };

  return (
    <div className="cx-login">
      <LoginBar />
      <div className="cx-login-body">
        <Slogan size={30} />
        <div className="cx-login-right">
          <Card name={env.APP_NAME}>
            <div className="cx-login-block" style={{ height: 380 }}>
              <Select
                size="large"
                className="cx-region"
                aria-label={t('rG4srv', '服务器区域')}
                prefix={<CustomIcon type="icon-server" />}
                value={region}
                options={regionLabels().map((l) => ({ value: l, label: l }))}
                onChange={(v) => void choose(v)}
              />
              <PwdForm key={formKey} />
            </div>
            <Links height={24} onRegist={() => setDialog('regist')} onReset={() => setDialog('reset')} />
          </Card>
        </div>
      </div>
      <CodeDialog
        kind="regist"
        open={dialog === 'regist'}
        onClose={() => setDialog(null)}
        sendCode={signCaptcha}
        submit={(v) => signUp({ name: v.name, corp: v.corp, email: v.ident, gcode: v.gcode, pass: v.token })}
        codes={SIGN_UP_CODES}
      />
      <CodeDialog
        kind="reset"
        open={dialog === 'reset'}
        onClose={() => setDialog(null)}
        sendCode={pwdCaptcha}
        submit={(v) => resetPass({ email: v.ident, gcode: v.gcode, pass: v.token })}
        codes={RESET_CODES}
      />
    </div>
  );
}
