// Reading the DTU import workbook: the multipart upload and the sheet rows.
import type ExcelJS from 'exceljs';

export interface Part {
  name: string;
  filename: string;
  contentType: string;
  data: Buffer;
}

export function parseMultipart(contentType: string, body: Buffer): Part[] | null {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType);
  if (!/^multipart\/form-data/i.test(contentType) || !m) return null;
  const boundary = Buffer.from(`--${(m[1] ?? m[2]).trim()}`);
  const parts: Part[] = [];
  let pos = body.indexOf(boundary);
  if (pos < 0) return null;
  for (;;) {
    pos += boundary.length;
    if (body.subarray(pos, pos + 2).toString() === '--') break;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) return null;
    const head = body.subarray(pos, headEnd).toString('utf8');
    const next = body.indexOf(boundary, headEnd + 4);
    if (next < 0) return null;
    const data = body.subarray(headEnd + 4, next - 2); // drop the CR LF before the boundary
    const disp = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? '';
    parts.push({
      name: /\bname="([^"]*)"/i.exec(disp)?.[1] ?? '',
      filename: /\bfilename="([^"]*)"/i.exec(disp)?.[1] ?? '',
      contentType: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? '',
      data,
    });
    pos = next;
  }
  return parts;
}

export interface SheetRow {
  row: number;
  cells: string[]; // name, serial number, model, group, remarks
  typeError: boolean; // a cell held a date, a boolean or an error value
}

/** The rows below the header of the workbook's first sheet; null when the bytes are no xlsx workbook. */
export async function readRows(data: Buffer): Promise<SheetRow[] | null> {
  // Loaded on first use: the library is large and most runs never import a sheet.
  const { default: Excel } = await import('exceljs');
  const wb = new Excel.Workbook();
  try {
    await wb.xlsx.load(data as unknown as ArrayBuffer);
  } catch {
    return null;
  }
  const sheet = wb.worksheets[0];
  if (!sheet) return null;
  const rows: SheetRow[] = [];
  sheet.eachRow({ includeEmpty: false }, (row, n) => {
    if (n === 1) return; // the header row of the template
    let typeError = false;
    const cells: string[] = [];
    for (let c = 1; c <= 5; c++) {
      const [text, bad] = cellText(row.getCell(c).value);
      if (bad) typeError = true;
      cells.push(text);
    }
    if (cells.every((c) => c === '') && !typeError) return;
    rows.push({ row: n, cells, typeError });
  });
  return rows;
}

function cellText(v: ExcelJS.CellValue): [string, boolean] {
  if (v === null || v === undefined) return ['', false];
  if (typeof v === 'string') return [v.trim(), false];
  if (typeof v === 'number') return [Number.isInteger(v) ? v.toFixed(0) : String(v), false];
  if (typeof v === 'boolean' || v instanceof Date) return [String(v), true];
  if (typeof v === 'object') {
    if ('richText' in v)
      return [
        v.richText
          .map((t) => t.text)
          .join('')
          .trim(),
        false,
      ];
    if ('error' in v) return [String(v.error), true];
    if ('text' in v && typeof v.text === 'string') return [v.text.trim(), false];
    if ('result' in v) return cellText((v as { result?: ExcelJS.CellValue }).result ?? null);
  }
  return [String(v), true];
}
