// Changing the password; the user stays signed in.
import { useState } from 'react';
import { Form, Input } from 'antd';

import { t } from '../../locales';
import { useSubmit } from '../../request/useSubmit';
import { toast } from '../../ui/feedback';
import { updUserPwd } from './data';
import Dialog from '../../components/Dialog';

interface Values {
  pass: string;
  pass_confirm: string;
}

// Each opening starts with empty fields: the form and its store live only
// while the dialog is open.
export default function PwdDialog({ open = true, onClose = () => undefined }: { open?: boolean; onClose?: () => void }) {
  return open ? <PwdForm onClose={onClose} /> : null;
}

function PwdForm({ onClose }: { onClose: () => void }) {
  const [form] = Form.useForm<Values>();
  const [busy, setBusy] = useState(false);

  const confirm = async () => {
    let v: Values;
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    if (v.pass !== v.pass_confirm) {
      toast.error(t('mkBIp9', '两次输入的密码不一致'));
      return;
    }
    setBusy(true);
    const r = await updUserPwd(v.pass);
    setBusy(false);
    if (r?.ok === true) {
      toast.success(t('oW5j7e', '修改成功'));
      onClose();
    } else toast.warning(t('uAamTs', '修改失败'));
  };

  const rules = [{ required: true }, { min: 6 }, { max: 18 }];
  const submit = useSubmit(confirm);

  return (
    <Dialog width={320} title={t('XYT2e1', '修改密码')} confirmLoading={busy} onOk={() => void submit()} onCancel={onClose} destroyOnHidden>
      <Form form={form} layout="vertical" className="cx-dialog-form">
        <Form.Item name="pass" label={t('RIaI4D', '密码')} rules={rules}>
          <Input.Password maxLength={18} />
        </Form.Item>
        <Form.Item name="pass_confirm" label={t('KvIzy2', '密码（再次输入）')} rules={rules}>
          <Input.Password maxLength={18} />
        </Form.Item>
      </Form>
    </Dialog>
  );
}
