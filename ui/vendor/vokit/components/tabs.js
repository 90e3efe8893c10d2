export function tabs() { throw new Error('vokit: tabs is not available yet'); }
