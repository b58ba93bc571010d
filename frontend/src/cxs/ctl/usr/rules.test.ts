import { describe, expect, it } from 'vitest';

import { addUserBody, joinWords, nameProblem, phoneProblem, updUserBody } from './rules';

describe('phone number (China edition)', () => {
  it.each([
    ['13800000001', null],
    ['', '手机号不能为空'],
    ['1380000000', '请输入有效的手机号'],
    ['138000000012', '请输入有效的手机号'],
    ['138 0000001', '请输入有效的手机号'],
    ['1380000000a', '请输入有效的手机号'],
    ['+8613800000', '请输入有效的手机号'],
  ])('%j', (v, problem) => {
    expect(phoneProblem(v)?.defaultMessage ?? null).toBe(problem);
  });
});

describe('user name', () => {
  it.each([
    ['', '用户名不能为空'],
    [undefined, '用户名不能为空'],
    ['   ', '用户名不能为空'],
    ['A', '用户名至少2个字符'],
    ['Al', null],
    ['王伟', null],
  ])('%j', (v, problem) => {
    expect(nameProblem(v)?.defaultMessage ?? null).toBe(problem);
  });
});

describe('user bodies', () => {
  it('a new user is identified by the phone number when there is one, else by the e-mail address', () => {
    expect(addUserBody({ name: 'Wang', phone: '13900000003', remarks: 'r' })).toEqual({
      name: 'Wang',
      email: '',
      phone: '13900000003',
      remarks: 'r',
      ident: '13900000003',
    });
    expect(addUserBody({ name: 'Ayşe', email: 'ayse@corvex.local' }).ident).toBe('ayse@corvex.local');
  });

  it('an edit sends only the name and the remarks', () => {
    expect(updUserBody({ name: 'N', remarks: 'R', phone: '13900000003', email: 'x@y.z' })).toEqual({ name: 'N', remarks: 'R' });
  });

  it('joins the words of a toast without blanks in Chinese and with blanks in English and Turkish', () => {
    expect(joinWords(['用户信息', '修改', '成功'], 'zh-CN')).toBe('用户信息修改成功');
    expect(joinWords(['User information', 'Add', 'Success'], 'en-US')).toBe('User information Add Success');
    expect(joinWords(['Ekle', 'Başarısız'], 'tr-TR')).toBe('Ekle Başarısız');
  });
});
