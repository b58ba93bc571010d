// The password sign-in form of both editions: the account (e-mail address
// or phone number), the password, the remember box and "Login"; then the
// network preparation and a reload of the UI.
import { useEffect, useState } from 'react';
import { Button, Checkbox, Form, Input, Spin } from 'antd';

import { isGlobalEdition } from '../runtime';
import { t } from '../locales';
import { feedback, toast } from '../ui/feedback';
import { nav } from '../ui/location';
import CustomIcon from '../components/CustomIcon';
import { getAppData } from '../startup/appData';
import { PHONE, prepareNetwork, readRemembered, rememberAccount, signIn } from './data';

interface Values {
  ident: string;
  token: string;
  storePwd?: boolean;
}

const noSpace = (e: React.KeyboardEvent) => {
  if (e.key === ' ') e.preventDefault();
};

// A successful sign-in: prepare the network, then start over signed in.
export async function finishSignIn(setPreparing: (on: boolean) => void): Promise<boolean> {
  setPreparing(true);
  const ack = await prepareNetwork();
  setPreparing(false);
  if (ack.err) {
    console.warn('make zn root err.', ack);
    feedback().notification.info({ message: t('dl5Syr', '提示'), description: t('4rcSlS', 'ZeroTier 配置初始化失败') });
    return false;
  }
  toast.success(t('V/zGl1', '登录成功'));
  setTimeout(() => nav.reloadToStart(), 400);
  return true;
}

export default function PwdForm() {
  const global = isGlobalEdition();
  const vid = getAppData().vid ?? '';
  const [form] = Form.useForm<Values>();
  const [busy, setBusy] = useState(false);
  const [preparing, setPreparing] = useState(false);

  useEffect(() => {
    let live = true;
    void readRemembered().then((r) => {
      if (live && r) form.setFieldsValue({ ident: r.ident, token: r.token, storePwd: true });
    });
    return () => {
      live = false;
    };
  }, [form]);

  const submit = async (v: Values) => {
    setBusy(true);
    const body = {
      ida: 'dwa' as const,
      idp: 'phone' as const,
      vid,
      ident: v.ident,
      token: v.token,
      ...(v.storePwd === undefined ? {} : { storePwd: v.storePwd }),
    };
    const r = await signIn(body);
    setBusy(false);
    if (r?.ok !== true) {
      if (r?.result) toast.error(r.result === '401' ? t('pkV1E2', '账号不存在或密码错误！') : String(r.result));
      return;
    }
    await rememberAccount(v.storePwd ? { ident: v.ident.trim(), token: v.token } : null);
    await finishSignIn(setPreparing);
  };

  const identRules = global
    ? [{ required: true, message: t('hvQ1Si', '请输入邮箱') }, { type: 'email' as const }]
    : [
        { required: true, message: t('FgcWjd', '请输入手机号或账号') },
        { pattern: PHONE, message: t('cFHgTq', '请输入正确的手机号') },
      ];

  return (
    <Spin spinning={preparing} tip={t('rdb4ZR', '配置初始化中...')}>
      <Form
        form={form}
        className="cx-pwd-form"
        disabled={!vid}
        validateTrigger="onBlur"
        onFinish={(v) => void submit(v)}
        autoComplete="off"
      >
        <Form.Item
          name="ident"
          rules={identRules}
          validateTrigger="onBlur"
          messageVariables={{ label: global ? t('/sutbt', '邮箱') : t('ISBD5v', '手机号或账号') }}
        >
          <Input
            size="large"
            prefix={<CustomIcon type={global ? 'icon-email' : 'icon-user-name'} />}
            placeholder={global ? t('/sutbt', '邮箱') : t('ISBD5v', '手机号或账号')}
            maxLength={global ? 200 : 60}
            onKeyDown={global ? undefined : noSpace}
          />
        </Form.Item>
        <Form.Item name="token" rules={[{ required: true, message: t('D+8hh0', '请输入密码') }]} validateTrigger="onBlur">
          <Input.Password
            size="large"
            prefix={<CustomIcon type="icon-password" />}
            placeholder={t('RIaI4D', '密码')}
            maxLength={20}
            onKeyDown={noSpace}
          />
        </Form.Item>
        <Form.Item name="storePwd" valuePropName="checked" className="cx-remember">
          <Checkbox>{t('N1uj/C', '记住账号密码')}</Checkbox>
        </Form.Item>
        <Form.Item>
          <Button type="primary" htmlType="submit" block loading={busy} className="cx-login-submit">
            {t('2MYr1m', '登录')}
          </Button>
        </Form.Item>
      </Form>
    </Spin>
  );
}
