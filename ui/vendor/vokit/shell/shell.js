export function createShell() { throw new Error('vokit: createShell is not available yet'); }
