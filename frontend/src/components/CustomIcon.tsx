// The icon set, addressed by "icon-..." names and bundled with the UI so
// that every glyph shows without network. A selected navigation entry asks
// for its name with "-check" appended: the filled form where the set has one.
import type { CSSProperties, ComponentType } from 'react';
import {
  ApiFilled,
  ApiOutlined,
  BookOutlined,
  BorderOutlined,
  CloseOutlined,
  CloudServerOutlined,
  DatabaseFilled,
  DatabaseOutlined,
  DeleteOutlined,
  DownOutlined,
  EditOutlined,
  ExpandAltOutlined,
  FileZipFilled,
  FileZipOutlined,
  FolderOpenOutlined,
  FrownOutlined,
  LockOutlined,
  LogoutOutlined,
  MailOutlined,
  MinusOutlined,
  MobileOutlined,
  ReadFilled,
  ReadOutlined,
  ReloadOutlined,
  SafetyCertificateOutlined,
  SwitcherOutlined,
  TagOutlined,
  TeamOutlined,
  TranslationOutlined,
  UnlockOutlined,
  UserOutlined,
  WechatOutlined,
} from '@ant-design/icons';

type Glyph = ComponentType<{ style?: CSSProperties; className?: string }>;

const SET: Record<string, Glyph> = {
  // navigation
  'icon-dtu': ApiOutlined,
  'icon-dtu-check': ApiFilled,
  'icon-monitor': DatabaseOutlined,
  'icon-monitor-check': DatabaseFilled,
  'icon-user': UserOutlined,
  'icon-user-check': UserOutlined,
  'icon-team': TeamOutlined,
  'icon-team-check': TeamOutlined,
  'icon-ota': FileZipOutlined,
  'icon-ota-check': FileZipFilled,
  'icon-cloud-upload': ReadOutlined,
  'icon-cloud-upload-check': ReadFilled,
  // title bar and window
  'icon-document': BookOutlined,
  'icon-Avatar1': UserOutlined,
  'icon-down': DownOutlined,
  'icon-user1': UserOutlined,
  'icon-export': LogoutOutlined,
  'icon-lang': TranslationOutlined,
  'icon-mini': MinusOutlined,
  'icon-full': BorderOutlined,
  'icon-reset': SwitcherOutlined,
  'icon-close': CloseOutlined,
  'icon--_suofang': ExpandAltOutlined,
  'icon-yemianbengkui': FrownOutlined,
  // sign-in
  'icon-server': CloudServerOutlined,
  'icon-wechat': WechatOutlined,
  'icon-unlock': UnlockOutlined,
  'icon-user-name': UserOutlined,
  'icon-email': MailOutlined,
  'icon-password': LockOutlined,
  // account and system information
  'icon-phone': MobileOutlined,
  'icon-lock': LockOutlined,
  'icon-folder': FolderOpenOutlined,
  'icon-vpn': SafetyCertificateOutlined,
  'icon-reboot': ReloadOutlined,
  'icon-version': TagOutlined,
  'icon-edit': EditOutlined,
  'icon-delete': DeleteOutlined,
};

export const iconNames = (): string[] => Object.keys(SET);

export interface CustomIconProps {
  type: string;
  style?: CSSProperties;
  className?: string;
}

export default function CustomIcon({ type, style, className }: CustomIconProps) {
  const G = SET[type];
  const cls = ['cx-icon', className].filter(Boolean).join(' ');
  if (!G) return <span className={cls} data-icon={type} style={style} />;
  return (
    <span className={cls} data-icon={type} style={{ display: 'inline-flex', alignItems: 'center', ...style }}>
      <G />
    </span>
  );
}
