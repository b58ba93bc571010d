// The warning confirmation before a deletion: "Delete prompt" with the
// question and the name, buttons "Confirm " and "Cancel ".
import { t } from '../../../locales';
import { feedback } from '../../../ui/feedback';

export function askDelete(content: string): Promise<boolean> {
  return new Promise((resolve) => {
    feedback().modal.confirm({
      type: 'warning',
      title: t('Vi+EaB', '删除提示'),
      content,
      okText: t('r0/TUu', '确定'),
      cancelText: t('2QzYmY', '取消'),
      className: 'cx-delete-prompt',
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}
