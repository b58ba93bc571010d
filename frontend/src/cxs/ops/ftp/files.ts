// How the FTP browser shows a folder entry: its icon and its size.

export interface DirFile {
  name: string;
  type: string;
  size?: number;
  updated_at?: string;
  ext?: string;
}

export interface Dir {
  path: string;
  dir_file: DirFile[] | null;
}

export type IconKind =
  'folder' | 'program' | 'word' | 'sheet' | 'slides' | 'pdf' | 'text' | 'archive' | 'picture' | 'sound' | 'video' | 'code' | 'unknown';

const KINDS: Record<string, IconKind> = {
  folder: 'folder',
  '.doc': 'word',
  '.xls': 'sheet',
  '.ppt': 'slides',
  '.pdf': 'pdf',
  '.txt': 'text',
};
const FAMILIES: Array<[IconKind, string[]]> = [
  ['program', ['.exe', '.msi', '.bat', '.sh', '.apk', '.jar']],
  ['archive', ['.zip', '.rar', '.7z', '.tar', '.gz']],
  ['picture', ['.jpg', '.png', '.gif', '.bmp', '.svg', '.tiff']],
  ['sound', ['.mp3', '.wav', '.flac', '.aac', '.ogg']],
  ['video', ['.mp4', '.avi', '.mkv', '.mov', '.wmv']],
  ['code', ['.html', '.css', '.js', '.py', '.java', '.cpp', '.cs']],
];
for (const [kind, exts] of FAMILIES) for (const e of exts) KINDS[e] = kind;

// The entry's type first, then its extension (in any case), else unknown.
export function iconKind(f: Pick<DirFile, 'type' | 'ext'>): IconKind {
  return KINDS[f.type] ?? KINDS[(f.ext ?? '').toLowerCase()] ?? 'unknown';
}

const UNITS = ['B', 'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'];

// Whole units of 1024: empty for a folder or a missing size, "0 B" for 0.
export function formatBytes(size: number | undefined | null, type?: string): string {
  if (type === 'folder' || typeof size !== 'number' || !Number.isFinite(size) || size < 0) return '';
  if (size === 0) return '0 B';
  let n = 0;
  while (n < UNITS.length - 1 && size >= 1024 ** (n + 1)) n++;
  return `${Math.round(size / 1024 ** n)} ${UNITS[n]}`;
}

// The back end leaves "size" out when it is 0, so a file listed without
// one is empty (a folder keeps no size).
export function withSizes(list: DirFile[] | null | undefined): DirFile[] {
  return (list ?? []).map((f) => (f.type === 'file' && typeof f.size !== 'number' ? { ...f, size: 0 } : f));
}

// The top of the remote file system has no folder above it.
export const atTop = (path: string | undefined) => !path || path === '/';

// A transfer's progress as the overlay writes it.
export function percent(done: number, total: number): string {
  const p = total > 0 ? (done / total) * 100 : 0;
  return `${p.toFixed(2)}%`;
}
