export function splitter() { throw new Error('vokit: splitter is not available yet'); }
