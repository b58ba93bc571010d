// "Confirm issuance": the dispatch goes out only after the user has typed
// the UI language's word for confirm, exactly.
import { useState } from 'react';
import { Button, Input, Modal } from 'antd';

import { t } from '../../../../locales';
import { confirmAccepted, confirmWord } from '../rules';

export interface ConfirmProps {
  onAccept: () => void;
  onCancel: () => void;
}

export default function TypedConfirm({ onAccept, onCancel }: ConfirmProps) {
  const [typed, setTyped] = useState('');
  const ok = confirmAccepted(typed);
  return (
    <Modal
      open
      className="cx-ota-confirm"
      title={t('CykyAX', '确认下发')}
      width="20rem"
      maskClosable={false}
      onCancel={onCancel}
      footer={
        <Button type="primary" className="cx-ota-confirm-ok" disabled={!ok} onClick={onAccept}>
          {t('r0/TUu', '确定')}
        </Button>
      }
    >
      <p className="cx-ota-confirm-text">
        {t('vfmWUc', '必须在输入框中输入')} <span className="cx-ota-confirm-word">{confirmWord()}</span> {t('vmNCBx', '完成下发')}
      </p>
      <Input
        className="cx-ota-confirm-input"
        value={typed}
        placeholder={t('trKW2s', '请输入`确认`')}
        onChange={(e) => setTyped(e.target.value)}
        onPressEnter={() => ok && onAccept()}
      />
    </Modal>
  );
}
