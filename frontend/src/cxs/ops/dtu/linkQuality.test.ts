import { describe, expect, it } from 'vitest';

import type { RttSample } from '../../../runtime/methods';
import { lengthText, linkStats, sparkline } from './linkQuality';

const NOW = 1_700_000_600;

describe('link quality of the last ten minutes', () => {
  it('tells the spread, the loss and each outage with its length; one still going has no end', () => {
    const samples: RttSample[] = [
      [NOW - 590, 12, 2, 2],
      [NOW - 585, 30, 2, 1],
      [NOW - 580, -1, 2, 0],
      [NOW - 579, -1, 2, 0],
      [NOW - 578, 20, 2, 2],
      [NOW - 300, 8, 2, 2],
      [NOW - 5, -1, 2, 0],
      [NOW - 4, -1, 2, 0],
    ];
    const s = linkStats(samples, NOW);
    expect([s.min, s.median, s.max]).toEqual([8, 16, 30]);
    // 16 requests, 7 replies.
    expect(s.lossPercent).toBe(56.3);
    expect(s.outages).toEqual([
      { start: NOW - 580, end: NOW - 578, seconds: 2 },
      { start: NOW - 5, end: null, seconds: 5 },
    ]);
  });

  it('has nothing to tell without samples, and no spread without an answer', () => {
    expect(linkStats([], NOW)).toEqual({ min: null, median: null, max: null, lossPercent: null, outages: [] });
    const silent = linkStats([[NOW - 10, -1, 2, 0]], NOW);
    expect([silent.min, silent.median, silent.max, silent.lossPercent]).toEqual([null, null, null, 100]);
  });

  it('draws time left to right over ten minutes, the highest time near the top, losses on the bottom line', () => {
    const spark = sparkline(
      [
        [NOW - 600, 5, 2, 2], // just outside the span
        [NOW - 300, 10, 2, 2],
        [NOW, 40, 2, 2],
        [NOW - 150, -1, 2, 0],
      ],
      NOW,
      200,
      42,
    );
    expect(spark.line).toBe('100,33 200,9');
    expect(spark.lost).toEqual([150]);
    expect(lengthText(125)).toBe('2:05');
  });
});
