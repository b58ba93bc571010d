// The spreadsheet import: the template through the folder dialog, the file
// through the file dialog or dropped onto the drop zone, and the result of
// every row.
import { useEffect, useRef, useState } from 'react';
import { Modal, Radio, Spin, Table, type TableColumnsType } from 'antd';
import { FileExcelOutlined, InboxOutlined } from '@ant-design/icons';

import { on } from '../../../runtime';
import { t, tm } from '../../../locales';
import { toast } from '../../../ui/feedback';
import { chooseImportFile, downloadTemplate, uploadDtuXls } from './data';
import { droppedFile, filterImport, IMPORT_FAILURES, importCounts, importRows, resultCell } from './rules';
import type { ImportFilter, ImportRow } from './type';
import ActionLink from '../../../components/ActionLink';

// Elements that accept dropped files carry this attribute.
const DROP_TARGET = 'data-drop-target';

function onDropTarget(zone: HTMLElement | null, x: unknown, y: unknown): boolean {
  if (!zone || typeof x !== 'number' || typeof y !== 'number') return false;
  const hit = document.elementFromPoint(x, y);
  return !!hit && hit.closest(`[${DROP_TARGET}]`) === zone;
}

export default function DtuImport({ onClose }: { onClose: () => void }) {
  const zone = useRef<HTMLDivElement>(null);
  const [busy, setBusy] = useState(false);
  const [rows, setRows] = useState<ImportRow[] | null>(null);
  const [filter, setFilter] = useState<ImportFilter>(0);
  const busyRef = useRef(false);

  const upload = async (path: string) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const a = await uploadDtuXls(path);
    busyRef.current = false;
    setBusy(false);
    if (a.err) {
      toast.error(Object.hasOwn(IMPORT_FAILURES, a.err) ? tm(IMPORT_FAILURES[a.err]) : t('3aGjKn', '上传失败'));
    }
    setRows(importRows(a.data));
    setFilter(0);
  };

  const choose = async () => {
    if (busyRef.current) return;
    const a = await chooseImportFile(t('9An3yt', '请选择设备导入文件'));
    if (a.err || !a.data) return;
    await upload(String(a.data));
  };

  // Files dropped onto the window reach the page as an event; only a single
  // file on the drop zone is taken, and only while this dialog is open.
  const uploadRef = useRef(upload);
  uploadRef.current = upload;
  useEffect(
    () =>
      on('window:file:drop', (x: unknown, y: unknown, paths: unknown) => {
        const path = droppedFile(paths, onDropTarget(zone.current, x, y));
        if (path) void uploadRef.current(path);
      }),
    [],
  );
  // The page itself must not open a file dropped on it.
  useEffect(() => {
    const stop = (e: DragEvent) => e.preventDefault();
    window.addEventListener('dragover', stop);
    window.addEventListener('drop', stop);
    return () => {
      window.removeEventListener('dragover', stop);
      window.removeEventListener('drop', stop);
    };
  }, []);

  const download = async () => {
    const a = await downloadTemplate(t('zjqLjb', '设备导入模板'));
    if (a.err) toast.error(`${t('tbwTum', '下载失败')}:${a.err}`);
    else toast.success(t('jW0K7x', '下载成功'));
  };

  const [all, ok, ng] = rows ? importCounts(rows) : [0, 0, 0];
  const columns: TableColumnsType<ImportRow> = [
    { title: t('E5dbUn', '名称'), dataIndex: 'name', key: 'name', width: 140 },
    { title: t('VE7SXo', '序列号'), dataIndex: 'dn', key: 'dn', width: 140 },
    { title: t('eYMUCR', '设备型号'), dataIndex: 'model', key: 'model' },
    { title: t('PvE5yW', '分组'), dataIndex: 'grp_name', key: 'grp_name' },
    { title: t('aJwjux', '备注'), dataIndex: 'remarks', key: 'remarks' },
    {
      title: t('x2om1e', '结果'),
      key: 'err',
      render: (_, r) => {
        const c = resultCell(r.err);
        return c ? <span className={c.kind === 'warn' ? 'cx-result-warn' : 'cx-result-fail'}>{tm(c.text)}</span> : null;
      },
    },
  ];

  return (
    <Modal
      open
      width={800}
      footer={null}
      maskClosable={false}
      className="cx-dtu-import-dialog"
      onCancel={onClose}
      title={
        <span className="cx-import-title">
          {t('lGbkF1', '设备导入')}(
          <ActionLink className="cx-template-download" onClick={() => void download()}>
            {t('DOGWqz', '模板下载')}
            {'  : '}
            <FileExcelOutlined />
          </ActionLink>
          )
        </span>
      }
    >
      <Spin spinning={busy}>
        <div ref={zone} className="cx-dropzone" {...{ [DROP_TARGET]: '' }} onClick={() => void choose()}>
          <InboxOutlined />
          <span>{t('7KxVjd', '点击或拖拽Excel文件上传')}</span>
        </div>
        {rows && (
          <div className="cx-import-result">
            <Radio.Group
              size="small"
              optionType="button"
              className="cx-import-filter"
              value={filter}
              onChange={(e) => setFilter(e.target.value as ImportFilter)}
              options={[
                { value: 0, label: `${t('S9Jhna', '全部')}:${all}` },
                { value: 1, label: <span className="cx-import-ok">{`${t('wKkYid', '成功')}:${ok}`}</span> },
                { value: 2, label: <span className="cx-import-ng">{`${t('lofu6W', '失败')}:${ng}`}</span> },
              ]}
            />
            <Table<ImportRow>
              className="cx-import-table"
              size="small"
              bordered
              rowKey="id"
              pagination={false}
              scroll={{ y: 275 }}
              columns={columns}
              dataSource={filterImport(rows, filter)}
            />
          </div>
        )}
      </Spin>
    </Modal>
  );
}
