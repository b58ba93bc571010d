// The account card: name, phone number or e-mail address, the password, and
// the three dialogs (name, password, cancellation).
import { useEffect, useState } from 'react';
import { Button } from 'antd';
import { DeleteOutlined, EditOutlined } from '@ant-design/icons';

import { isGlobalEdition } from '../../runtime';
import { t } from '../../locales';
import { dataOf } from '../../request/request';
import CustomIcon from '../../components/CustomIcon';
import avatar from '../../assets/avatar.svg';
import { isUser } from '../../startup/appData';
import { getLoginUserInfo } from './data';
import NameDialog from './name';
import PwdDialog from './Pwd';
import type { DialogSlot, User } from './type';
import WipeDialog from './Wipe';
import './info.css';
import ActionLink from '../../components/ActionLink';

export default function UserInfo() {
  const [user, setUser] = useState<User | null>(null);
  const [dialog, setDialog] = useState<DialogSlot>(null);

  useEffect(() => {
    let live = true;
    void getLoginUserInfo().then((r) => {
      const u = dataOf(r);
      if (live && isUser(u)) setUser(u);
    });
    return () => {
      live = false;
    };
  }, []);

  const ident = user?.phone || user?.email || '';
  const identIcon = isGlobalEdition() ? 'icon-email' : 'icon-phone';
  const close = () => setDialog(null);

  return (
    <div className="cx-account">
      <section className="cx-panel cx-account-left">
        <h3>{t('dfdukj', '用户信息')}</h3>
        <div className="cx-account-boxes">
          <div className="cx-account-box">
            <CustomIcon type={identIcon} />
            <span className="cx-ident">{ident}</span>
          </div>
          <div className="cx-account-box-col">
            <div className="cx-account-box">
              <CustomIcon type="icon-lock" />
              <span className="cx-dots">
                {Array.from({ length: 6 }, (_, i) => (
                  <i key={i} />
                ))}
              </span>
            </div>
            <div className="cx-account-hint">
              {t('5ByND+', '已设置密码，可使用手机号登录')}
              <ActionLink className="cx-change-pwd" onClick={() => setDialog('pwd')}>
                {t('Xlj190', '修改')}
              </ActionLink>
            </div>
          </div>
        </div>
      </section>
      <section className="cx-panel cx-account-right">
        <div className="cx-account-id">
          <img src={avatar} width={58} height={58} alt="" className="cx-avatar" />
          <div className="cx-account-who">
            <div className="cx-account-name">
              <span className="cx-name" title={user?.name}>
                {user?.name ?? ''}
              </span>
              <EditOutlined className="cx-edit-name" onClick={() => setDialog('name')} />
            </div>
            <div className="cx-account-ident">
              <CustomIcon type={identIcon} />
              <span>{ident}</span>
            </div>
          </div>
        </div>
        <div className="cx-account-foot">
          <Button
            type="primary"
            danger
            className="cx-cancel-account"
            data-cx-kept-colour
            icon={<DeleteOutlined />}
            onClick={() => setDialog('wipe')}
          >
            {t('MWMDv1', '注销账号')}
          </Button>
        </div>
      </section>
      <NameDialog open={dialog === 'name'} name={user?.name ?? ''} onClose={close} />
      <PwdDialog open={dialog === 'pwd'} onClose={close} />
      <WipeDialog open={dialog === 'wipe'} onClose={close} />
    </div>
  );
}
