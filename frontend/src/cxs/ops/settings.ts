// The DTU's FTP account that the FTP browser signs in with. Every DTU
// ships with the same account; the password is a setting of the UI that a
// site may change (local storage "dtu-ftp-pass") when its DTUs use another.
import { readKey } from '../../ui/storage';

export const DTU_FTP_PORT = 21;
export const DTU_FTP_USER = 'root';
const DTU_FTP_PASS_KEY = 'dtu-ftp-pass';
const DTU_FTP_PASS_DEFAULT = '246810';

export function dtuFtpPassword(): string {
  const v = readKey(DTU_FTP_PASS_KEY);
  return v ? v : DTU_FTP_PASS_DEFAULT;
}
