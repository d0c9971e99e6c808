// The projects page: every project as a card, newest first; New project in four shapes; open,
// rename in place, duplicate and delete; a project made from dropped, imported or opened files.
// Home.ask is the pages' common way of calling a product channel.
(function () {
'use strict';

const SHAPES = [
  { name: '9:16', w: 1080, h: 1920, about: 'Reels, TikTok, Shorts' },
  { name: '16:9', w: 1920, h: 1080, about: 'YouTube' },
  { name: '1:1', w: 1080, h: 1080, about: 'Square posts' },
  { name: '4:5', w: 1080, h: 1350, about: 'Feed posts' },
];
const MANY = 6;           // more projects than this show the search field
const SHAPE_BOX = 54;     // px, the longer side of a shape's box
const DROP_HIDE_MS = 250;
const NAME_MAX = 120;
const MENU_LEFT = 210;    // px from the "more" button's right edge to the menu's left edge
const LATE_KEYS_MAX = 2 * NAME_MAX + 8;  // round trips a name's late keys (a press and a release each) may take

const ICON = {
  play: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M8 5.5v13l10.5-6.5z" fill="currentColor"/></svg>',
  more: '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="6" cy="12" r="1.7" fill="currentColor"/><circle cx="12" cy="12" r="1.7" fill="currentColor"/><circle cx="18" cy="12" r="1.7" fill="currentColor"/></svg>',
  film: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3.5" y="5" width="17" height="14" rx="3" fill="none" stroke="currentColor" stroke-width="1.6"/><path d="M10 9.5v5l4.5-2.5z" fill="currentColor"/></svg>',
  media: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3.5" y="5" width="17" height="14" rx="3" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M10 9.5v5l4.5-2.5z" fill="currentColor"/></svg>',
  text: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 6.5h14M12 6.5v12" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
  layer: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="8" y="8" width="12" height="12" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.8"/><path d="M16 4.5H6.5a2 2 0 0 0-2 2V16" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
  trash: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 12.5h9l1-12.5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
};

const page = { rows: [], arrived: false, failed: false, making: false, menu: null };
const list = document.getElementById('home-list');
const search = document.getElementById('home-search');

function settings() { return (window.FennApp && window.FennApp.settings) || {}; }
function shapeNamed(name) { return SHAPES.find(function (s) { return s.name === name; }); }

async function ask(name, ...args) {
  let answer;
  try {
    answer = await window.app.fenn[name](...args);
  } catch (err) {
    answer = { ok: false, error: errMsg(err) };
  }
  if (answer && answer.ok === true) return answer;
  toast((answer && answer.error) || 'That did not work. Try again.', true);
  return null;
}

function clock(seconds) {
  const s = Math.round(Number(seconds) || 0);
  const two = function (n) { return String(n).padStart(2, '0'); };
  if (s < 3600) return Math.floor(s / 60) + ':' + two(s % 60);
  return Math.floor(s / 3600) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
}

function shapeName(w, h) {
  const r = w / h;
  const s = SHAPES.find(function (x) { return Math.abs(x.w / x.h - r) < 0.01; });
  return s ? s.name : w + ' \u00D7 ' + h;
}

function coverUrl(address) {
  let a = String(address);
  try { a = encodeURI(decodeURI(a)); } catch (_) { /* keep it as it came */ }
  return "url('" + a.replace(/'/g, '%27') + "')";
}

function el(tag, cls, html) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (html) e.innerHTML = html;
  return e;
}

function card(row) {
  const c = el('article', 'rec');
  c.dataset.id = row.id;
  const pic = el('button', 'rec-pic');
  pic.type = 'button';
  pic.dataset.open = '';
  pic.title = 'Open';
  pic.dataset.tip = 'inside';
  pic.setAttribute('aria-label', 'Open ' + row.name);
  if (row.cover) {
    const blur = el('span', 'rec-blur');
    const cover = el('span', 'rec-cover');
    blur.style.backgroundImage = cover.style.backgroundImage = coverUrl(row.cover);
    pic.append(blur, cover);
  } else {
    pic.append(el('span', 'rec-none', ICON.film));
  }
  pic.append(el('span', 'rec-play', ICON.play));
  if (row.dur) {
    const d = el('span', 'rec-dur');
    d.textContent = clock(row.dur);
    pic.append(d);
  }
  const more = el('button', 'rec-more', ICON.more);
  more.type = 'button';
  more.dataset.more = '';
  more.title = 'More';
  more.setAttribute('aria-label', 'More for ' + row.name);
  const name = el('input', 'rec-name');
  name.type = 'text';
  name.maxLength = NAME_MAX;
  name.spellcheck = false;
  name.dataset.raw = '';
  name.setAttribute('aria-label', 'Name');
  name.value = row.name;
  const line = el('div', 'rec-line');
  line.textContent = fmtWhen(row.edited) + ' \u00B7 ' + shapeName(row.w, row.h);
  c.append(pic, more, name, line);
  return c;
}

function draw() {
  const words = search.value.trim().toLowerCase();
  search.hidden = page.rows.length <= MANY && !words;
  const shown = page.rows.filter(function (r) { return String(r.name).toLowerCase().includes(words); });
  list.replaceChildren(...shown.map(card));
  const empty = page.arrived && !page.rows.length;
  document.getElementById('home-empty').hidden = !empty;
  // Shown once it is known whether the empty state's own button takes its place, so it never
  // appears first and then vanishes under the pointer; a list that can't be had shows it too.
  document.getElementById('home-new').hidden = empty || !(page.arrived || page.failed);
  document.getElementById('home-none').hidden = !(page.rows.length && !shown.length);
}

async function refresh() {
  const r = await ask('projects');
  if (!r) {
    page.failed = true;
    draw();
    return;
  }
  page.rows = Array.isArray(r.list) ? r.list : [];
  page.arrived = true;
  draw();
}

function rowOf(node) {
  const c = node.closest('.rec');
  return c ? page.rows.find(function (r) { return r.id === c.dataset.id; }) : null;
}

function openProject(row) {
  // The name comes along, so the editor's frame can show it before the project is read.
  if (window.Editor) window.Editor.open(row.id, { name: row.name });
}

async function rename(input) {
  const row = rowOf(input);
  if (!row) return;
  const text = input.value.trim();
  if (text && text !== row.name) {
    const r = await ask('rename', row.id, text);
    if (r) row.name = text;
  }
  input.value = row.name;
}

async function remove(row) {
  const yes = await confirmDialog('Delete \u201C' + row.name + '\u201D?',
    'The project goes to the Trash. Your videos, pictures and sounds stay where they are, and so do the videos you exported.',
    'Delete');
  if (!yes) return;
  if (!(await ask('remove', row.id))) return;
  toast('The project is in the Trash.');
  refresh();
}

// The card's menu: the library's menu when it is there, else one of the same look.
function menu(rows, x, y) {
  if (window.Library && window.Library.menu) return window.Library.menu(rows, x, y);
  closeMenu();
  const m = el('div', 'menu');
  m.setAttribute('role', 'menu');
  for (const r of rows) {
    if (!r) {
      m.append(el('hr'));
      continue;
    }
    const b = el('button', r[3] ? 'danger' : '', ICON[r[1]] || '');
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.append(document.createTextNode(r[0]));
    b.addEventListener('click', function () { closeMenu(); r[2](); });
    m.append(b);
  }
  document.body.append(m);
  const w = m.offsetWidth;
  const h = m.offsetHeight;
  m.style.left = Math.max(8, Math.min(x, window.innerWidth - w - 8)) + 'px';
  m.style.top = Math.max(8, Math.min(y, window.innerHeight - h - 8)) + 'px';
  page.menu = m;
  const first = m.querySelector('button');
  if (first) first.focus();
}
function closeMenu() {
  if (page.menu) page.menu.remove();
  page.menu = null;
}
document.addEventListener('mousedown', function (e) {
  if (page.menu && !(e.target instanceof Node && page.menu.contains(e.target))) closeMenu();
}, true);
document.addEventListener('keydown', function (e) {
  if (page.menu && e.key === 'Escape') {
    e.stopPropagation();
    closeMenu();
  }
}, true);

function cardMenu(row, x, y) {
  const c = list.querySelector('.rec[data-id="' + CSS.escape(row.id) + '"]');
  menu([
    ['Open', 'media', function () { openProject(row); }],
    ['Rename', 'text', function () {
      const f = c && c.querySelector('.rec-name');
      if (f) { f.focus(); f.select(); }
    }],
    ['Duplicate', 'layer', async function () { if (await ask('duplicate', row.id)) refresh(); }],
    null,
    ['Delete', 'trash', function () { remove(row); }, true],
  ], x, y);
}

list.addEventListener('click', function (e) {
  const t = e.target instanceof Element ? e.target : null;
  const row = t && rowOf(t);
  if (!row) return;
  if (t.closest('[data-open]')) return openProject(row);
  const more = t.closest('[data-more]');
  if (more) {
    const r = more.getBoundingClientRect();
    cardMenu(row, r.right - MENU_LEFT, r.bottom + 6);
  }
});
list.addEventListener('contextmenu', function (e) {
  const t = e.target instanceof Element ? e.target : null;
  const row = t && rowOf(t);
  if (!row || t.closest('.rec-name')) return;
  e.preventDefault();
  cardMenu(row, e.clientX, e.clientY);
});
list.addEventListener('focusout', function (e) {
  if (e.target instanceof HTMLInputElement && e.target.classList.contains('rec-name')) rename(e.target);
});
list.addEventListener('keydown', function (e) {
  const t = e.target;
  if (!(t instanceof HTMLInputElement) || !t.classList.contains('rec-name')) return;
  if (e.key === 'Enter') {
    e.preventDefault();
    t.blur();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    const row = rowOf(t);
    if (row) t.value = row.name;
    t.blur();
  }
});
search.addEventListener('input', draw);

// Making a project.
async function make(name, shape, found) {
  if (page.making) return;
  page.making = true;
  try {
    const r = await ask('new', { name: name, format: { w: shape.w, h: shape.h, fps: 30, bg: '#000000' } });
    if (!r || !window.Editor) {
      await refresh();
      return;
    }
    const opened = await window.Editor.open(r.project);
    if (opened && found && window.Library && window.Library.take) {
      window.Library.take(Object.assign({ ok: true }, found));
    }
  } finally {
    page.making = false;
  }
}

function newProject() {
  if (window.modalOpen || (window.Editor && window.Editor.isOpen())) return;
  let picked = shapeNamed(settings().newShape) || SHAPES[0];
  let html = '<h2>New project</h2><span class="field-label" id="new-shape-label">Shape</span>' +
    '<div class="shapes" role="radiogroup" aria-labelledby="new-shape-label">';
  for (const s of SHAPES) {
    const k = SHAPE_BOX / Math.max(s.w, s.h);
    html += '<button type="button" class="shape" role="radio" data-shape="' + esc(s.name) + '"><span class="shape-box"><span style="width:' +
      Math.round(s.w * k) + 'px;height:' + Math.round(s.h * k) + 'px"></span></span><span class="shape-name">' + esc(s.name) +
      '</span><span class="shape-about">' + esc(s.about) + '</span></button>';
  }
  html += '</div><label class="field-label" for="new-name">Name</label>' +
    '<input type="text" id="new-name" maxlength="' + NAME_MAX + '" placeholder="New video" spellcheck="false" autocomplete="off">' +
    '<div class="actions"><span class="spacer"></span><button type="button" class="btn ghost" data-cancel>Cancel</button>' +
    '<button type="button" class="btn primary" data-create>Create</button></div>';
  const c = openModal(html, 'new-card');
  function mark() {
    for (const b of c.querySelectorAll('[data-shape]')) {
      const on = b.dataset.shape === picked.name;
      b.classList.toggle('on', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
    }
  }
  mark();
  const nameField = c.querySelector('#new-name');
  nameField.focus();
  let pressedAt = null;   // the time stamp of the press on Create
  let creating = false;
  function create() {
    if (creating || !c.contains(nameField)) return;
    const shape = picked || SHAPES[0];
    const name = nameField.value.trim();
    closeModal();
    if (window.FennApp) window.FennApp.save({ newShape: shape.name }).catch(function () {});
    make(name, shape);
  }
  // The web view hands the page each key only once the page has answered the one before, but a
  // press of the mouse goes its own way: on a busy machine the click on Create can come before the
  // last keys typed. A round trip to the native side lets at most one waiting key through ahead of
  // its answer, so the name is read once a round trip brings no key pressed before Create. The
  // field keeps the focus meanwhile, so those keys type into it as they would have.
  async function createAfterKeys(at) {
    creating = true;
    let late = false;
    let after = false;
    function heard(e) {
      if (e.timeStamp < at) {
        late = true;
      } else {
        after = true;
        if (e.type === 'keydown') e.preventDefault();
      }
    }
    document.addEventListener('keydown', heard, true);
    document.addEventListener('keyup', heard, true);
    try {
      for (let i = 0; i < LATE_KEYS_MAX && !after && c.contains(nameField); i++) {
        late = false;
        try { await window.app.info(); } catch (_) { break; }
        if (!late) break;
      }
    } finally {
      document.removeEventListener('keydown', heard, true);
      document.removeEventListener('keyup', heard, true);
      creating = false;
    }
    create();
  }
  c.addEventListener('mousedown', function (e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t || !t.closest('[data-create]') || e.button !== 0) return;
    e.preventDefault();
    pressedAt = e.timeStamp;
  });
  c.addEventListener('click', function (e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const b = t.closest('[data-shape]');
    if (b) {
      picked = shapeNamed(b.dataset.shape);
      mark();
    } else if (t.closest('[data-cancel]')) {
      closeModal();
    } else if (t.closest('[data-create]')) {
      const at = pressedAt === null ? e.timeStamp : pressedAt;
      pressedAt = null;
      if (!creating) createAfterKeys(at);
    }
  });
  nameField.addEventListener('keydown', function (e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      create();
    }
  });
}

