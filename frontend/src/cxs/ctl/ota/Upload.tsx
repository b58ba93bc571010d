// "Add file": choose the type, pick a file, push it to the server's FTP
// service (progress from "ftp:put") and register the pushed file with the
// record of "ftp:put:end". A push that fails answers why; closing the
// dialog stops listening, so a transfer still running registers nothing.
// The push's answer carries the same record: events sent while the event
// channel was reconnecting are lost, and the file is registered from the
// answer then, once whichever of the two comes first. A push that an
// earlier opening left running still sends its events: the dialog follows
// only the push it started itself, and registers only the file it chose.
import { useEffect, useRef, useState } from 'react';
import { Button, Modal, Progress, Segmented } from 'antd';
import { PlusOutlined } from '@ant-design/icons';

import { t, tm } from '../../../locales';
import { dataOf } from '../../../request/request';
import { on, type PutReq } from '../../../runtime';
import { uiLog } from '../../../runtime/log';
import { toast } from '../../../ui/feedback';
import { ftpPutOta, getFilePath, otaEnd, otaUdt } from './data';
import { fileTypeData, PROJECT } from './rules';

export interface UploadProps {
  onClose: () => void;
  onDone: () => void;
  setBusy: (busy: boolean) => void;
}

export function percentOf(sent: number, total: number): number {
  if (!(total > 0)) return 100;
  return Math.round((sent / total) * 100);
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? '';

export default function Upload({ onClose, onDone, setBusy }: UploadProps) {
  const [kind, setKind] = useState<string>(PROJECT);
  // null until a transfer reports progress: the type choice and the square
  // show until then.
  const [percent, setPercent] = useState<number | null>(null);
  const [starting, setStarting] = useState(false);
  const open = useRef(true);
  // Whether the current push's record went to the server already.
  const registered = useRef(false);
  // The base name of the file this dialog is pushing, "" while none.
  const pushing = useRef('');

  const reset = () => {
    pushing.current = '';
    setPercent(null);
    setBusy(false);
    setStarting(false);
  };

  const register = async (rec: PutReq) => {
    if (registered.current || !open.current || !pushing.current || rec?.name !== pushing.current) return;
    registered.current = true;
    const r = await otaEnd(rec);
    if (!open.current) return;
    if (r?.ok === true) {
      toast.success(t('l8iifZ', '上传成功'));
      setBusy(false);
      onDone();
      onClose();
    } else {
      toast.error(t('uYBy32', '上传失败'));
      reset();
    }
  };

  useEffect(() => {
    open.current = true;
    const offPut = on('ftp:put', (p: unknown) => {
      if (!pushing.current) return;
      const [sent, total] = Array.isArray(p) ? (p as number[]) : [0, 0];
      setBusy(true);
      setPercent(percentOf(Number(sent), Number(total)));
    });
    const offEnd = on('ftp:put:end', (rec: unknown) => void register(rec as PutReq));
    return () => {
      open.current = false;
      offPut();
      offEnd();
      setBusy(false);
    };
    // The listeners live exactly as long as the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const start = async () => {
    if (starting) return;
    setStarting(true);
    uiLog.debug('ota upload: asking for the FTP account', { kind });
    const account = dataOf(await otaUdt());
    if (!open.current) return;
    if (!account || typeof account !== 'object' || !account.user) {
      // Without the region's FTP account nothing can be sent: say so, the
      // dialog stays for another try.
      uiLog.warn('ota upload: no FTP account from the server');
      toast.error(t('uYBy32', '上传失败'));
      setStarting(false);
      return;
    }
    const filters =
      kind === PROJECT
        ? [{ DisplayName: t('zLfGnP', '工程文件 (*.propkg)'), Pattern: '*.propkg' }]
        : [{ DisplayName: t('T4G9Pj', '配方文件(*)'), Pattern: '' }];
    const chosen = await getFilePath(filters, t('brE04r', '请选择文件'));
    if (!open.current) return;
    if (chosen.err || !chosen.data) {
      setStarting(false);
      return;
    }
    registered.current = false;
    pushing.current = baseName(chosen.data);
    const ack = await ftpPutOta(account.user, account.pass, kind, chosen.data);
    if (!open.current) return;
    if (ack.err) {
      // The push stored nothing and sends no end event: the user reads that
      // it failed in his language, the log keeps the push's own words.
      uiLog.warn('ota upload: push failed', { err: ack.err });
      toast.error(t('uYBy32', '上传失败'));
      reset();
      return;
    }
    if (ack.data && typeof ack.data === 'object') {
      await register(ack.data as PutReq);
      return;
    }
    setStarting(false);
  };

  return (
    <Modal
      open
      className="cx-ota-upload"
      title={t('ZhJ09T', '添加文件')}
      maskClosable={false}
      onCancel={onClose}
      footer={<Button onClick={onClose}>{t('sy6Ky8', '关闭')}</Button>}
    >
      {percent === null ? (
        <div className="cx-ota-upload-start">
          <Segmented
            className="cx-ota-kind"
            value={kind}
            onChange={(v) => setKind(String(v))}
            options={fileTypeData.map((o) => ({ value: o.value, label: tm(o.label) }))}
          />
          <button type="button" className="cx-ota-drop" disabled={starting} onClick={() => void start()}>
            <PlusOutlined />
            <span>{t('ro6CrY', '上传文件')}</span>
          </button>
        </div>
      ) : (
        <div className="cx-ota-upload-progress">
          {/* The number stays at 100 % too, until the file is registered. */}
          <Progress aria-label={t('oU7prg', '上传进度')} type="circle" status="normal" percent={percent} format={(p) => `${p}%`} />
        </div>
      )}
    </Modal>
  );
}
