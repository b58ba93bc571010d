// The HMI project the simulated host serves: a list of variables of the
// usual data types whose values move with time, and the write rules.
import { Double, Int32, Long } from 'bson';

// Data type codes of the variable records.
export const T = {
  BIT: 0,
  BOOL: 1,
  S8: 2,
  U8: 3,
  S16: 4,
  U16: 5,
  S32: 6,
  U32: 7,
  S64: 8,
  U64: 9,
  FLOAT: 10,
  DOUBLE: 11,
  STRING: 12,
  TIMESTAMP: 18,
} as const;
export const RW = { ReadWrite: 0, ReadOnly: 1, WriteOnly: 2 } as const;

export interface Variable {
  id: number;
  name: string;
  type: number;
  varLen: number;
  arrLen: number;
  rwMode: number;
  value: number | string | boolean | number[];
}

const CYCLE = [T.BOOL, T.S16, T.U16, T.S32, T.FLOAT, T.DOUBLE, T.STRING, T.U8, T.S64, T.TIMESTAMP, T.U32, T.BIT];
const LEN: Record<number, number> = { 0: 1, 1: 1, 2: 1, 3: 1, 4: 2, 5: 2, 6: 4, 7: 4, 8: 8, 9: 8, 10: 4, 11: 8, 12: 32, 18: 12 };

export class Project {
  readonly vars: Variable[] = [];
  private tick = 0;

  constructor(
    count: number,
    readonly limit: number,
  ) {
    for (let i = 1; i <= count; i++) {
      const type = CYCLE[(i - 1) % CYCLE.length];
      this.vars.push({
        id: i,
        name: `Var_${String(i).padStart(3, '0')}`,
        type,
        varLen: LEN[type],
        arrLen: type === T.TIMESTAMP ? 6 : 1,
        rwMode: i % 7 === 0 ? RW.ReadOnly : RW.ReadWrite,
        value: initial(type, i),
      });
    }
  }

  byId(id: number): Variable | undefined {
    return id >= 1 && id <= this.vars.length ? this.vars[id - 1] : undefined;
  }

  // The fetch reply.
  list(): Record<string, unknown> {
    return {
      vars: this.vars.map((v) => ({
        id: v.id,
        name: v.name,
        type: v.type,
        varLen: v.varLen,
        arrLen: v.arrLen,
        rwMode: v.rwMode,
      })),
      limit: this.limit,
    };
  }

  // Values move a step on every call, as a running machine's would.
  advance(): void {
    this.tick++;
    for (const v of this.vars) {
      if (v.rwMode === RW.ReadOnly) v.value = initial(v.type, v.id + this.tick);
    }
  }

  // A read reply: id -> value for the registered ids that exist, at most
  // limit of them, in the order registered.
  values(ids: number[]): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    let n = 0;
    for (const id of ids) {
      const v = this.byId(id);
      if (!v || v.rwMode === RW.WriteOnly || n >= this.limit) continue;
      out[String(id)] = bsonValue(v);
      n++;
    }
    return out;
  }

  // A write: each id -> "ok" or the reason it was refused.
  write(doc: Record<string, unknown>): Record<string, unknown> {
    const result: Record<string, string> = {};
    for (const [key, raw] of Object.entries(doc)) {
      const v = this.byId(Number(key));
      if (!v || String(v.id) !== key) result[key] = 'unknown variable';
      else if (v.rwMode === RW.ReadOnly) result[key] = 'read only';
      else {
        const val = plain(raw);
        if (!fits(v.type, val)) result[key] = 'bad value';
        else {
          v.value = val as Variable['value'];
          result[key] = 'ok';
        }
      }
    }
    return result;
  }
}

function initial(type: number, seed: number): Variable['value'] {
  switch (type) {
    case T.BIT:
    case T.BOOL:
      return seed % 2 === 0;
    case T.FLOAT:
    case T.DOUBLE:
      return Math.round(Math.sin(seed / 10) * 10000) / 100 + 0.5;
    case T.STRING:
      return `text ${seed}`;
    case T.TIMESTAMP:
      return [2024, 1 + (seed % 12), 1 + (seed % 28), seed % 24, seed % 60, (seed * 7) % 60];
    case T.S16:
      return ((seed * 37) % 60000) - 30000;
    default:
      return (seed * 37) % 250;
  }
}

function plain(v: unknown): unknown {
  if (v instanceof Int32 || v instanceof Double) return v.valueOf();
  if (v instanceof Long) return v.toNumber();
  return v;
}

function fits(type: number, v: unknown): boolean {
  switch (type) {
    case T.BIT:
    case T.BOOL:
      return typeof v === 'boolean' || v === 0 || v === 1;
    case T.STRING:
      return typeof v === 'string';
    case T.TIMESTAMP:
      return Array.isArray(v) && v.length === 6;
    case T.FLOAT:
    case T.DOUBLE:
      return typeof v === 'number';
    default:
      return typeof v === 'number' && Number.isInteger(v);
  }
}

function bsonValue(v: Variable): unknown {
  const val = v.value;
  if (v.type === T.FLOAT || v.type === T.DOUBLE) return new Double(Number(val));
  if (v.type === T.S64 || v.type === T.U64) return Long.fromNumber(Number(val));
  if ((v.type === T.BIT || v.type === T.BOOL) && typeof val === 'number') return val !== 0;
  if (typeof val === 'number') return new Int32(val);
  if (Array.isArray(val)) return val.map((x) => new Int32(x));
  return val;
}
