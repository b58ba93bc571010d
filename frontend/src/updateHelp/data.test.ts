import { afterEach, describe, expect, it } from 'vitest';

import { applyLanguage } from '../locales';
import { pullErrorText } from './data';

afterEach(() => {
  applyLanguage('zh-CN');
});

describe('update errors', () => {
  it.each([
    ['en-US', 'NG_APP_SIGN', /not a release signed by the maker/],
    ['en-US', 'NG_APP_SIZE', /larger than allowed/],
    ['en-US', 'NG_APP_TIME_OUT', /longer than allowed/],
    ['tr-TR', 'NG_APP_SIGN', /imzalanmış/],
    ['zh-CN', 'NG_APP_TIME_OUT', /超出允许的时间/],
  ])('%s: %s in the user language', (lang, code, text) => {
    applyLanguage(lang);
    expect(pullErrorText(code)).toMatch(text);
  });

  it('shows any other error as it comes', () => {
    applyLanguage('en-US');
    expect(pullErrorText('oss: status 403 AccessDenied')).toBe('oss: status 403 AccessDenied');
    expect(pullErrorText('NG_OSS_ENV')).toBe('NG_OSS_ENV');
    expect(pullErrorText('constructor')).toBe('constructor');
  });
});
