// Cancelling the account: only the exact confirmation phrase lets the
// request go.
import { useState } from 'react';
import { Button, Form, Input, Modal } from 'antd';

import { Shell } from '../../runtime';
import { currentTable, t } from '../../locales';
import { notifyResult } from '../../request/notify';
import { wipeUser } from './data';

// Each opening starts with an empty confirmation field.
export default function WipeDialog({ open = true, onClose = () => undefined }: { open?: boolean; onClose?: () => void }) {
  return open ? <WipeForm onClose={onClose} /> : null;
}

function WipeForm({ onClose }: { onClose: () => void }) {
  const [form] = Form.useForm<{ wipe_word: string }>();
  const [busy, setBusy] = useState(false);
  const phrase = t('jGBJkL', '确认注销账号');
  const mustType = t('Tuhp1u', '请输入上方蓝色文字');
  // Chinese runs the pieces of the notice together; English and Turkish
  // need a blank between them.
  const gap = ['en-US', 'tr-TR'].includes(currentTable().code) ? ' ' : '';

  const cancelAccount = async () => {
    try {
      await form.validateFields();
    } catch {
      return;
    }
    if (form.getFieldValue('wipe_word') !== phrase) return;
    setBusy(true);
    const r = await wipeUser();
    setBusy(false);
    if (notifyResult(r)) Shell.WindowReload();
  };

  return (
    <Modal open width={384} title={t('tbIGO8', '删除账号')} footer={null} maskClosable={false} onCancel={onClose} destroyOnHidden>
      <div className="cx-wipe">
        <div>{t('TjRZea', '注销须知')}:</div>
        <div className="cx-wipe-warn">
          {t('tG4RIg', '账号一旦注销成功')}
          {gap}
          <b className="cx-wipe-irrev">{t('Nvb/Sa', '不可恢复')}</b>，{gap}
          {t('0x64O/', '您将无法再使用该账号，也无法找回您添加或绑定的任何内容或信息！')}
        </div>
        <div>
          {t('ml4Rna', '如需继续注销账号，请在下方输入')}:{gap}
          <b className="cx-wipe-phrase">{phrase}</b>
        </div>
        <Form form={form} className="cx-dialog-form">
          <Form.Item
            name="wipe_word"
            rules={[
              {
                validator: (_, v) => (v === phrase ? Promise.resolve() : Promise.reject(new Error(mustType))),
              },
            ]}
          >
            <Input placeholder={mustType} />
          </Form.Item>
        </Form>
        <div className="cx-wipe-actions">
          <Button danger type="primary" loading={busy} onClick={() => void cancelAccount()}>
            {t('JF5V2B', '确认注销')}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
