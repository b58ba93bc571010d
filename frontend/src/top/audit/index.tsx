// "/top/audit": the administrator's approval of new accounts.
import UsrList from './usr_list';
import './audit.css';

export default function Audit() {
  return (
    <div className="cx-audit-page">
      <UsrList />
    </div>
  );
}
