// The user page's rules that do not depend on the screen.
import { msg } from '../../../locales';
import type { UserBody } from './type';

type Text = { id: string; defaultMessage: string };

// A China edition account's phone number: exactly 11 digits.
export const isPhone = (v: string) => /^\d{11}$/.test(v);

// The message a name earns, or none.
export function nameProblem(v: string | undefined): Text | null {
  const s = v ?? '';
  if (s.trim() === '') return msg('EMWkNy', '用户名不能为空');
  if ([...s].length < 2) return msg('yKzy3I', '用户名至少2个字符');
  return null;
}

export function phoneProblem(v: string | undefined): Text | null {
  const s = v ?? '';
  if (s === '') return msg('Ntx3hv', '手机号不能为空');
  return isPhone(s) ? null : msg('chCze6', '请输入有效的手机号');
}

export interface UserForm {
  name?: string;
  phone?: string;
  email?: string;
  remarks?: string;
}

// A new user is identified by the phone number when there is one, else by
// the e-mail address.
export function addUserBody(f: UserForm): UserBody {
  const phone = f.phone ?? '';
  const email = f.email ?? '';
  return { name: f.name ?? '', email, phone, remarks: f.remarks ?? '', ident: phone !== '' ? phone : email };
}

// Only the name and the remarks change; the identifier stays.
export const updUserBody = (f: UserForm) => ({ name: f.name ?? '', remarks: f.remarks ?? '' });

export const SAVE_WARNINGS: Record<string, Text> = {
  ng_used_uk: msg('z/R+87', '手机号或邮箱已被使用，请确认后重新输入'),
  ng_owner_ident: msg('e1cyuU', '不能添加自己'),
};

// Chinese runs words together; English and Turkish put a blank between them.
export function joinWords(words: string[], lang: string): string {
  return words.join(lang === 'en-US' || lang === 'tr-TR' ? ' ' : '');
}
