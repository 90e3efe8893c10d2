// Figures shared by the window benches.

// The median of the figures that were taken (null where a run gave none).
export const median = (xs) => {
  const v = xs.filter((x) => x != null).sort((a, b) => a - b);
  return v.length ? v[(v.length - 1) >> 1] : null;
};
