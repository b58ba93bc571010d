// A catalog text inside a layout.
import { t } from './index';

export default function Tx({ id, d, values }: { id: string; d: string; values?: Record<string, string | number> }) {
  return <>{t(id, d, values)}</>;
}
