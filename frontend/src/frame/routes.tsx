// The route table: every screen under its path (matched without regard to
// case), its roles and its title.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { Spin } from 'antd';
import { Route } from 'react-router-dom';

import { t } from '../locales';
import Screen, { type Role } from './Screen';

interface Entry {
  path: string;
  screen: LazyExoticComponent<ComponentType>;
  roles?: Role[];
  title?: () => string;
}

const ENTRIES: Entry[] = [
  { path: 'Login', screen: lazy(() => import('../login')), title: () => t('2MYr1m', '登录') },
  { path: 'Login/index_en', screen: lazy(() => import('../login/index_en')) },
  { path: 'Login/index_zh', screen: lazy(() => import('../login/index_zh')) },
  { path: 'cxs/ops/dtu', screen: lazy(() => import('../cxs/ops/dtu')), roles: ['user'], title: () => t('4VlvRC', '设备列表') },
  { path: 'cxs/ops/log', screen: lazy(() => import('../cxs/ops/log')), title: () => t('GON7db', '日志') },
  { path: 'cxs/ctl/dtu', screen: lazy(() => import('../cxs/ctl/dtu')), title: () => t('J4a/8U', '设备管理') },
  { path: 'cxs/ctl/grp', screen: lazy(() => import('../cxs/ctl/grp')), title: () => t('oE33Rs', '分组管理') },
  { path: 'cxs/ctl/usr', screen: lazy(() => import('../cxs/ctl/usr')), roles: ['user'], title: () => t('gHG7n0', '用户管理') },
  { path: 'cxs/ctl/ota', screen: lazy(() => import('../cxs/ctl/ota')) },
  { path: 'top/audit', screen: lazy(() => import('../top/audit')), roles: ['admin'], title: () => t('gHG7n0', '用户管理') },
  { path: 'top/audit/usr_list', screen: lazy(() => import('../top/audit/usr_list')) },
  {
    path: 'user/info',
    screen: lazy(() => import('../user/info')),
    roles: ['admin', 'user'],
    title: () => t('tUT24W', '系统用户'),
  },
  { path: 'user/info/UserInfo', screen: lazy(() => import('../user/info/UserInfo')) },
  { path: 'user/info/SysInfo', screen: lazy(() => import('../user/info/SysInfo')) },
  { path: 'user/info/name', screen: lazy(() => import('../user/info/name')) },
  { path: 'user/info/Pwd', screen: lazy(() => import('../user/info/Pwd')) },
  { path: 'user/info/Wipe', screen: lazy(() => import('../user/info/Wipe')) },
  { path: 'updateHelp', screen: lazy(() => import('../updateHelp')) },
  { path: 'lang', screen: lazy(() => import('../lang')) },
];

export const routePaths = (): string[] => ENTRIES.map((e) => e.path);

export function screenRoutes() {
  return [
    ...ENTRIES.map(({ path, screen: S, roles, title }) => (
      <Route
        key={path}
        path={path}
        element={
          <Screen title={title?.()} roles={roles}>
            <Suspense
              fallback={
                <div className="cx-screen-loading">
                  <Spin />
                </div>
              }
            >
              <S />
            </Suspense>
          </Screen>
        }
      />
    )),
    <Route key="*" path="*" element={null} />,
  ];
}
