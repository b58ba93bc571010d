// The HMI watches a limited number of elements at once (an array counts
// each element): the editor's arithmetic over the two lists.
import type { HxpVar } from './store';

const load = (vars: Pick<HxpVar, 'arrLen'>[]) => vars.reduce((n, v) => n + (Number(v.arrLen) || 0), 0);

export interface Limits {
  // the elements of the chosen list ("Selected")
  chosen: number;
  // limit minus the chosen and the pending left selection ("Remain")
  remaining: number;
}

export function limits(limit: number, chosen: HxpVar[], pending: HxpVar[]): Limits {
  const c = load(chosen);
  return { chosen: c, remaining: limit - load(pending) - c };
}

// A left row that is not selected cannot be when it needs more than
// remains.
export const leftRowDisabled = (v: HxpVar, selected: boolean, remaining: number) => !selected && (Number(v.arrLen) || 0) > remaining;

// "Select all" on the left is offered only when every row the search
// shows would fit beside the chosen ones.
export const leftSelectAllHidden = (shown: HxpVar[], limit: number, chosenLoad: number) => load(shown) > limit - chosenLoad;
