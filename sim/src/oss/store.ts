// Where the object storage's buckets come from: the simulated cloud's one
// bucket of releases, or a folder of buckets that a test fills (the object
// storage run alone, peer.ts).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export interface ObjectSource {
  key: string;
  lastModified: Date;
  /** The bytes; read when asked so that a client built after the start is served. */
  bytes: () => Buffer;
}

export interface ObjectStore {
  buckets(): string[];
  /** A bucket's objects, or undefined when there is no such bucket. */
  objects(bucket: string): ObjectSource[] | undefined;
  /** Stores an object whole; absent for a read-only store. */
  put?(bucket: string, key: string, data: Buffer): void;
}

export function fixedStore(bucket: string, objects: ObjectSource[]): ObjectStore {
  return { buckets: () => [bucket], objects: (b) => (b === bucket ? objects : undefined) };
}

/** Each key percent-encoded whole, so that "Ostrel/" and "Ostrel/a/b" are plain files of the bucket's folder. */
export const keyFile = (key: string) =>
  encodeURIComponent(key).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);

/**
 * One folder per bucket under root, each object a file named by its key
 * (keyFile); an object's last-modified time is its file's.
 */
export function folderStore(root: string): ObjectStore {
  const dir = (bucket: string) => path.join(root, bucket);
  const isBucket = (bucket: string) =>
    !!bucket &&
    !bucket.startsWith('.') &&
    !bucket.includes('/') &&
    fs.statSync(dir(bucket), { throwIfNoEntry: false })?.isDirectory() === true;
  return {
    buckets: () => (fs.existsSync(root) ? fs.readdirSync(root).filter(isBucket).sort() : []),
    objects(bucket) {
      if (!isBucket(bucket)) return undefined;
      const out: ObjectSource[] = [];
      for (const name of fs.readdirSync(dir(bucket))) {
        const file = path.join(dir(bucket), name);
        const st = fs.statSync(file, { throwIfNoEntry: false });
        if (!st?.isFile()) continue;
        let key: string;
        try {
          key = decodeURIComponent(name);
        } catch {
          continue;
        }
        out.push({ key, lastModified: st.mtime, bytes: () => fs.readFileSync(file) });
      }
      return out;
    },
    put(bucket, key, data) {
      // Written beside the buckets, so that a listing never shows a half object.
      const tmp = path.join(root, `.upload-${crypto.randomBytes(6).toString('hex')}`);
      fs.writeFileSync(tmp, data);
      fs.renameSync(tmp, path.join(dir(bucket), keyFile(key)));
    },
  };
}
