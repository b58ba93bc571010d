// A new user, or a user's name and remarks (the identifier is fixed once
// the user is added). Mounted for one opening.
import { useState } from 'react';
import { Form, Input } from 'antd';

import { isGlobalEdition } from '../../../runtime';
import { currentTable, t, tm } from '../../../locales';
import { useSubmit } from '../../../request/useSubmit';
import { toast } from '../../../ui/feedback';
import { addUser, updUser } from './data';
import { addUserBody, joinWords, nameProblem, phoneProblem, SAVE_WARNINGS, updUserBody, type UserForm } from './rules';
import type { UserRecord } from './type';
import Dialog from '../../../components/Dialog';

export default function UserDialog({ user, onClose, onSaved }: { user?: UserRecord; onClose: () => void; onSaved: () => void }) {
  const [form] = Form.useForm<UserForm>();
  const [busy, setBusy] = useState(false);
  const editing = !!user && Object.keys(user).length > 0;
  const global = isGlobalEdition();
  const verb = editing ? t('qpSNX8', '修改') : t('ddF84o', '添加');
  const lang = currentTable().code;

  const save = async () => {
    try {
      await form.validateFields();
    } catch {
      return;
    }
    const v = form.getFieldsValue(true) as UserForm;
    setBusy(true);
    const r = editing ? await updUser(user.uid, updUserBody(v)) : await addUser(addUserBody(v));
    setBusy(false);
    if (r?.ok === true) {
      toast.success(joinWords([t('dfdukj', '用户信息'), verb, t('wKkYid', '成功')], lang));
      onSaved();
      return;
    }
    const code = typeof r?.result === 'string' ? r.result : '';
    toast.warning(code && Object.hasOwn(SAVE_WARNINGS, code) ? tm(SAVE_WARNINGS[code]) : joinWords([verb, t('lofu6W', '失败')], lang));
  };

  const check = (problem: (v: string | undefined) => { id: string; defaultMessage: string } | null) => ({
    validator: (_: unknown, v: string | undefined) => {
      const p = problem(v);
      return p ? Promise.reject(new Error(tm(p))) : Promise.resolve();
    },
  });

  const submit = useSubmit(save);

  return (
    <Dialog
      width={550}
      className="cx-user-dialog"
      title={editing ? t('t4hHSL', '修改用户') : t('unKx0W', '添加用户')}
      confirmLoading={busy}
      onOk={() => void submit()}
      onCancel={onClose}
    >
      <Form form={form} layout="vertical" className="cx-dialog-form" initialValues={editing ? user : {}}>
        <Form.Item name="name" label={t('OzCQO3', '用户名称')} required rules={[check(nameProblem)]}>
          <Input maxLength={50} placeholder={t('TSTFrJ', '请输入名称')} />
        </Form.Item>
        {global ? (
          <Form.Item name="email" label="Email" rules={[{ required: true }, { type: 'email' }]}>
            <Input maxLength={200} disabled={editing} placeholder={t('hvQ1Si', '请输入邮箱')} />
          </Form.Item>
        ) : (
          <Form.Item name="phone" label={t('4sNa5H', '手机号')} required rules={[check(phoneProblem)]}>
            <Input maxLength={20} disabled={editing} placeholder={t('KbTpgB', '请输入11位手机号')} />
          </Form.Item>
        )}
        <Form.Item name="remarks" label={t('aJwjux', '备注')}>
          <Input.TextArea placeholder={t('rCXyse', '请输入备注')} />
        </Form.Item>
      </Form>
    </Dialog>
  );
}
