// Framing of the watch protocol as the host sees it: a 16-byte
// little-endian header (magic, type, frame length, reserved, payload
// length), a BSON payload, zero padding to a multiple of four.
import { BSON } from 'bson';

export const MAGIC = 0x2552;
export const HEADER = 16;

export enum Kind {
  Heartbeat = 0,
  Fetch = 1,
  Read = 2,
  Write = 3,
}

export interface Frame {
  kind: number;
  payload: Buffer; // exactly the payload-length bytes
}

export function encodeFrame(kind: number, doc?: Record<string, unknown>): Buffer {
  const payload = doc === undefined ? Buffer.alloc(0) : Buffer.from(BSON.serialize(doc));
  const padded = (payload.length + 3) & ~3;
  const out = Buffer.alloc(HEADER + padded);
  out.writeUInt16LE(MAGIC, 0);
  out.writeUInt16LE(kind, 2);
  out.writeInt32LE(HEADER + padded, 4);
  out.writeUInt32LE(0, 8);
  out.writeUInt32LE(payload.length, 12);
  payload.copy(out, HEADER);
  return out;
}

// Accumulates stream bytes and hands out whole frames. Garbage before a
// header is skipped byte by byte; a header whose lengths make no sense is
// skipped whole.
export class FrameReader {
  private buf: Buffer = Buffer.alloc(0);

  push(chunk: Buffer): Frame[] {
    this.buf = this.buf.length ? Buffer.concat([this.buf, chunk]) : chunk;
    const out: Frame[] = [];
    let at = 0;
    while (this.buf.length - at >= HEADER) {
      if (this.buf.readUInt16LE(at) !== MAGIC) {
        at += 1;
        continue;
      }
      const total = this.buf.readInt32LE(at + 4);
      const plen = this.buf.readUInt32LE(at + 12);
      if (total < HEADER || plen > total - HEADER) {
        at += HEADER;
        continue;
      }
      if (this.buf.length - at < total) break;
      out.push({
        kind: this.buf.readUInt16LE(at + 2),
        payload: this.buf.subarray(at + HEADER, at + HEADER + plen),
      });
      at += total;
    }
    this.buf = Buffer.from(this.buf.subarray(at));
    return out;
  }
}

// Renders a BSON document as JSON text with its keys in the order they were
// on the wire (JavaScript objects would reorder numeric keys), so that a
// test can see exactly what the client sent.
export function wireText(doc: Buffer): string {
  let pos = 0;
  const cstr = (): string => {
    const end = doc.indexOf(0, pos);
    if (end < 0) throw new Error('unterminated key');
    const s = doc.toString('utf8', pos, end);
    pos = end + 1;
    return s;
  };
  const value = (type: number): string => {
    switch (type) {
      case 0x01: {
        const v = doc.readDoubleLE(pos);
        pos += 8;
        return Number.isInteger(v) ? v.toFixed(1) : JSON.stringify(v);
      }
      case 0x02: {
        const len = doc.readInt32LE(pos);
        const s = doc.toString('utf8', pos + 4, pos + 4 + len - 1);
        pos += 4 + len;
        return JSON.stringify(s);
      }
      case 0x03:
        return document(false);
      case 0x04:
        return document(true);
      case 0x08:
        return doc[pos++] ? 'true' : 'false';
      case 0x0a:
        return 'null';
      case 0x10: {
        const v = doc.readInt32LE(pos);
        pos += 4;
        return String(v);
      }
      case 0x12: {
        const v = doc.readBigInt64LE(pos);
        pos += 8;
        return v.toString();
      }
      default:
        throw new Error(`element type ${type}`);
    }
  };
  const document = (array: boolean): string => {
    const start = pos;
    const size = doc.readInt32LE(pos);
    pos += 4;
    const parts: string[] = [];
    while (pos < start + size - 1) {
      const type = doc[pos++];
      const key = cstr();
      const v = value(type);
      parts.push(array ? v : `${JSON.stringify(key)}:${v}`);
    }
    pos = start + size;
    return array ? `[${parts.join(',')}]` : `{${parts.join(',')}}`;
  };
  return document(false);
}
