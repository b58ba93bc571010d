// The global edition's registration and password reset dialogs: e-mail
// address, password twice and the verification code with its "Send"
// countdown.
import { useState } from 'react';
import { Button, Form, Input } from 'antd';

import { t, tm } from '../locales';
import { useSubmit } from '../request/useSubmit';
import type { Envelope, Failure } from '../request/request';
import type { CodeTexts } from '../request/notify';
import { toast } from '../ui/feedback';
import { OPERATION_FAILED } from './data';
import { useCountdown } from './useCountdown';
import Dialog from '../components/Dialog';

export interface CodeDialogProps {
  kind: 'regist' | 'reset';
  open: boolean;
  onClose: () => void;
  sendCode: (email: string) => Promise<Envelope | Failure | undefined>;
  submit: (v: Record<string, string>) => Promise<Envelope | Failure | undefined>;
  codes: CodeTexts;
}

export function codeText(result: unknown, codes: CodeTexts): string {
  const d = typeof result === 'string' ? codes[result] : undefined;
  return d ? tm(d) : tm(OPERATION_FAILED);
}

export default function CodeDialog({ kind, open, onClose, sendCode, submit, codes }: CodeDialogProps) {
  const [form] = Form.useForm();
  const [left, setLeft] = useCountdown();
  const [busy, setBusy] = useState(false);
  const regist = kind === 'regist';
  const ph = t('pVArz6', '请输入');

  const send = async () => {
    if (form.getFieldError('ident').length > 0) return;
    setLeft(60);
    const r = await sendCode(String(form.getFieldValue('ident') ?? ''));
    if (r?.ok === true) toast.success(t('2PbPqA', '验证码已发送！请查收邮件'));
    else {
      setLeft(0);
      toast.error(codeText(r?.result, codes));
    }
  };

  const confirm = async () => {
    let v: Record<string, string>;
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    setBusy(true);
    const r = await submit(v);
    setBusy(false);
    if (r?.ok === true) {
      toast.success(t('NIpDGB', '操作成功'));
      form.resetFields();
      onClose();
    } else toast.error(codeText(r?.result, codes));
  };

  const passwordRules = [
    { required: true, message: t('D+8hh0', '请输入密码') },
    { min: 6, message: t('UMU2Yy', '密码最少 6 位') },
    { max: 20 },
  ];

  const guarded = useSubmit(confirm);

  return (
    <Dialog
      open={open}
      width={488}
      title={regist ? t('1skeGO', '账号注册') : t('XYT2e1', '修改密码')}
      okText={regist ? t('sGeWvh', '注册') : t('0Gxm2z', '确认')}
      confirmLoading={busy}
      onOk={() => void guarded()}
      onCancel={onClose}
      destroyOnHidden
      className="cx-code-dialog"
    >
      <Form form={form} layout="vertical" validateTrigger="onBlur" className="cx-code-form" requiredMark>
        {regist && (
          <>
            <Form.Item name="name" label={t('OzCQO3', '用户名称')} rules={[{ required: true }, { max: 50 }]}>
              <Input placeholder={ph} maxLength={50} />
            </Form.Item>
            <Form.Item name="corp" label={t('f4jCAz', '公司组织')} rules={[{ required: true }]}>
              <Input placeholder={ph} />
            </Form.Item>
          </>
        )}
        <Form.Item
          name="ident"
          label="Email"
          rules={[
            { required: true, message: t('hvQ1Si', '请输入邮箱') },
            { type: 'email', message: t('kAEnyF', '邮箱格式不正确') },
            { max: 200 },
          ]}
        >
          <Input placeholder={ph} maxLength={200} />
        </Form.Item>
        <Form.Item name="token" label={regist ? t('RIaI4D', '密码') : t('oNh6On', '新密码')} rules={passwordRules}>
          <Input.Password placeholder={ph} maxLength={20} />
        </Form.Item>
        <Form.Item
          name="token_confirm"
          label={t('gt7B+y', '再次输入')}
          dependencies={['token']}
          rules={[
            { required: true, message: t('D+8hh0', '请输入密码') },
            ({ getFieldValue }) => ({
              validator: (_, value) =>
                !value || value === getFieldValue('token')
                  ? Promise.resolve()
                  : Promise.reject(new Error(t('mkBIp9', '两次输入的密码不一致'))),
            }),
          ]}
        >
          <Input.Password placeholder={ph} maxLength={20} />
        </Form.Item>
        <Form.Item label={t('6tZt9E', '验证码')} required>
          <div className="cx-code-row">
            <Form.Item name="gcode" noStyle rules={[{ required: true, message: t('du7aaJ', '请输入验证码') }, { max: 5 }]}>
              <Input placeholder={ph} maxLength={5} />
            </Form.Item>
            <Button type="link" disabled={left > 0} onClick={() => void send()} className="cx-code-send">
              {left > 0 ? `${left}s` : t('YErFqU', '发送')}
            </Button>
          </div>
        </Form.Item>
      </Form>
    </Dialog>
  );
}