function makeFrom(found) {
  if (!found) return;
  const media = Array.isArray(found.media) ? found.media : [];
  const skipped = Array.isArray(found.skipped) ? found.skipped : [];
  if (!media.length) {
    if (skipped.length) toast('\u201C' + skipped[0].name + '\u201D can\'t be used. ' + skipped[0].why, true);
    return;
  }
  const seen = media.find(function (m) { return m.kind === 'video'; }) || media.find(function (m) { return m.kind === 'image'; });
  let shape = null;
  if (seen && seen.h) {
    const want = Math.log(seen.w / seen.h);
    let best = Infinity;
    for (const s of SHAPES) {
      const d = Math.abs(Math.log(s.w / s.h) - want);
      if (d < best) {
        best = d;
        shape = s;
      }
    }
  }
  shape = shape || shapeNamed(settings().newShape) || SHAPES[0];
  const file = String((seen || media[0]).name || '');
  const dot = file.lastIndexOf('.');
  make(dot > 0 ? file.slice(0, dot) : file, shape, found);
}

async function importNew() {
  const r = await ask('import');
  if (r) makeFrom(r);
}

// Files dropped on the window while no project is open.
const cover = document.getElementById('home-drop');
let dropTimer = 0;
function hasFiles(e) { return !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'); }
function editorOpen() { return !!(window.Editor && window.Editor.isOpen()); }
window.addEventListener('dragover', function (e) {
  if (editorOpen() || !hasFiles(e)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = window.modalOpen ? 'none' : 'copy';
  if (window.modalOpen) return;
  cover.hidden = false;
  clearTimeout(dropTimer);
  dropTimer = setTimeout(function () { cover.hidden = true; }, DROP_HIDE_MS);
});
window.addEventListener('drop', async function (e) {
  if (editorOpen() || !hasFiles(e)) return;
  e.preventDefault();
  clearTimeout(dropTimer);
  cover.hidden = true;
  if (window.modalOpen) return;
  const r = await ask('dropped');
  if (r) makeFrom(r);
});

document.addEventListener('click', function (e) {
  if (e.target instanceof Element && e.target.closest('[data-new]')) newProject();
});
document.addEventListener('view', function (e) { if (e.detail === 'home') refresh(); });

window.Home = { ask: ask, refresh: refresh, newProject: newProject, makeFrom: makeFrom, importNew: importNew, clock: clock };
})();
