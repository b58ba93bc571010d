// Settings of the edition that the UI carries.
import { byEdition } from '../request/notify';

// Where the ZeroTier One installer is offered.
export const ZT_DOWNLOAD_URL = byEdition('https://www.zerotier.com/download/', 'https://www.zerotier.com/download/');

// Makes the user's own copy of the ZeroTier service's token, which only the
// administrator may read; the copy is where ZeroTier's command-line tool
// looks for it too.
export const ZT_TOKEN_COMMAND =
  'sudo install -m 600 -o "$(id -un)" -g "$(id -gn)" /var/lib/zerotier-one/authtoken.secret ~/.zeroTierOneAuthToken';
