// The kit's public entry. The stylesheet is linked separately (css/vokit.css).
export { invoke, listen, convertFileSrc, getVersion, isWeb } from './bridge.js';
export { createStore } from './store.js';
export { $, h, raw, escapeHtml, clipText, TEXT_LIMIT, escapeRegExp, debounce, fmtDate, fmtBytes } from './dom.js';
export { icon, iconNames } from './icons.js';
export { theme } from './theme.js';
export { createShell } from './shell/shell.js';
export { Modal } from './components/modal.js';
export { toast } from './components/toast.js';
export { Menu } from './components/menu.js';
export { splitter } from './components/splitter.js';
export { palette } from './components/palette.js';
export { tabs } from './components/tabs.js';
export { settingsDialog } from './components/settings.js';
