// The file system of a DTU's FTP service over the remote network: move
// through folders, upload a file from the PC, download one to the PC,
// create and remove folders. The back end holds the one FTP connection and
// reports transfers by events; closing the dialog cancels them and
// disconnects. The next opening connects only once that disconnect has
// answered, and listens only from then on.
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Button, Form, Input, Modal, Progress, Spin, Table } from 'antd';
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

import { emit, on } from '../../../runtime';
import { t } from '../../../locales';
import { pressable } from '../../../ui/pressable';
import { askConfirm } from '../../../request/notify';
import { toast } from '../../../ui/feedback';
import { useScaleCtx } from '../../../frame/contexts';
import { formatTime } from '../../../ui/time';
import type { OpsDtu } from '../api';
import { sessionSlot } from '../session';
import { DTU_FTP_PORT, DTU_FTP_USER, dtuFtpPassword } from '../settings';
import { connectDtuFtp, currentDir, deleteEntry, disconnectDtuFtp, download, enterDir, enterParentDir, newDir, upload } from './data';
import { atTop, formatBytes, iconKind, percent, withSizes, type Dir, type DirFile, type IconKind } from './files';
import './ftp.css';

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

type Pair = [number, number];

const pairOf = (v: unknown): Pair | null => (Array.isArray(v) && v.length >= 2 ? [Number(v[0]) || 0, Number(v[1]) || 0] : null);

