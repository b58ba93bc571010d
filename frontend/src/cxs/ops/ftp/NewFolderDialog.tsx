// Asks for the name of a new folder; the form is emptied however it ends.
import { Form, Input, Modal } from 'antd';

import { t } from '../../../locales';

export interface NewFolderDialogProps {
  open: boolean;
  onCancel: () => void;
  onName: (name: string) => void;
}

export default function NewFolderDialog({ open, onCancel, onName }: NewFolderDialogProps) {
  const [form] = Form.useForm<{ name: string }>();
  const confirm = async () => {
    const v = await form.validateFields().catch(() => null);
    if (!v) return;
    form.resetFields();
    onName(v.name);
  };
  return (
    <Modal
      open={open}
      title={t('zE9i7l', '新建文件夹')}
      width="24rem"
      closable={false}
      maskClosable={false}
      okText={t('r0/TUu', '确定')}
      cancelText={t('2QzYmY', '取消')}
      onOk={() => void confirm()}
      onCancel={() => {
        onCancel();
        form.resetFields();
      }}
    >
      <Form form={form} layout="vertical">
        <Form.Item name="name" label={t('E5dbUn', '名称')} rules={[{ required: true, message: t('CmElc4', '请输入文件名') }]}>
          <Input autoFocus />
        </Form.Item>
      </Form>
    </Modal>
  );
}
