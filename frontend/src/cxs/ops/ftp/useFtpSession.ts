// The dialog's one FTP session: connect on opening, hear the transfers'
// progress and ends, read the current folder and move through folders; a
// step that went through clears the selection and reads the folder again.
// However the dialog goes away the session stops listening,
// cancels its transfers and disconnects; the next opening connects only
// once that disconnect has answered.
import { useEffect, useRef, useState } from 'react';

import { emit, on } from '../../../runtime';
import { t } from '../../../locales';
import { toast } from '../../../ui/feedback';
import type { OpsDtu } from '../api';
import { sessionSlot } from '../session';
import { DTU_FTP_PORT, DTU_FTP_USER, dtuFtpPassword } from '../settings';
import { connectDtuFtp, currentDir, disconnectDtuFtp, enterDir, enterParentDir } from './data';
import { atTop, withSizes, type Dir, type DirFile } from './files';

// Bytes sent and bytes in all of a running transfer.
export type Pair = [number, number];

const pairOf = (v: unknown): Pair | null => (Array.isArray(v) && v.length >= 2 ? [Number(v[0]) || 0, Number(v[1]) || 0] : null);

const slot = sessionSlot();

export interface FtpSession {
  // null while connecting, "" once connected, else the error
  conn: string | null;
  dir: Dir | null;
  // the current folder's path and entries, and the one the user picked
  path: string;
  entries: DirFile[];
  chosen: DirFile | undefined;
  select: (name: string) => void;
  // a listing or a step is running
  working: boolean;
  get: Pair | null;
  put: Pair | null;
  // reads the current folder again
  list: () => Promise<void>;
  // runs a step on the current folder
  step: (p: Promise<{ err: string }>) => Promise<void>;
  // into a folder, and up to the parent unless at the top
  enter: (e: DirFile) => void;
  up: () => void;
}

export function useFtpSession(dtu: OpsDtu): FtpSession {
  const [conn, setConn] = useState<string | null>(null);
  const [dir, setDir] = useState<Dir | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [get, setGet] = useState<Pair | null>(null);
  const [put, setPut] = useState<Pair | null>(null);
  const closed = useRef(false);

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

  const entries = withSizes(dir?.dir_file);
  const path = dir?.path ?? '';
  return {
    conn,
    dir,
    path,
    entries,
    chosen: entries.find((e) => e.name === selected),
    select: setSelected,
    working,
    get,
    put,
    list,
    step,
    enter: (e) => {
      if (e.type === 'folder') void step(enterDir(path, e.name));
    },
    up: () => {
      if (!atTop(path)) void step(enterParentDir());
    },
  };
}
