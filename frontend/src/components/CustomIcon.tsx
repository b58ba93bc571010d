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
import Icon from '@ant-design/icons';

// Filled forms of the person and team glyphs for a selected navigation
// entry; the outlined set has none of its own.
function UserFilledSvg() {
  return (
    <svg viewBox="0 0 1024 1024" width="1em" height="1em" fill="currentColor" aria-hidden="true">
      <circle cx="512" cy="300" r="200" />
      <path d="M152 904c0-199 161-360 360-360s360 161 360 360c0 22-18 40-40 40H192c-22 0-40-18-40-40z" />
    </svg>
  );
}

function TeamFilledSvg() {
  return (
    <svg viewBox="0 0 1024 1024" width="1em" height="1em" fill="currentColor" aria-hidden="true">
      <circle cx="512" cy="320" r="150" />
      <circle cx="232" cy="380" r="110" />
      <circle cx="792" cy="380" r="110" />
      <path d="M262 860c0-138 112-250 250-250s250 112 250 250c0 18-14 32-32 32H294c-18 0-32-14-32-32z" />
      <path d="M40 812c0-104 84-188 188-188 44 0 85 15 117 41-56 48-94 117-100 195H72c-18 0-32-14-32-32zM984 812c0-104-84-188-188-188-44 0-85 15-117 41 56 48 94 117 100 195h173c18 0 32-14 32-32z" />
    </svg>
  );
}

type GlyphProps = { style?: CSSProperties; className?: string; 'aria-hidden'?: boolean | 'true' | 'false' };
const UserFilled = (p: GlyphProps) => <Icon component={UserFilledSvg} {...p} />;
const TeamFilled = (p: GlyphProps) => <Icon component={TeamFilledSvg} {...p} />;

type Glyph = ComponentType<GlyphProps>;

const SET: Record<string, Glyph> = {
  // navigation
  'icon-dtu': ApiOutlined,
  'icon-dtu-check': ApiFilled,
  'icon-monitor': DatabaseOutlined,
  'icon-monitor-check': DatabaseFilled,
  'icon-user': UserOutlined,
  'icon-user-check': UserFilled,
  'icon-team': TeamOutlined,
  'icon-team-check': TeamFilled,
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

// The glyph drawn for a name (undefined when the set has none).
export const glyphOf = (name: string): Glyph | undefined => SET[name];

export interface CustomIconProps {
  type: string;
  style?: CSSProperties;
  className?: string;
  // What the icon tells when it stands alone (no text beside it says the
  // same); without one it is decoration, hidden from assistive technology.
  label?: string;
}

export default function CustomIcon({ type, style, className, label }: CustomIconProps) {
  const G = SET[type];
  const cls = ['cx-icon', className].filter(Boolean).join(' ');
  const named = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true };
  if (!G) return <span className={cls} data-icon={type} style={style} {...named} />;
  return (
    <span className={cls} data-icon={type} style={{ display: 'inline-flex', alignItems: 'center', ...style }} {...named}>
      <G aria-hidden />
    </span>
  );
}
