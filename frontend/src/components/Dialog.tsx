// The program's dialogs: OK and Cancel in the UI language, and a mask that
// does not close them, so a stray click beside a dialog never throws away
// what the user typed. Every Modal prop still applies and wins.
import { Modal, type ModalProps } from 'antd';

import { t } from '../locales';

export default function Dialog({ open = true, ...props }: ModalProps) {
  return <Modal open={open} okText={t('r0/TUu', '确定')} cancelText={t('2QzYmY', '取消')} maskClosable={false} {...props} />;
}
