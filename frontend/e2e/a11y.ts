// The accessibility check the walks make of every screen they look at: the
// axe engine run inside the page (Chromium or the real window) over what is
// on screen, by the WCAG 2.1 A and AA rules. A serious or critical finding
// fails the walk; each run's findings are also kept beside its screenshot.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

import type { UiPage } from './driver';

const axeSource = readFileSync(createRequire(__filename).resolve('axe-core/axe.min.js'), 'utf8');

export interface Finding {
  id: string;
  impact: string;
  help: string;
  nodes: { target: string; html: string; summary: string }[];
}

// Colours the screens are given by name (the state colours of a DTU, the
// switch's orange, the round tags) that stay as they are although text in
// them falls short of the contrast minimum: the elements that show them
// carry this attribute, and only the contrast rule passes them over.
export const KEPT_COLOUR = 'data-cx-kept-colour';

// Runs in the page: the findings of one axe run, flattened to plain data.
// A screen still fading in or out is measured at its final look: the
// toolkit's animations are finished first.
function runAxe(kept: string): Promise<Finding[]> {
  type AxeNode = { target: unknown[]; html: string; failureSummary?: string };
  type AxeResult = { id: string; impact?: string | null; help: string; nodes: AxeNode[] };
  const w = window as unknown as {
    axe: {
      run(ctx: unknown, opts: unknown): Promise<{ violations: AxeResult[] }>;
    };
  };
  for (const a of document.getAnimations()) {
    try {
      a.finish();
    } catch {
      // an endless animation (a spinner) has no end to jump to
    }
  }
  return w.axe
    .run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      resultTypes: ['violations'],
      // Frames hold the servers' pages (the VNC view), not the UI's.
      iframes: false,
    })
    .then((r) =>
      r.violations
        .map((v) => ({
          id: v.id,
          impact: v.impact ?? '',
          help: v.help,
          nodes: v.nodes
            .filter((n) => {
              if (v.id !== 'color-contrast') return true;
              const sel = n.target[n.target.length - 1];
              const el = typeof sel === 'string' ? document.querySelector(sel) : null;
              return !el?.closest(`[${kept}]`);
            })
            .map((n) => ({
              target: n.target.map(String).join(' > '),
              html: n.html.slice(0, 200),
              summary: (n.failureSummary ?? '').slice(0, 300),
            })),
        }))
        .filter((v) => v.nodes.length > 0),
    );
}

async function injected(page: UiPage): Promise<void> {
  const has = await page.evaluate(() => typeof (window as unknown as { axe?: unknown }).axe === 'object');
  if (!has) await page.addScript(axeSource);
}

// The serious and critical findings on the page as it is now; every
// finding is written to file (JSON) for the run's artifacts.
export async function check(page: UiPage, file: string): Promise<Finding[]> {
  await injected(page);
  const found = await page.evaluate(runAxe, KEPT_COLOUR);
  writeFileSync(file, JSON.stringify(found, null, 2));
  return found.filter((f) => f.impact === 'serious' || f.impact === 'critical');
}

export function describe(found: Finding[]): string {
  return found
    .map(
      (f) =>
        `${f.impact} ${f.id} (${f.help}):\n${f.nodes.map((n) => `  ${n.target}  ${n.html}\n    ${n.summary.replace(/\n/g, ' ')}`).join('\n')}`,
    )
    .join('\n');
}
