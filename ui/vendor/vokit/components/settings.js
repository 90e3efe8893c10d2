export function settingsDialog() { throw new Error('vokit: settingsDialog is not available yet'); }
