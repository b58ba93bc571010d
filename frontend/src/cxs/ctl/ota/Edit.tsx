// "Modify file": the file's type (only a project package may change it) and
// its remarks.
import { useState } from 'react';
import { Form, Input, Modal, Select, type SelectProps } from 'antd';

import { t, tm } from '../../../locales';
import { useSubmit } from '../../../request/useSubmit';
import { toast } from '../../../ui/feedback';
import { otaPut } from './data';
import { fileTypeData, kindValue } from './rules';
import type { OtaRecord } from './type';

export interface EditProps {
  file: OtaRecord;
  onClose: () => void;
  onDone: () => void;
  setBusy: (busy: boolean) => void;
}

// A recipe file cannot become a project file: the type is only offered for
// a file whose name marks it as a project package.
export const typeEditable = (name: string | undefined): boolean => (name ?? '').includes('.propkg');

// The form marks a required field's control with aria-required, which the
// select's outer box (no form control itself) may not carry; the choice is
// required all the same and always has a value.
function KindSelect({ 'aria-required': _required, ...props }: SelectProps & { 'aria-required'?: unknown }) {
  return <Select {...props} />;
}

export default function Edit({ file, onClose, onDone, setBusy }: EditProps) {
  const [form] = Form.useForm<{ kind: string; remarks: string }>();
  const [saving, setSaving] = useState(false);

  const confirm = async () => {
    let v: { kind: string; remarks: string };
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    setBusy(true);
    setSaving(true);
    const r = await otaPut(file.id, { kind: v.kind, remarks: v.remarks ?? '' });
    setBusy(false);
    setSaving(false);
    if (r?.ok === true) {
      onDone();
      onClose();
      toast.success(t('AnIWBY', '修改成功'));
    } else toast.error(t('og3WI8', '修改失败'));
  };

  const submit = useSubmit(confirm);

  return (
    <Modal
      open
      className="cx-ota-edit"
      title={t('i10jEC', '修改文件')}
      closable={false}
      maskClosable={false}
      okText={t('r0/TUu', '确定')}
      cancelText={t('2QzYmY', '取消')}
      confirmLoading={saving}
      onOk={() => void submit()}
      onCancel={onClose}
    >
      <Form form={form} layout="vertical" initialValues={{ kind: kindValue(file.kind), remarks: file.remarks ?? '' }}>
        <Form.Item name="kind" label={t('PgQUvN', '文件类型')} rules={[{ required: true }]}>
          <KindSelect
            className="cx-ota-edit-kind"
            disabled={!typeEditable(file.name)}
            options={fileTypeData.map((o) => ({ value: o.value, label: tm(o.label) }))}
          />
        </Form.Item>
        <Form.Item name="remarks" label={t('gPlHlP', '备注')}>
          <Input.TextArea className="cx-ota-edit-remarks" rows={4} placeholder={t('y5RmdF', '请输入备注')} />
        </Form.Item>
      </Form>
    </Modal>
  );
}
