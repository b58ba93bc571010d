// A closed dialog gives the focus back to what had it when the dialog
// opened, so a keyboard user goes on where he was. The toolkit does this
// for a dialog that animates closed; most of the screens' dialogs are taken
// out of the page when they close, which leaves the focus nowhere. This
// watches the page for dialogs coming and going and, when one has gone and
// the focus is nowhere, puts it back on the element that opened it.
const DIALOG = '.ant-modal-wrap, .ant-drawer-open';

function openDialogs(doc: Document): Element[] {
  return [...doc.querySelectorAll(DIALOG)].filter((d) => (d as HTMLElement).style.display !== 'none');
}

export function returnFocusFromDialogs(doc: Document = document): () => void {
  // Open dialogs, oldest first, each with the element it was opened from.
  let open: Array<{ dialog: Element; opener: HTMLElement | null }> = [];
  // The last elements that had the focus, newest last (a dialog may take
  // the focus before it is seen here).
  const recent: HTMLElement[] = [];
  const onFocus = (e: FocusEvent) => {
    if (!(e.target instanceof HTMLElement)) return;
    recent.push(e.target);
    if (recent.length > 8) recent.shift();
  };
  doc.addEventListener('focusin', onFocus);
  const watch = new MutationObserver(() => {
    const now = openDialogs(doc);
    const gone = open.filter((o) => !now.includes(o.dialog));
    open = open.filter((o) => now.includes(o.dialog));
    for (const d of now) {
      if (open.some((o) => o.dialog === d)) continue;
      const opener = [...recent].reverse().find((e) => e.isConnected && !d.contains(e)) ?? null;
      open.push({ dialog: d, opener });
    }
    const lost = !doc.activeElement || doc.activeElement === doc.body;
    const back = gone.length ? gone[0].opener : null;
    if (back && lost && back.isConnected) back.focus();
  });
  watch.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'class'] });
  return () => {
    watch.disconnect();
    doc.removeEventListener('focusin', onFocus);
  };
}
