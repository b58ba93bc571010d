import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { emit } from '../../../runtime';
import { installBackEnd } from '../../../test/fakes';
import { mount, settle } from '../../../test/dom';
import DtuImport from './Import';

const ROWS = [
  { id: 2, name: 'a', dn: 'X1', err: '' },
  { id: 3, name: 'b', dn: 'X2', err: 'NG_VPN_FAIL' },
  { id: 4, name: '', dn: 'X3', err: 'NULL_DN_OR_NAME' },
];

// Where a drop lands: on the drop zone or on some other element.
function dropOn(target: 'zone' | 'elsewhere') {
  document.elementFromPoint = () =>
    target === 'zone' ? document.querySelector('.cx-dropzone span') : document.querySelector('.ant-modal-title');
}

const drop = (paths: string[]) =>
  act(async () => {
    emit('window:file:drop', 10, 10, paths);
  });

const ownElementFromPoint = document.elementFromPoint;
afterEach(() => {
  document.body.innerHTML = '';
  document.elementFromPoint = ownElementFromPoint;
});

describe('import dialog', () => {
  it('uploads one file dropped on the zone, ignores two files or a drop beside it, and stops listening when closed', async () => {
    const b = installBackEnd({ UploadDtuXls: () => ({ data: ROWS, err: '' }) });
    const m = await mount(<DtuImport onClose={() => undefined} />);
    await settle();

    dropOn('zone');
    await drop(['/tmp/a.xlsx', '/tmp/b.xlsx']);
    dropOn('elsewhere');
    await drop(['/tmp/a.xlsx']);
    await settle();
    expect(b.callsOf('UploadDtuXls')).toEqual([]);

    dropOn('zone');
    await drop(['/tmp/a.xlsx']);
    await settle(50);
    expect(b.callsOf('UploadDtuXls')).toEqual([['/tmp/a.xlsx']]);
    const labels = [...document.querySelectorAll('.cx-import-filter label')].map((l) => l.textContent);
    expect(labels).toEqual(['全部:3', '成功:2', '失败:1']);
    expect(document.querySelector('.cx-result-warn')?.textContent).toBe('VPN未初始化');
    expect(document.querySelector('.cx-result-fail')?.textContent).toBe('缺少型号或名称');

    await m.unmount();
    await drop(['/tmp/c.xlsx']);
    expect(b.callsOf('UploadDtuXls')).toHaveLength(1);
  }, 60_000);

  it('takes the file from the file dialog; a cancelled dialog uploads nothing', async () => {
    let answer = '';
    const b = installBackEnd({
      GetFilePath: () => ({ data: answer, err: '' }),
      UploadDtuXls: () => ({ data: 'NG_TYPE', err: 'NG_UPLOAD' }),
    });
    await mount(<DtuImport onClose={() => undefined} />);
    const zone = document.querySelector<HTMLElement>('.cx-dropzone')!;
    await act(async () => zone.click());
    await settle();
    expect(b.callsOf('GetFilePath')).toEqual([[[{ DisplayName: 'Excel (*.xls;*.xlsx)', Pattern: '*.xls;*.xlsx' }], '请选择设备导入文件']]);
    expect(b.callsOf('UploadDtuXls')).toEqual([]);

    answer = '/tmp/not-a-workbook.xlsx';
    await act(async () => zone.click());
    await settle(50);
    expect(b.callsOf('UploadDtuXls')).toEqual([['/tmp/not-a-workbook.xlsx']]);
    // A refused file leaves no result view behind.
    expect(document.querySelector('.cx-import-result')).toBeNull();
  }, 60_000);
});
