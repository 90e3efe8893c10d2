// Boot: one store, one shell, the view modules in order, the status badges,
// then the dashboard. Feature code lives in modules/.
import { createStore, createShell, isWeb, h } from 'vokit';
import * as homeModule from './modules/home.js';
import * as editorModule from './modules/editor.js';
import * as galleryModule from './modules/gallery.js';
import * as aboutModule from './modules/about.js';

// Each module file exports its view module as default (or under its own name).
const pick = (ns, name) => ns.default ?? ns[name];
const modules = [
  pick(homeModule, 'home'), pick(editorModule, 'editor'), pick(galleryModule, 'gallery'), pick(aboutModule, 'about'),
].filter((m) => m && typeof m.init === 'function');

// The About dialog is written beside the about view; the status badge opens it.
const openAboutModal = () => aboutModule.openAboutModal?.();

// Every module has been evaluated by now; measurements start from here.
if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark('tavrin-boot');

const store = createStore();

const shell = createShell({
  brand: { name: 'Tavrin', logo: 'logo.png' },
  sidebar: {
    filter: true,
    collapsible: true,
    footer: h('div', { class: 'tavrin-sidebar-footer-line' }, 'Tavrin v1.2.0'),
  },
  console: { dock: 'bottom' },
  statusbar: true,
  store,
});

for (const m of modules) m.init(shell, store);

const countText = () => {
  const list = store.get('shortcuts');
  const n = Array.isArray(list) ? list.length : 0;
  return `${n} shortcut${n === 1 ? '' : 's'}`;
};

shell.status.set('mode', isWeb ? 'web' : 'desktop', { icon: 'info' });
shell.status.set('version', 'v1.2.0', {
  icon: 'info',
  color: 'brand',
  title: 'Click to see app details & release notes',
  onClick: () => openAboutModal(),
});
shell.status.set('shortcut-count', countText(), { icon: 'layers' });
store.onChange((key) => {
  if (key === 'shortcuts') shell.status.set('shortcut-count', countText(), { icon: 'layers' });
});

shell.views.show(modules.length ? modules[0].id : 'empty');
shell.console.log('info', 'app', 'Tavrin booted on vokit 0.1.1');
