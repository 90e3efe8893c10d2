// The about view and the About dialog: name, version and what Tavrin is.
import { h, isWeb, Modal } from 'vokit';

const VERSION = 'v1.2.0';
const LICENSE_NOTICE = 'MIT License';
const MAKER_TEXT = 'OBX & Orbelle build calm, native tools for people who automate. Their aim is to make workflow automation accessible to everyone: visual blocks instead of code, and your shortcuts kept as plain files you own.';
const NOTICE = '© 2026 OBX & Orbelle. Made with care for automation lovers.';
const RELEASE_NOTES = [
  'Modernized Sidebar with translucent borders & premium hover states.',
  'Replaced all native selects with custom icon button dropdowns.',
  'Featured templates gallery view with philosophy & cute mascot section.',
  'One-click shortcuts installation from template cards.',
  'Shortcuts persist two ways: as vault files through the desktop host, and in the browser\'s local storage in web mode.',
];

const mix = (color, pct) => `color-mix(in srgb, ${color} ${pct}%, var(--bg-surface))`;
const fade = (color, pct) => `color-mix(in srgb, ${color} ${pct}%, transparent)`;

// The styles of the view and the dialog, each written once and named by what it dresses.
const centred = { display: 'flex', alignItems: 'center', justifyContent: 'center' };
const column = (gap) => ({ display: 'flex', flexDirection: 'column', gap });
const secondary = (fontSize, extra) => ({ fontSize, color: 'var(--text-secondary)', ...extra });
const notice = (fontSize) => secondary(fontSize, { opacity: '0.8' });
const heading = (fontSize, fontWeight, margin) => ({ fontFamily: 'var(--font-display)', fontSize, fontWeight, margin });
const logoBadge = (size, radius) => ({
  width: size, height: size, borderRadius: radius, background: mix('var(--brand)', 8), boxShadow: 'var(--shadow-1)', ...centred,
});
const logo = (size, radius) => ({ width: size, height: size, borderRadius: radius });
const panel = (padding, radius, textPct, strokePct) => ({
  padding, borderRadius: radius, background: mix('var(--text)', textPct), border: `1px solid ${fade('var(--stroke)', strokePct)}`,
});
const paragraph = (fontSize, lineHeight, extra) => ({ fontSize, lineHeight, margin: '0', ...extra });

function tile(caption, value) {
  return h('div', { style: panel('12px', '10px', 3, 20) },
    h('div', { style: secondary('11px') }, caption),
    h('div', { style: { fontSize: '13px', fontWeight: '600' } }, value));
}

const divider = () => h('div', { style: { height: '1px', width: '100%', background: 'var(--stroke)' } });

function renderAbout(el) {
  el.classList.add('tavrin-about-view');
  Object.assign(el.style, { padding: '40px 24px', overflowY: 'auto' });
  const card = h('div', {
    class: 'about-hero-card',
    style: {
      width: '100%', maxWidth: '600px', boxSizing: 'border-box', background: 'var(--bg-surface)',
      border: `1px solid ${fade('var(--stroke)', 40)}`, borderRadius: '16px', padding: '32px',
      boxShadow: 'var(--shadow-2)', ...column('16px'), alignItems: 'center', textAlign: 'center',
    },
  },
    h('div', { style: logoBadge('80px', '18px') },
      h('img', { src: 'logo.png', alt: 'Tavrin Logo', style: logo('68px', '12px') })),
    h('div', null,
      h('h1', { style: heading('24px', '800', '0') }, 'Tavrin'),
      h('div', { style: secondary('13px', { fontWeight: '500' }) }, `Version ${VERSION} (Stable Release)`)),
    h('p', { style: paragraph('14px', '1.6', { maxWidth: '500px' }) },
      'Tavrin is a ', h('strong', null, 'Orbelle editor for shortcuts'),
      '. It is designed and engineered for the ', h('strong', null, 'orchestration of infinite automation'),
      ', built to follow AI trends and standard Model Context Protocols (MCP).'),
    divider(),
    h('div', {
      class: 'about-tiles',
      style: {
        display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(130px, 1fr))', gap: '12px',
        width: '100%', textAlign: 'left',
      },
    },
      tile('Framework', 'VoKit v0.1.1'),
      tile('Environment', isWeb ? 'Web App' : 'Desktop App'),
      tile('License', LICENSE_NOTICE)),
    h('div', null,
      h('h2', { style: heading('15px', '700', '0 0 6px') }, 'About OBX & Orbelle'),
      h('p', { style: secondary('13px', { margin: '0' }) }, MAKER_TEXT)),
    divider(),
    h('div', { style: notice('12px') }, NOTICE));
  el.append(h('div', { style: { ...column('24px'), alignItems: 'center' } }, card));
}

function buildAboutDialog(box, close) {
  box.style.maxWidth = '450px';
  box.style.padding = '24px';
  const closeButton = h('button', {
    type: 'button', class: 'vui-btn primary', style: { padding: '6px 16px', borderRadius: '6px' },
  }, 'Close');
  closeButton.addEventListener('click', () => close(true));
  box.append(h('div', { class: 'tavrin-about-modal', style: column('16px') },
    h('div', { style: { display: 'flex', alignItems: 'center', gap: '12px' } },
      h('div', { style: { ...logoBadge('48px', '10px'), flexShrink: '0' } },
        h('img', { src: 'logo.png', alt: 'Tavrin', style: logo('40px', '8px') })),
      h('div', null,
        h('div', { style: { fontSize: '18px', fontWeight: '800' } }, 'Tavrin'),
        h('div', { style: secondary('12px') }, 'Orbelle editor for shortcuts'))),
    h('p', { style: paragraph('13px', '1.5') },
      'Tavrin is a Orbelle editor for shortcuts. It is used for orchestration of infinite automation, following AI trends, and the standard Model Context Protocol (MCP).'),
    h('div', { style: { fontSize: '12px', ...panel('12px', '8px', 4, 30) } },
      h('div', null, h('strong', null, 'Version:'), ` ${VERSION}`),
      h('div', null, h('strong', null, 'Build Date:'), ' 2026-07-18'),
      h('div', null, h('strong', null, 'License:'), ` ${LICENSE_NOTICE}`)),
    h('div', null,
      h('div', { style: { fontSize: '13px', fontWeight: '700' } }, `Release Notes (${VERSION})`),
      h('ul', { style: secondary('12px', { lineHeight: '1.6', margin: '4px 0 0', paddingLeft: '20px' }) },
        RELEASE_NOTES.map((note) => h('li', null, note)))),
    h('div', {
      style: {
        ...centred, justifyContent: 'space-between', gap: '12px',
        borderTop: '1px solid var(--stroke)', paddingTop: '12px',
      },
    },
      h('span', { style: notice('11px') }, NOTICE),
      closeButton)));
}

// Opens the About dialog and returns at once.
export function openAboutModal() {
  Modal.custom(buildAboutDialog, { title: 'About Tavrin', icon: 'info', wide: false });
}

export const about = {
  id: 'about',
  init(shell) {
    shell.views.register('about', {
      title: 'About Tavrin',
      icon: 'info',
      mount: (el) => renderAbout(el),
    });
  },
};

export default about;
