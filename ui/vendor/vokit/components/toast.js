export function toast() { throw new Error('vokit: toast is not available yet'); }
