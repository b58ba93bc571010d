// Returning to the start: the application's address without its hash,
// which loads the UI anew (start-up data, landing).
export function startAddress(): string {
  const { origin, pathname, search } = window.location;
  return `${origin}${pathname}${search}`;
}

export const nav = {
  reloadToStart(): void {
    window.location.replace(startAddress());
  },
};
