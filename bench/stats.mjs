// Figures shared by the window benches.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifacts } from '../tests/e2e/harness.mjs';

// The median of the figures that were taken (null where a run gave none).
export const median = (xs) => {
  const v = xs.filter((x) => x != null).sort((a, b) => a - b);
  return v.length ? v[(v.length - 1) >> 1] : null;
};

// Prints a bench's figures as one JSON line and keeps them in test-artifacts/`file`.
export function report(file, metrics) {
  console.log(JSON.stringify(metrics));
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, file), JSON.stringify(metrics, null, 2));
}
