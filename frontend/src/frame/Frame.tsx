// The frame around every page after sign-in: the title bar (the window's
// drag region, with the manual, the user menu, the language selector and
// the window buttons), the navigation bar from the menu list, and the
// content area.
import { useContext, type ReactNode } from 'react';
import { Dropdown } from 'antd';
import { useLocation, useNavigate } from 'react-router-dom';

import { env, isGlobalEdition } from '../runtime';
import { t } from '../locales';
import { toast } from '../ui/feedback';
import { nav as location } from '../ui/location';
import CustomIcon from '../components/CustomIcon';
import LangSelect from '../lang';
import { getAppData } from '../startup/appData';
import { App, safeAck, safeText } from '../runtime';
import { firstLang } from '../startup/langs';
import { doSignOut } from '../startup/data';
import { MaxCtx } from './contexts';
import { menuLabel, NAV, samePath } from './nav';
import TitleBar from './TitleBar';
import ActionLink from '../components/ActionLink';
import { pressable } from '../ui/pressable';

export async function openManual() {
  const lang = await safeText(App.GetAppLang, firstLang(env.APP_LANGS));
  const r = await safeAck(() => App.OpenHelpDoc(lang));
  if (r.err) toast.error(r.err);
}

export async function signOut() {
  const r = await doSignOut();
  if (r?.ok === true) location.reloadToStart();
}

function UserMenu() {
  const navigate = useNavigate();
  const user = getAppData().user;
  return (
    <Dropdown
      trigger={['click', 'hover']}
      menu={{
        items: [
          { key: 'my', icon: <CustomIcon type="icon-user1" />, label: t('IyUXcl', '我的') },
          { key: 'exit', icon: <CustomIcon type="icon-export" />, label: t('4SuZyi', '退出') },
        ],
        onClick: ({ key }) => {
          if (key === 'my') navigate('/user/info');
          else void signOut();
        },
      }}
    >
      <span className="cx-user-menu" data-no-drag>
        <CustomIcon type="icon-Avatar1" />
        <span className="cx-user-name">{user?.name ?? ''}</span>
        <CustomIcon type="icon-down" />
      </span>
    </Dropdown>
  );
}

function NavBar() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const menus = getAppData().menus ?? [];
  return (
    <nav className="cx-nav" role="menubar">
      {menus.map((m) => {
        const row = NAV[m.path];
        const selected = samePath(m.path, pathname);
        return (
          <div
            key={m.path}
            {...pressable(() => navigate(m.path))}
            role="menuitem"
            aria-current={selected ? 'page' : undefined}
            className={selected ? 'cx-nav-item cx-nav-selected' : 'cx-nav-item'}
            onClick={() => navigate(m.path)}
          >
            {row && <CustomIcon type={selected ? `${row.icon}-check` : row.icon} />}
            <span>{menuLabel(m)}</span>
          </div>
        );
      })}
    </nav>
  );
}

export default function Frame({ children }: { children: ReactNode }) {
  const { maximised, toggle } = useContext(MaxCtx);
  return (
    <div className="cx-frame">
      <header className="cx-header">
        <TitleBar className="cx-titlebar" maximised={maximised} onToggle={toggle}>
          <ActionLink className="cx-doc" onClick={() => void openManual()}>
            <CustomIcon type="icon-document" />
            <span>{t('485xbA', '帮助文档')}</span>
          </ActionLink>
          <UserMenu />
          {isGlobalEdition() && <LangSelect />}
        </TitleBar>
        <NavBar />
      </header>
      <main className="cx-content">{children}</main>
    </div>
  );
}
