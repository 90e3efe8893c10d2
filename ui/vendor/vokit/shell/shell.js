// The application frame: sidebar, header, views, console drawer and status bar,
// built once from one configuration object.
import { h, raw } from '../dom.js';
import { icon } from '../icons.js';
import { theme } from '../theme.js';
import { palette } from '../components/palette.js';
import { createViews } from './views.js';
import { createSidebar } from './sidebar.js';
import { createHeader } from './header.js';
import { createSearch } from './search.js';
import { createConsole } from './console.js';
import { createStatusbar } from './statusbar.js';

function comboOf(e) {
  const parts = [];
  if (e.ctrlKey || e.metaKey) parts.push('mod');
  if (e.shiftKey) parts.push('shift');
  if (e.altKey) parts.push('alt');
  parts.push(String(e.key).toLowerCase());
  return parts.join('+');
}

// A text cut with an ellipsis (a long folder name in the sidebar, the header's
// title) names its whole text in a tooltip. Whether it is cut depends on the
// width at the time, so the tooltip is set as the pointer comes over it; an
// element's own tooltip is left alone.
const CUT_TIP = 'data-vui-cut-tip';
const TIP_DEPTH = 3;

export function tipCutText(e) {
  let el = e.target;
  for (let depth = 0; el instanceof Element && depth <= TIP_DEPTH; depth++, el = el.parentElement) {
    const ours = el.hasAttribute(CUT_TIP);
    if (el.hasAttribute('title') && !ours) return;
    if (getComputedStyle(el).textOverflow !== 'ellipsis') continue;
    if (el.scrollWidth > el.clientWidth) {
      el.setAttribute('title', el.textContent);
      el.setAttribute(CUT_TIP, '');
    } else if (ours) {
      el.removeAttribute('title');
      el.removeAttribute(CUT_TIP);
    }
    return;
  }
}

let tipsInstalled = false;

export function createShell(config = {}) {
  if (!tipsInstalled) {
    tipsInstalled = true;
    document.addEventListener('mouseover', tipCutText, true);
  }
  const cfg = config || {};
  const store = cfg.store ?? null;
  const frame = h('div', { class: 'vui-app' });
  const main = h('div', { class: 'vui-main' });

  let sidebar = null;
  if (cfg.sidebar === false) {
    frame.style.gridTemplateColumns = 'minmax(0, 1fr)';
  } else {
    const opts = cfg.sidebar && typeof cfg.sidebar === 'object' ? cfg.sidebar : {};
    sidebar = createSidebar(frame, { ...opts, brand: cfg.brand || {} });
  }
  frame.append(main);

  const header = createHeader(main);
  const wrap = h('div', { class: 'vui-view-wrap' });
  main.append(wrap);
  const views = createViews(wrap, { header, store });

  const search = typeof cfg.search === 'function'
    ? createSearch(header.rightSlot, { search: cfg.search, views })
    : null;

  const footer = h('div', { class: 'vui-footer' });
  let drawer = null;
  if (cfg.console) {
    const dock = cfg.console === true ? 'bottom' : (cfg.console.dock ?? 'bottom');
    if (dock === 'right') drawer = createConsole(wrap, { dock: 'right' });
    else if (dock === 'bottom') drawer = createConsole(footer, { dock: 'bottom' });
  }

  let status = null;
  if (cfg.statusbar) {
    status = createStatusbar(footer);
    const themeBtn = h('button', {
      type: 'button', class: 'vui-btn icon subtle theme-toggle-btn',
      title: 'Toggle theme', 'aria-label': 'Toggle theme',
      onClick: () => theme.toggle(),
    });
    const drawThemeIcon = () => {
      themeBtn.replaceChildren();
      themeBtn.insertAdjacentHTML('beforeend', icon(theme.get() === 'dark' ? 'sun' : 'moon', 13));
    };
    drawThemeIcon();
    theme.onChange(drawThemeIcon);
    status.rightSlot.append(themeBtn);
    if (drawer) {
      status.rightSlot.append(h('button', {
        type: 'button', class: 'vui-btn icon subtle',
        title: 'Toggle console', 'aria-label': 'Toggle console',
        onClick: () => drawer.open(!drawer.isOpen()),
      }, raw(icon('terminal', 13))));
    }
  }

  if (footer.childNodes.length) main.append(footer);
  (cfg.mount || document.body).append(frame);

  const shortcuts = cfg.shortcuts && typeof cfg.shortcuts === 'object' ? cfg.shortcuts : null;
  if (shortcuts && Object.keys(shortcuts).length) {
    document.addEventListener('keydown', (e) => {
      const combo = comboOf(e);
      const fn = Object.prototype.hasOwnProperty.call(shortcuts, combo) ? shortcuts[combo] : null;
      if (typeof fn !== 'function') return;
      e.preventDefault();
      fn(e);
    });
  }

  const register = views.register;
  views.register = (name, def = {}) => {
    register(name, def);
    if (name !== 'empty' && name !== 'search') {
      const title = typeof def.title === 'function' ? def.title() : def.title;
      palette.register({
        id: `view.${name}`,
        label: `Go to ${title ?? name}`,
        icon: def.icon,
        run: () => views.show(name),
      });
    }
    return views;
  };

  return { element: frame, views, sidebar, header, search, console: drawer, status, store };
}
