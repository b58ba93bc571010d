// Turning results into what the user sees.
import type { Ack } from '../runtime';
import { env } from '../runtime';
import { msg, t, tm } from '../locales';
import { feedback, toast } from '../ui/feedback';
import type { Envelope, Failure } from './request';

export type CodeTexts = Record<string, { id: string; defaultMessage: string }>;

const DONE = msg('NIpDGB', '操作成功');

function textOf(code: string, table?: CodeTexts): string {
  const d = table?.[code];
  return d ? t(d.id, d.defaultMessage) : code;
}

// A write's reply: "Operation successful" and true, or the code's text (a
// failure already reported by the request layer has no result and adds
// nothing) and false.
export function notifyResult(reply: Envelope | Failure | undefined, table?: CodeTexts): boolean {
  if (reply?.ok === true) {
    toast.success(tm(DONE));
    return true;
  }
  const code = reply?.result;
  if (code !== undefined && code !== null && code !== '') toast.error(textOf(String(code), table));
  return false;
}

// A bound method's Ack: its data (true when it has none) or false.
export function notifyAck<T>(ack: Ack<T>, table?: CodeTexts): T | true | false {
  if (ack.err) {
    toast.error(textOf(ack.err, table));
    return false;
  }
  toast.success(tm(DONE));
  return ack.data === null || ack.data === undefined || (ack.data as unknown) === '' ? true : ack.data;
}

// A confirmation with the title alone: true for Confirm, false otherwise.
export function askConfirm(title: string): Promise<boolean> {
  return new Promise((resolve) => {
    feedback().modal.confirm({
      title,
      okText: t('r0/TUu', '确定'),
      cancelText: t('2QzYmY', '取消'),
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

// The China edition's value first, the global edition's second.
export function byEdition<T>(cn: T, global: T): T {
  return env.APP_LOCALE === 'GLOBAL' ? global : cn;
}
