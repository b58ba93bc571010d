// Settings of the edition that the UI carries.
import { byEdition } from '../request/notify';

// Where the ZeroTier One installer is offered.
export const ZT_DOWNLOAD_URL = byEdition('https://www.zerotier.com/download/', 'https://www.zerotier.com/download/');
