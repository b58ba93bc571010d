// Changing the display name; a success signs the user out (at the latest
// after 5 seconds) so that the new name is read at the next sign-in.
import { useEffect, useRef, useState } from 'react';
import { Button, Form, Input, Modal } from 'antd';

import { t } from '../../locales';
import { useSubmit } from '../../request/useSubmit';
import { toast } from '../../ui/feedback';
import { signOut, updUserName } from './data';
import Dialog from '../../components/Dialog';

export interface NameDialogProps {
  open?: boolean;
  name?: string;
  onClose?: () => void;
}

function SignedOutNotice({ open }: { open: boolean }) {
  const gone = useRef(false);
  const leave = () => {
    if (gone.current) return;
    gone.current = true;
    void signOut();
  };
  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(leave, 5000);
    return () => clearTimeout(timer);
  }, [open]);
  return (
    <Modal
      open={open}
      width={360}
      closable
      maskClosable={false}
      onCancel={leave}
      className="cx-relogin"
      footer={
        <Button danger type="primary" onClick={leave}>
          {t('r0/TUu', '确定')}
        </Button>
      }
    >
      <p className="cx-relogin-text">{t('DHcLfk', '用户信息修改成功，请重新登录')}</p>
    </Modal>
  );
}

// Each opening starts with the current name: the form lives only while the
// dialog is open, while the sign-out notice outlives it.
export default function NameDialog({ open = true, name = '', onClose = () => undefined }: NameDialogProps) {
  const [done, setDone] = useState(false);
  return (
    <>
      {open && !done && (
        <NameForm
          name={name}
          onClose={onClose}
          onDone={() => {
            onClose();
            setDone(true);
          }}
        />
      )}
      <SignedOutNotice open={done} />
    </>
  );
}

function NameForm({ name, onClose, onDone }: { name: string; onClose: () => void; onDone: () => void }) {
  const [form] = Form.useForm<{ name: string }>();
  const [busy, setBusy] = useState(false);

  const confirm = async () => {
    let v: { name: string };
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    setBusy(true);
    const r = await updUserName(v.name);
    setBusy(false);
    if (r?.ok === true) onDone();
    else toast.warning(t('uAamTs', '修改失败'));
  };

  const submit = useSubmit(confirm);

  return (
    <Dialog width={320} title={t('SmKDGF', '修改名称')} confirmLoading={busy} onOk={() => void submit()} onCancel={onClose} destroyOnHidden>
      <Form form={form} layout="vertical" initialValues={{ name }} className="cx-dialog-form">
        <Form.Item name="name" label={t('E5dbUn', '名称')} rules={[{ required: true }, { min: 2 }, { max: 10 }]}>
          <Input maxLength={10} />
        </Form.Item>
      </Form>
    </Dialog>
  );
}
