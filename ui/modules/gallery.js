// The gallery: the app's philosophy and four ready-made templates; "Get Shortcut"
// copies one into the vault as a new shortcut of "Starter Shortcuts".
import { h, raw, toast } from 'vokit';
import { DEFAULT_FOLDER as STARTER_FOLDER, saveShortcut } from './home.js';

export const featuredTemplates = [
  {
    id: 'tpl-standup',
    name: 'Daily AI Standup Summary',
    icon: 'play',
    color: 'purple',
    description: 'Gathers your current calendar events and tasks, asks AI to draft a concise Slack daily standup post, and speaks confirmation.',
    steps: [
      { type: 'comment', title: 'Setup variables and templates', value: 'Prepare the standup outline' },
      { type: 'speak', title: 'Announce standup creation', value: 'Gathering your daily tasks and starting standup generator' },
      { type: 'notification', title: 'Slack Post', value: 'Daily standup report successfully posted to Slack!' },
    ],
  },
  {
    id: 'tpl-resize',
    name: 'Batch Image Resizer',
    icon: 'folder',
    color: 'blue',
    description: 'Monitors your Downloads folder for raw images, resizes them automatically to 1280px, and organizes them into a resized folder.',
    steps: [
      { type: 'comment', title: 'Initialize batch job', value: 'Target width: 1280px' },
      { type: 'notification', title: 'Process Start', value: 'Batch resizing images in Downloads folder...' },
      { type: 'notification', title: 'Completion', value: 'Successfully resized and organized 12 images.' },
    ],
  },
  {
    id: 'tpl-clean',
    name: 'Smart Clipboard Cleaner',
    icon: 'checklist',
    color: 'orange',
    description: 'Reads your system clipboard, strips out tracking query parameters from URLs, trims white spaces, and notifies you when cleaned.',
    steps: [
      { type: 'comment', title: 'Read clipboard contents', value: 'Sanitize URL parameters' },
      { type: 'notification', title: 'Clipboard Cleaned', value: 'URLs sanitized and clipboard whitespace cleared!' },
    ],
  },
  {
    id: 'tpl-pdf',
    name: 'Markdown to PDF Builder',
    icon: 'layers',
    color: 'green',
    description: 'Scans your working directory for weekly log files in markdown, compiles them into a single PDF document, and opens it.',
    steps: [
      { type: 'comment', title: 'Generate weekly logs', value: 'Compile markdown to PDF layout' },
      { type: 'speak', title: 'Announce compilation', value: 'Your weekly logs report PDF has been generated and opened.' },
    ],
  },
];

// The template's name, or with " 2", " 3"... while a shortcut already bears it.
export function nextTemplateName(templateName, shortcuts) {
  const taken = new Set((shortcuts || []).map((s) => s.name));
  let name = templateName;
  for (let counter = 1; taken.has(name); ) {
    counter += 1;
    name = `${templateName} ${counter}`;
  }
  return name;
}

export function shortcutFromTemplate(template, name, now = Date.now) {
  return {
    id: `sc-${now()}`,
    name,
    icon: template.icon,
    color: template.color,
    actionsCount: template.steps.length,
    description: template.description,
    category: STARTER_FOLDER,
    steps: template.steps.map((step, i) => ({
      id: `step-${now()}-${i}`,
      type: step.type,
      title: step.title,
      value: step.value,
    })),
  };
}

function log(shell, level, message) {
  shell.console?.log(level, 'gallery', message);
}

export async function getShortcut(templateId, shell, store) {
  const template = featuredTemplates.find((t) => t.id === templateId);
  if (!template) return;
  const current = store.get('shortcuts') || [];
  const name = nextTemplateName(template.name, current);
  const shortcut = shortcutFromTemplate(template, name);
  try {
    await saveShortcut(store, shortcut, [...current, shortcut]);
  } catch (e) {
    toast.error(`Save failed: ${e}`);
    return;
  }
  toast.ok(`Added "${name}" to ${STARTER_FOLDER}!`);
  log(shell, 'info', `Added template "${name}" to shortcuts list`);
  store.set('activeCategory', `folder-${STARTER_FOLDER}`);
  shell.views.show('home');
}

function templateCard(template, shell) {
  const n = template.steps.length;
  return h('div', { class: `gallery-card card-color-${template.color}` },
    h('div', null,
      h('div', { class: 'gallery-icon-badge' }, raw(shell.views.icon(template.icon, 20))),
      h('div', { class: 'gallery-card-title' }, template.name),
      h('div', { class: 'gallery-card-desc' }, template.description)),
    h('div', { class: 'gallery-card-footer' },
      h('span', { class: 'gallery-card-actions' }, `${n} ${n === 1 ? 'action' : 'actions'}`),
      h('button', { type: 'button', class: 'add-template-btn', dataset: { id: template.id } }, 'Get Shortcut')));
}

function philosophyCard(kind, head, heading, text) {
  return h('div', { class: `philosophy-card ${kind}` },
    head,
    h('div', null, h('h3', null, heading), h('p', null, text)));
}

function renderGallery(el, shell, store) {
  el.classList.add('tavrin-gallery');
  Object.assign(el.style, { padding: '24px', overflowY: 'auto' });
  const grid = h('div', { class: 'gallery-grid' }, featuredTemplates.map((t) => templateCard(t, shell)));
  grid.addEventListener('click', (e) => {
    const button = e.target.closest('.add-template-btn');
    if (button) getShortcut(button.dataset.id, shell, store);
  });
  el.append(
    h('div', { class: 'gallery-welcome' },
      h('h1', null, 'Discover Tavrin 🌸'),
      h('p', null, 'Explore pre-built templates, get to know our design philosophy, and instantly add automated workflows to your collection.')),
    h('div', { class: 'gallery-philosophy-section' },
      philosophyCard('logo-card',
        h('div', { class: 'logo-wrapper' }, h('img', { src: 'logo.png', alt: 'Tavrin Logo', class: 'gallery-logo-img' })),
        'The Tavrin Mascot & Philosophy',
        'Represented by our cute lemur mascot, Tavrin stands for agility, speed, and clean automation. Simple visual blocks, powerful native execution.'),
      philosophyCard('detail-card', h('div', { class: 'philosophy-icon' }, '🌸'),
        'Visual Workflows',
        'Construct complex chains of actions visually, connecting outputs to inputs effortlessly. No coding, no syntax errors.'),
      philosophyCard('detail-card', h('div', { class: 'philosophy-icon' }, '⚡'),
        'Instant Automation',
        'Trigger workflows instantly from your desktop dashboard or keyboard shortcuts. Experience lightning-fast execution.')),
    h('div', { class: 'gallery-section' },
      h('h2', null, 'Featured Templates'),
      grid));
}

export const gallery = {
  id: 'gallery',
  init(shell, store) {
    shell.views.register('gallery', {
      title: 'Gallery',
      icon: 'search',
      headerActions: [{
        icon: 'layers',
        label: 'Shortcuts',
        onClick: () => {
          store.set('activeCategory', 'all');
          shell.views.show('home');
        },
      }],
      mount: (el) => renderGallery(el, shell, store),
      show: () => log(shell, 'info', 'Showing gallery templates'),
    });
  },
};

export default gallery;
