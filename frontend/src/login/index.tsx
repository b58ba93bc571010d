// "/login": the edition's sign-in page, once a server region is stored.
import { isGlobalEdition } from '../runtime';
import { KEYS, readKey } from '../ui/storage';
import GlobalLogin from './index_en';
import ChinaLogin from './index_zh';

export default function Login() {
  if (!readKey(KEYS.region)) return <div className="cx-no-region">cxs服务获取失败</div>;
  return isGlobalEdition() ? <GlobalLogin /> : <ChinaLogin />;
}