function Overlay({ title, pair }: { title: string; pair: Pair }) {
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

const slot = sessionSlot();

export interface FtpBrowserProps {
  dtu: OpsDtu;
  onClose: () => void;
}

export default function FtpBrowser({ dtu, onClose }: FtpBrowserProps) {
  const scale = useScaleCtx();
  // null while connecting, "" once connected, else the error
  const [conn, setConn] = useState<string | null>(null);
  const [dir, setDir] = useState<Dir | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [get, setGet] = useState<Pair | null>(null);
  const [put, setPut] = useState<Pair | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [naming, setNaming] = useState(false);
  const [form] = Form.useForm<{ name: string }>();
  const closed = useRef(false);
  // The listing scrolls by itself: keyboard users reach it with Tab and
  // scroll it with the arrow keys.
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector('.ant-table-body')?.setAttribute('tabindex', '0');
  });

  const list = async () => {
    setWorking(true);
    const r = await currentDir();
    if (closed.current) return;
    setWorking(false);
    if (r.err) {
      toast.error(r.err);
      return;
    }
    setDir(r.data ?? null);
  };

  // Connect on opening; stop listening, cancel transfers and disconnect
  // however the dialog goes away.
  useEffect(() => {
    closed.current = false;
    const offs: Array<() => void> = [];
    const listen = () => [
      on('ftp:get', (v: unknown) => setGet(pairOf(v))),
      on('ftp:put', (v: unknown) => setPut(pairOf(v))),
      on('ftp:get:end', (path: unknown) => {
        setGet(null);
        toast.success(`${t('Z86tjP', '下载成功，位置：')} ${String(path ?? '')}`);
      }),
      on('ftp:put:end', (path: unknown) => {
        setPut(null);
        if (typeof path === 'string' && path !== '') {
          toast.success(`${t('ImAMde', '上传成功，文件：')} ${path}`);
          void list();
        }
      }),
    ];
    const opened = slot.ready().then(async () => {
      if (closed.current) return;
      offs.push(...listen());
      const a = await connectDtuFtp(`${dtu.unet_ip ?? ''}:${DTU_FTP_PORT}`, DTU_FTP_USER, dtuFtpPassword());
      if (closed.current) return;
      setConn(a.err);
      if (!a.err) void list();
    });
    return () => {
      closed.current = true;
      offs.forEach((off) => off());
      emit('ftp:get:cancel');
      emit('ftp:put:cancel');
      // After the connect has answered, so that it cannot land last.
      slot.release(opened.then(() => disconnectDtuFtp()));
    };
    // The dialog is made for one DTU.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!menu) return;
    const hide = () => setMenu(null);
    window.addEventListener('click', hide);
    return () => window.removeEventListener('click', hide);
  }, [menu]);

  const entries = withSizes(dir?.dir_file);
  const chosen = entries.find((e) => e.name === selected);
  const path = dir?.path ?? '';

  const step = async (p: Promise<{ err: string }>) => {
    setWorking(true);
    const r = await p;
    if (closed.current) return;
    setWorking(false);
    if (r.err) {
      toast.error(r.err);
      return;
    }
    setSelected(null);
    await list();
  };

  const enter = (e: DirFile) => {
    if (e.type === 'folder') void step(enterDir(path, e.name));
  };
  const up = () => {
    if (!atTop(path)) void step(enterParentDir());
  };

  const doUpload = async () => {
    const r = await upload(t('lp1kDX', '请选择工程文件'));
    if (r.err) toast.error(r.err);
  };
  const doDownload = async () => {
    if (!chosen || chosen.type === 'folder') return;
    const r = await download(chosen.name, t('iIxRDF', '请选择保存的文件夹'));
    if (r.err) toast.error(r.err);
  };
  const doDelete = async () => {
    if (!chosen) return;
    if (!(await askConfirm(`${t('rY3BZW', '删除')} ${chosen.name}?`))) return;
    await step(deleteEntry(chosen));
  };
  const makeDir = async () => {
    const v = await form.validateFields().catch(() => null);
    if (!v) return;
    setNaming(false);
    form.resetFields();
    await step(newDir(v.name));
  };

  const openMenu = (e: MouseEvent) => {
    e.preventDefault();
    // The menu lives on the scaled canvas: window coordinates divided by
    // the scale put it under the pointer.
    setMenu({ x: e.clientX / scale.x, y: e.clientY / scale.y });
  };

  const columns: ColumnsType<DirFile> = [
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

  let state: ReactNode = <span className="cx-ftp-connecting">{t('X0JLBK', '连接中')}...</span>;
  if (conn === '') {
    state = (
      <span className="cx-ftp-online" data-cx-kept-colour>
        <CheckCircleFilled /> {t('KwbOnn', '在线')}
      </span>
    );
  } else if (conn !== null) {
    const text = conn === 'NG_CONNECT' ? t('K4DpN3', '连接失败') : conn === 'NG_AUTH' ? t('mofY9M', 'FTP 账号密码错误') : conn;
    state = <span className="cx-ftp-failed">{text}</span>;
  }

  const items: Array<{ key: string; label: string; enabled: boolean; run: () => void }> = [
    { key: 'refresh', label: t('ifPiLF', '刷新'), enabled: true, run: () => void list() },
    // Without a connection an upload would ask for a file and then end
    // without a word: it waits for the connection like the others.
    { key: 'upload', label: t('Pr5yBM', '上传'), enabled: conn === '', run: () => void doUpload() },
    { key: 'download', label: t('Msn5jB', '下载'), enabled: !!chosen && chosen.type !== 'folder', run: () => void doDownload() },
    { key: 'mkdir', label: t('zE9i7l', '新建文件夹'), enabled: conn === '', run: () => setNaming(true) },
    { key: 'delete', label: t('rY3BZW', '删除'), enabled: !!chosen, run: () => void doDelete() },
  ];
  const canvas = document.querySelector('.cx-canvas') ?? document.body;

  return (
    <Modal
      open
      width={640}
      maskClosable={false}
      className="cx-ftp-dialog"
      title={
        <span className="cx-ftp-title">
          <span className="cx-ftp-dtu">{dtu.name}</span>
          {state}
        </span>
      }
      onCancel={onClose}
      footer={
        <Button type="primary" onClick={onClose}>
          {t('r0/TUu', '确定')}
        </Button>
      }
    >
      <div className="cx-ftp-body">
        <div className="cx-ftp-path">
          {!atTop(path) && (
            <ArrowLeftOutlined className="cx-ftp-up" aria-label={t('fT5upd', '返回上一级')} {...pressable(up)} onClick={up} />
          )}
          <span>{t('KXpUD6', '主目录')}</span>
          {path && <b className="cx-ftp-cwd">{path}</b>}
        </div>
        <div className="cx-ftp-list" ref={listRef} onContextMenu={openMenu}>
          <Spin spinning={conn === null || working}>
            <Table<DirFile>
              size="small"
              bordered
              rowKey="name"
              pagination={false}
              columns={columns}
              dataSource={entries}
              scroll={{ y: 360 }}
              rowClassName={(r) => (r.name === selected ? 'cx-ftp-selected' : '')}
              onRow={(r) => ({
                onClick: () => dir && setSelected(r.name),
                onDoubleClick: () => dir && enter(r),
                onContextMenu: () => dir && setSelected(r.name),
              })}
            />
          </Spin>
        </div>
        {get && <Overlay title={t('TA03Ee', '下载中...')} pair={get} />}
        {put && <Overlay title={t('ZlR0Q6', '上传中...')} pair={put} />}
      </div>
      {menu &&
        createPortal(
          <ul className="cx-ftp-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
            {items.map((it) => (
              <li
                key={it.key}
                role="menuitem"
                className={it.enabled ? 'cx-ftp-menu-item' : 'cx-ftp-menu-item cx-ftp-menu-off'}
                aria-disabled={!it.enabled}
                data-key={it.key}
                onClick={(e) => {
                  e.stopPropagation();
                  if (!it.enabled) return;
                  setMenu(null);
                  it.run();
                }}
              >
                {it.label}
              </li>
            ))}
          </ul>,
          canvas,
        )}
      <Modal
        open={naming}
        title={t('zE9i7l', '新建文件夹')}
        width="24rem"
        closable={false}
        maskClosable={false}
        okText={t('r0/TUu', '确定')}
        cancelText={t('2QzYmY', '取消')}
        onOk={() => void makeDir()}
        onCancel={() => {
          setNaming(false);
          form.resetFields();
        }}
      >
        <Form form={form} layout="vertical">
          <Form.Item name="name" label={t('E5dbUn', '名称')} rules={[{ required: true, message: t('CmElc4', '请输入文件名') }]}>
            <Input autoFocus />
          </Form.Item>
        </Form>
      </Modal>
    </Modal>
  );
}
