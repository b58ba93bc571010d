// "Confirm issuance": the dispatch goes out only after the user has typed
// the UI language's word for confirm, exactly. While the dispatch is on
// its way, OK spins and neither a click nor Enter sends it again.
import { useState } from 'react';
import { Button, Input, Modal } from 'antd';

import { t } from '../../../../locales';
import { confirmAccepted, confirmWord } from '../rules';

export interface ConfirmProps {
  sending?: boolean;
  onAccept: () => void;
  onCancel: () => void;
}

export default function TypedConfirm({ sending = false, onAccept, onCancel }: ConfirmProps) {
  const [typed, setTyped] = useState('');
  const ok = confirmAccepted(typed) && !sending;
  return (
    <Modal
      open
      className="cx-ota-confirm"
      title={t('CykyAX', '确认下发')}
      width="20rem"
      maskClosable={false}
      onCancel={onCancel}
      footer={
        <Button type="primary" className="cx-ota-confirm-ok" loading={sending} disabled={!ok} onClick={() => ok && onAccept()}>
          {t('r0/TUu', '确定')}
        </Button>
      }
    >
      <p className="cx-ota-confirm-text">
        {t('vfmWUc', '必须在输入框中输入')} <span className="cx-ota-confirm-word">{confirmWord()}</span> {t('vmNCBx', '完成下发')}
      </p>
      {/* The word is what the user has come to type: the dialog opens on it. */}
      <Input
        autoFocus
        className="cx-ota-confirm-input"
        value={typed}
        disabled={sending}
        placeholder={t('trKW2s', '请输入`确认`')}
        onChange={(e) => setTyped(e.target.value)}
        onPressEnter={() => ok && onAccept()}
      />
    </Modal>
  );
}
