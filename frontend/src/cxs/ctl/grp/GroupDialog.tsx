// A new group, or a group's name and remarks. Mounted for one opening, so
// it always starts from the group's stored values.
import { useState } from 'react';
import { Form, Input } from 'antd';

import { currentTable, t } from '../../../locales';
import { useSubmit } from '../../../request/useSubmit';
import { alreadyTold } from '../../../request/request';
import { toast } from '../../../ui/feedback';
import { joinWords } from '../usr/rules';
import { addGrp, updGrp } from './data';
import type { GroupRecord } from './type';
import Dialog from '../../../components/Dialog';

export default function GroupDialog({ group, onClose, onSaved }: { group?: GroupRecord; onClose: () => void; onSaved: () => void }) {
  const [form] = Form.useForm<{ name: string; remarks: string }>();
  const [busy, setBusy] = useState(false);
  const editing = !!group;

  const save = async () => {
    let v: { name: string; remarks: string };
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    setBusy(true);
    const body = { name: v.name ?? '', remarks: v.remarks ?? '' };
    const r = editing ? await updGrp(group.gid, body) : await addGrp(body);
    setBusy(false);
    if (r?.ok === true) {
      toast.success(editing ? t('oW5j7e', '修改成功') : t('RXSdfc', '添加成功'));
      onSaved();
    } else if (r?.result !== undefined && r.result !== null && r.result !== '') {
      toast.error(r.result === 'NG_DUP' ? t('CgDmc9', '名称重复') : String(r.result));
    } else if (!alreadyTold(r)) {
      // A refusal without a code still gets an answer.
      toast.error(joinWords([editing ? t('qpSNX8', '修改') : t('ddF84o', '添加'), t('lofu6W', '失败')], currentTable().code));
    }
  };

  const submit = useSubmit(save);

  return (
    <Dialog
      width={500}
      className="cx-group-dialog"
      title={editing ? t('xXH/o2', '修改分组') : t('/PwvSm', '添加分组')}
      confirmLoading={busy}
      onOk={() => void submit()}
      onCancel={onClose}
    >
      <Form
        form={form}
        layout="vertical"
        className="cx-dialog-form"
        initialValues={{ name: group?.name ?? '', remarks: group?.remarks ?? '' }}
      >
        <Form.Item name="name" label={t('HGvenQ', '分组名称')} rules={[{ required: true, whitespace: true }, { max: 10 }]}>
          <Input maxLength={10} placeholder={t('raOOgZ', '请输入分组名称')} />
        </Form.Item>
        <Form.Item name="remarks" label={t('aJwjux', '备注')}>
          <Input.TextArea placeholder={t('rCXyse', '请输入备注')} />
        </Form.Item>
      </Form>
    </Dialog>
  );
}
