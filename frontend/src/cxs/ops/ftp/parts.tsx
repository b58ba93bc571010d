// The pieces of the FTP browser that only show: the connection's state in
// the title, the path bar, the listing's columns with the entries' icons,
// and a running transfer's progress over the listing.
import type { ReactNode } from 'react';
import { Progress } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import {
  AppstoreOutlined,
  ArrowLeftOutlined,
  CheckCircleFilled,
  CodeOutlined,
  FileExcelOutlined,
  FileImageOutlined,
  FilePdfOutlined,
  FilePptOutlined,
  FileTextOutlined,
  FileUnknownOutlined,
  FileWordOutlined,
  FileZipOutlined,
  FolderFilled,
  SoundOutlined,
  VideoCameraOutlined,
} from '@ant-design/icons';

import { t } from '../../../locales';
import { pressable } from '../../../ui/pressable';
import { formatTime } from '../../../ui/time';
import { atTop, formatBytes, iconKind, percent, type DirFile, type IconKind } from './files';
import type { Pair } from './useFtpSession';

const ICONS: Record<IconKind, ReactNode> = {
  folder: <FolderFilled style={{ color: '#FAAD14' }} />,
  program: <AppstoreOutlined style={{ color: '#722ED1' }} />,
  word: <FileWordOutlined style={{ color: '#1677FF' }} />,
  sheet: <FileExcelOutlined style={{ color: '#389E0D' }} />,
  slides: <FilePptOutlined style={{ color: '#D4380D' }} />,
  pdf: <FilePdfOutlined style={{ color: '#CF1322' }} />,
  text: <FileTextOutlined style={{ color: '#595959' }} />,
  archive: <FileZipOutlined style={{ color: '#AD6800' }} />,
  picture: <FileImageOutlined style={{ color: '#08979C' }} />,
  sound: <SoundOutlined style={{ color: '#C41D7F' }} />,
  video: <VideoCameraOutlined style={{ color: '#531DAB' }} />,
  code: <CodeOutlined style={{ color: '#0958D9' }} />,
  unknown: <FileUnknownOutlined style={{ color: '#8C8C8C' }} />,
};

export const columns = (): ColumnsType<DirFile> => [
  {
    title: t('E5dbUn', '名称'),
    dataIndex: 'name',
    width: 240,
    ellipsis: true,
    render: (name: string, f) => (
      <span className="cx-ftp-name" title={name}>
        {ICONS[iconKind(f)]} {name}
      </span>
    ),
  },
  {
    title: t('apxnrg', '修改日期'),
    dataIndex: 'updated_at',
    width: 170,
    render: (v?: string) => formatTime(v),
  },
  {
    title: t('fF2Jh1', '类型'),
    dataIndex: 'type',
    render: (v: string) => (v === 'folder' ? t('KQ97Bx', '文件夹') : v === 'file' ? t('I8M/CL', '文件') : v),
  },
  { title: t('y1OeZU', '大小'), dataIndex: 'size', render: (v: number | undefined, f) => formatBytes(v, f.type) },
];

// conn: null while connecting, "" once connected, else the error.
export function ConnState({ conn }: { conn: string | null }) {
  if (conn === null) return <span className="cx-ftp-connecting">{t('X0JLBK', '连接中')}...</span>;
  if (conn === '') {
    return (
      <span className="cx-ftp-online" data-cx-kept-colour>
        <CheckCircleFilled /> {t('KwbOnn', '在线')}
      </span>
    );
  }
  const text = conn === 'NG_CONNECT' ? t('K4DpN3', '连接失败') : conn === 'NG_AUTH' ? t('mofY9M', 'FTP 账号密码错误') : conn;
  return <span className="cx-ftp-failed">{text}</span>;
}

export function PathBar({ path, up }: { path: string; up: () => void }) {
  return (
    <div className="cx-ftp-path">
      {!atTop(path) && <ArrowLeftOutlined className="cx-ftp-up" aria-label={t('fT5upd', '返回上一级')} {...pressable(up)} onClick={up} />}
      <span>{t('KXpUD6', '主目录')}</span>
      {path && <b className="cx-ftp-cwd">{path}</b>}
    </div>
  );
}

export function Overlay({ title, pair }: { title: string; pair: Pair }) {
  const text = percent(pair[0], pair[1]);
  return (
    <div className="cx-ftp-overlay">
      <div className="cx-ftp-overlay-box">
        <div className="cx-ftp-overlay-title">{title}</div>
        <Progress aria-label={title} percent={Math.min(100, parseFloat(text))} format={() => text} />
      </div>
    </div>
  );
}
