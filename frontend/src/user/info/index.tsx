// "/user/info": the account card above this installation's settings.
import SysInfo from './SysInfo';
import UserInfo from './UserInfo';
import './info.css';

export default function UserInfoPage() {
  return (
    <div className="cx-user-info">
      <UserInfo />
      <SysInfo />
    </div>
  );
}
