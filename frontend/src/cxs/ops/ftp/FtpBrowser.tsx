// The file system of a DTU's FTP service over the remote network: move
// through folders, upload a file from the PC, download one to the PC,
// create and remove folders. The back end holds the one FTP connection and
// reports transfers by events (useFtpSession); closing the dialog cancels
// them and disconnects.
import { useEffect, useRef, useState } from 'react';
import { Button, Modal, Spin, Table } from 'antd';

import { t } from '../../../locales';
import { askConfirm } from '../../../request/notify';
import { toast } from '../../../ui/feedback';
import type { OpsDtu } from '../api';
import { deleteEntry, download, newDir, upload } from './data';
import type { DirFile } from './files';
import FtpMenu, { useMenuAt, type MenuItem } from './FtpMenu';
import NewFolderDialog from './NewFolderDialog';
import { columns, ConnState, Overlay, PathBar } from './parts';
import { useFtpSession } from './useFtpSession';
import './ftp.css';

export interface FtpBrowserProps {
  dtu: OpsDtu;
  onClose: () => void;
}

export default function FtpBrowser({ dtu, onClose }: FtpBrowserProps) {
  const { conn, dir, path, entries, chosen, select, working, get, put, list, step, enter, up } = useFtpSession(dtu);
  const [menu, openMenu, hideMenu] = useMenuAt();
  const [naming, setNaming] = useState(false);
  // The listing scrolls by itself: keyboard users reach it with Tab and
  // scroll it with the arrow keys.
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector('.ant-table-body')?.setAttribute('tabindex', '0');
  });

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

  const items: MenuItem[] = [
    { key: 'refresh', label: t('ifPiLF', '刷新'), enabled: true, run: () => void list() },
    // Without a connection an upload would ask for a file and then end
    // without a word: it waits for the connection like the others.
    { key: 'upload', label: t('Pr5yBM', '上传'), enabled: conn === '', run: () => void doUpload() },
    { key: 'download', label: t('Msn5jB', '下载'), enabled: !!chosen && chosen.type !== 'folder', run: () => void doDownload() },
    { key: 'mkdir', label: t('zE9i7l', '新建文件夹'), enabled: conn === '', run: () => setNaming(true) },
    { key: 'delete', label: t('rY3BZW', '删除'), enabled: !!chosen, run: () => void doDelete() },
  ];

  return (
    <Modal
      open
      width={640}
      maskClosable={false}
      className="cx-ftp-dialog"
      title={
        <span className="cx-ftp-title">
          <span className="cx-ftp-dtu">{dtu.name}</span>
          <ConnState conn={conn} />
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
        <PathBar path={path} up={up} />
        <div className="cx-ftp-list" ref={listRef} onContextMenu={openMenu}>
          <Spin spinning={conn === null || working}>
            <Table<DirFile>
              size="small"
              bordered
              rowKey="name"
              pagination={false}
              columns={columns()}
              dataSource={entries}
              scroll={{ y: 360 }}
              rowClassName={(r) => (r.name === chosen?.name ? 'cx-ftp-selected' : '')}
              onRow={(r) => ({
                onClick: () => dir && select(r.name),
                onDoubleClick: () => dir && enter(r),
                onContextMenu: () => dir && select(r.name),
              })}
            />
          </Spin>
        </div>
        {get && <Overlay title={t('TA03Ee', '下载中...')} pair={get} />}
        {put && <Overlay title={t('ZlR0Q6', '上传中...')} pair={put} />}
      </div>
      {menu && <FtpMenu at={menu} items={items} onHide={hideMenu} />}
      <NewFolderDialog
        open={naming}
        onCancel={() => setNaming(false)}
        onName={(name) => {
          setNaming(false);
          void step(newDir(name));
        }}
      />
    </Modal>
  );
}
