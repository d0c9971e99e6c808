// The application's own drop-down lists, in place of the system's, for every select and every
// text field with suggestions (input[list]), also those drawn later. At most one list is open;
// while it is, its keys reach nothing else (all listeners are on the window, capture phase).
(function () {
'use strict';

const EDGE = 6;        // px kept free at the window's edges
const GAP = 6;         // px between a field and its list
const TALL = 320;      // px, the highest a list grows
const SHORTEST = 48;   // px, the lowest a list shrinks
const DRAG_PICK_MS = 250;
const TYPE_AHEAD_MS = 700;
const PAGE_ROWS = 8;

const CHECK = '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true"><path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>';

let open = null;       // {field, list, rows, mark, typing, openedAt, pressInside}
let swallowClick = false;
let rowId = 0;
const typed = { text: '', at: 0 };
const isMac = document.documentElement.classList.contains('mac');

function isSelect(el) {
  return el instanceof HTMLSelectElement && !el.multiple && !(el.size > 1);
}
function isSuggest(el) {
  return el instanceof HTMLInputElement && (el.hasAttribute('list') || el.dataset.ddList !== undefined);
}

function adopt(input) {
  if (!input.hasAttribute('list')) return;
  input.dataset.ddList = input.getAttribute('list');
  input.removeAttribute('list');
  input.setAttribute('role', 'combobox');
  input.setAttribute('aria-autocomplete', 'list');
  input.setAttribute('aria-expanded', 'false');
  input.setAttribute('autocomplete', 'off');
}

function fieldLabel(field) {
  if (field.getAttribute('aria-label')) return field.getAttribute('aria-label');
  const label = field.labels && field.labels[0];
  if (label) {
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue.trim()) return n.nodeValue.trim();
  }
  return 'Choices';
}

function selectRows(sel) {
  const rows = [];
  const walk = function (parent, groupOff) {
    for (const node of parent.children) {
      if (node instanceof HTMLOptionElement) {
        if (node.hidden) continue;
        rows.push({ text: (node.label || node.text).trim(), off: node.disabled || groupOff,
          checked: node.index === sel.selectedIndex, value: node.index });
      } else if (node instanceof HTMLOptGroupElement) {
        rows.push({ head: true, text: node.label, off: true });
        walk(node, node.disabled);
      } else if (node instanceof HTMLHRElement) {
        rows.push({ line: true, off: true });
      }
    }
  };
  walk(sel, false);
  return rows;
}

function suggestRows(input) {
  const data = document.getElementById(input.dataset.ddList || '');
  if (!data) return [];
  const values = Array.from(data.querySelectorAll('option')).map(function (o) { return o.value || o.text; })
    .filter(function (v) { return v; });
  const words = input.value.trim().toLowerCase();
  const exact = values.some(function (v) { return v.toLowerCase() === words; });
  const shown = !words || exact ? values : values.filter(function (v) { return v.toLowerCase().includes(words); });
  return shown.map(function (v) { return { text: v, off: false, checked: v === input.value, value: v }; });
}

function draw(field, rows) {
  const list = document.createElement('div');
  list.className = 'dd';
  list.id = 'dd-list';
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', fieldLabel(field));
  list.tabIndex = -1;
  for (const row of rows) {
    let el;
    if (row.line) {
      el = document.createElement('div');
      el.className = 'dd-line';
    } else if (row.head) {
      el = document.createElement('div');
      el.className = 'dd-head';
      el.textContent = row.text;
    } else {
      el = document.createElement('div');
      el.className = 'dd-row' + (row.checked ? ' checked' : '') + (row.off ? ' off' : '') + (row.text ? '' : ' empty');
      el.id = 'dd-' + (++rowId);
      el.setAttribute('role', 'option');
      el.setAttribute('aria-selected', row.checked ? 'true' : 'false');
      if (row.off) el.setAttribute('aria-disabled', 'true');
      el.tabIndex = -1;
      const mark = document.createElement('span');
      mark.className = 'dd-check';
      if (row.checked) mark.innerHTML = CHECK;
      const text = document.createElement('span');
      text.className = 'dd-text';
      text.textContent = row.text || 'Not set';
      el.append(mark, text);
    }
    row.el = el;
    list.append(el);
  }
  return list;
}

function place(field, list) {
  const r = field.getBoundingClientRect();
  const W = window.innerWidth;
  const H = window.innerHeight;
  list.style.minWidth = Math.min(r.width, W - 2 * EDGE) + 'px';
  list.style.maxWidth = (W - 2 * EDGE) + 'px';
  list.style.maxHeight = 'none';
  list.style.height = 'auto';
  const wanted = Math.min(list.scrollHeight + 2, TALL);
  const below = H - EDGE - (r.bottom + GAP);
  const above = r.top - GAP - EDGE;
  const up = wanted > below && above > below;
  const height = Math.max(SHORTEST, Math.min(wanted, up ? above : below));
  list.style.height = height + 'px';
  const width = list.offsetWidth;
  const left = Math.max(EDGE, Math.min(r.left, W - EDGE - width));
  list.style.left = left + 'px';
  list.style.top = (up ? r.top - GAP - height : r.bottom + GAP) + 'px';
  list.classList.toggle('up', up);
}

function markRow(i, scroll) {
  if (!open) return;
  open.rows.forEach(function (row, k) { if (row.el) row.el.classList.toggle('marked', k === i); });
  open.mark = i;
  const row = open.rows[i];
  if (open.typing) {
    if (row) open.field.setAttribute('aria-activedescendant', row.el.id);
    else open.field.removeAttribute('aria-activedescendant');
  } else if (row) {
    row.el.focus({ preventScroll: true });
  }
  if (row && scroll) row.el.scrollIntoView({ block: 'nearest' });
}

function pickable(i) { return open && open.rows[i] && !open.rows[i].off && !open.rows[i].head && !open.rows[i].line; }

function openList(field) {
  close();
  const typing = !isSelect(field);
  const rows = typing ? suggestRows(field) : selectRows(field);
  if (!rows.length) return;
  const list = draw(field, rows);
  document.body.append(list);
  open = { field: field, list: list, rows: rows, mark: -1, typing: typing, openedAt: performance.now(), pressInside: false };
  place(field, list);
  field.classList.add('dd-open');
  field.setAttribute('aria-expanded', 'true');
  if (typing) field.setAttribute('aria-controls', 'dd-list');
  let start = rows.findIndex(function (r) { return r.checked && !r.off; });
  if (!typing && start < 0) start = rows.findIndex(function (r, i) { return pickable(i); });
  if (typing) {
    markRow(start, false);
    if (start >= 0) rows[start].el.scrollIntoView({ block: 'nearest' });
  } else {
    markRow(start, false);
    if (start >= 0) {
      const el = rows[start].el;
      list.scrollTop = el.offsetTop - (list.clientHeight - el.offsetHeight) / 2;
    }
  }
}

function close() {
  if (!open) return;
  const o = open;
  open = null;
  const hadFocus = o.list.contains(document.activeElement);
  o.list.remove();
  o.field.classList.remove('dd-open');
  o.field.setAttribute('aria-expanded', 'false');
  o.field.removeAttribute('aria-activedescendant');
  o.field.removeAttribute('aria-controls');
  if (hadFocus && !o.typing && o.field.isConnected) o.field.focus({ preventScroll: true });
}

function choose(i) {
  if (!pickable(i)) return;
  const o = open;
  const row = o.rows[i];
  close();
  const field = o.field;
  if (o.typing) {
    if (field.value === row.value) return;
    field.value = row.value;
  } else {
    if (field.selectedIndex === row.value) return;
    field.selectedIndex = row.value;
  }
  field.dataset.ddPicked = '1';
  for (const type of ['input', 'change']) {
    const ev = new Event(type, { bubbles: true });
    ev.fromDropdown = true;
    field.dispatchEvent(ev);
  }
  delete field.dataset.ddPicked;
}

function step(from, by) {
  const n = open.rows.length;
  for (let k = 1; k <= n; k++) {
    const i = ((from + by * k) % n + n) % n;
    if (pickable(i)) return i;
  }
  return from;
}

function edgeRow(last) {
  const idx = open.rows.map(function (_, i) { return i; }).filter(pickable);
  return idx.length ? idx[last ? idx.length - 1 : 0] : -1;
}

function pageMove(by) {
  const idx = open.rows.map(function (_, i) { return i; }).filter(pickable);
  if (!idx.length) return;
  const at = Math.max(0, idx.indexOf(open.mark));
  markRow(idx[Math.max(0, Math.min(idx.length - 1, at + by))], true);
}

function typeAhead(ch) {
  const now = performance.now();
  typed.text = now - typed.at > TYPE_AHEAD_MS ? ch : typed.text + ch;
  typed.at = now;
  const t = typed.text.toLowerCase();
  let i = open.rows.findIndex(function (r, k) { return pickable(k) && r.text.toLowerCase().startsWith(t); });
  if (i < 0) i = open.rows.findIndex(function (r, k) { return pickable(k) && r.text.toLowerCase().includes(t); });
  if (i >= 0) markRow(i, true);
}

function stop(e) {
  e.preventDefault();
  e.stopPropagation();
  e.stopImmediatePropagation();
}

window.addEventListener('focusin', function (e) {
  const t = e.target;
  if (t instanceof HTMLInputElement && t.hasAttribute('list')) adopt(t);
  if (open && t !== open.field && !open.list.contains(t)) close();
}, true);

window.addEventListener('pointerdown', function (e) {
  const t = e.target instanceof Element ? e.target : null;
  if (t instanceof HTMLInputElement && t.hasAttribute('list')) adopt(t);
  if (open && t && open.list.contains(t)) {
    open.pressInside = true;
    if (e.pointerType === 'mouse') e.preventDefault();   // the focus stays where it is
    return;
  }
  if (t && isSelect(t)) {
    stop(e);
    if (open && open.field === t) {
      close();
      swallowClick = true;
      return;
    }
    if (t.disabled || e.button !== 0 || (isMac && e.ctrlKey)) return;
    t.focus({ preventScroll: true });
    openList(t);
    return;
  }
  if (t && isSuggest(t) && e.button === 0) {
    if (!open || open.field !== t) openList(t);
    return;
  }
  if (open) {
    stop(e);
    close();
    swallowClick = true;
  }
}, true);

// A press on a select must never start the system's own list.
window.addEventListener('mousedown', function (e) {
  if (e.target instanceof Element && isSelect(e.target)) e.preventDefault();
  if (open && e.target instanceof Element && !open.list.contains(e.target) && !isSuggest(e.target)) stop(e);
}, true);

window.addEventListener('click', function (e) {
  if (swallowClick) {
    swallowClick = false;
    stop(e);
    return;
  }
  if (!open) return;
  const row = e.target instanceof Element && e.target.closest('.dd-row');
  if (row && open.list.contains(row)) {
    stop(e);
    choose(open.rows.findIndex(function (r) { return r.el === row; }));
  }
}, true);

window.addEventListener('pointerup', function (e) {
  if (!open || open.pressInside || e.button !== 0) {
    if (open) open.pressInside = false;
    return;
  }
  if (performance.now() - open.openedAt <= DRAG_PICK_MS) return;
  const row = e.target instanceof Element && e.target.closest('.dd-row');
  if (row && open.list.contains(row)) {
    swallowClick = true;
    choose(open.rows.findIndex(function (r) { return r.el === row; }));
  }
}, true);

window.addEventListener('pointermove', function (e) {
  if (!open) return;
  const row = e.target instanceof Element && e.target.closest('.dd-row');
  if (!row || !open.list.contains(row)) return;
  const i = open.rows.findIndex(function (r) { return r.el === row; });
  if (pickable(i) && i !== open.mark) markRow(i, false);
}, true);

window.addEventListener('input', function (e) {
  const t = e.target;
  if (!isSuggest(t) || e.fromDropdown || t.dataset.ddPicked) return;
  if (document.activeElement === t) openList(t);
}, true);

window.addEventListener('keydown', function (e) {
  const t = e.target;
  if (!open) {
    if (e.ctrlKey || e.metaKey || e.shiftKey) return;
    if (t instanceof Element && isSelect(t)) {
      const arrow = e.key === 'ArrowDown' || e.key === 'ArrowUp';
      // WebKitGTK opens the system's list on Enter as on Space: both open ours.
      if (e.key === ' ' || e.key === 'Enter' || e.key === 'F4' || (arrow && (e.altKey || isMac))) {
        stop(e);
        openList(t);
      }
    } else if (t instanceof Element && isSuggest(t) && e.key === 'ArrowDown' && !e.altKey) {
      stop(e);
      openList(t);
    }
    return;
  }
  const o = open;
  const k = e.key;
  if (e.altKey && (k === 'ArrowDown' || k === 'ArrowUp')) return stop(e), close();
  if (k === 'ArrowDown' || k === 'ArrowUp') return stop(e), markRow(step(o.mark, k === 'ArrowDown' ? 1 : -1), true);
  if (k === 'Escape' || k === 'F4') return stop(e), close();
  if (k === 'Enter') {
    if (o.mark < 0) return close();
    stop(e);
    if (!e.repeat) choose(o.mark);
    return;
  }
  if (k === 'Tab') return close();
  if (o.typing) return;    // every other key is typing
  if (k === ' ') return stop(e), choose(o.mark);
  if (k === 'Home' || k === 'End') return stop(e), markRow(edgeRow(k === 'End'), true);
  if (k === 'PageDown' || k === 'PageUp') return stop(e), pageMove(k === 'PageDown' ? PAGE_ROWS : -PAGE_ROWS);
  if (e.metaKey || e.ctrlKey || e.altKey) {
    if (!['Meta', 'Control', 'Alt'].includes(k)) close();
    return;
  }
  if (k.length === 1) return stop(e), typeAhead(k);
}, true);

window.addEventListener('blur', function (e) { if (e.target === window) close(); });
window.addEventListener('resize', close);
window.addEventListener('scroll', function (e) {
  if (open && !(e.target instanceof Node && open.list.contains(e.target))) close();
}, true);
window.addEventListener('wheel', function (e) {
  if (open && !(e.target instanceof Node && open.list.contains(e.target))) close();
}, { capture: true, passive: true });
document.addEventListener('visibilitychange', function () { if (document.hidden) close(); });
new MutationObserver(function () { if (open && !open.field.isConnected) close(); })
  .observe(document.documentElement, { childList: true, subtree: true });

window.AppDropdown = { close: close, isOpen: function () { return !!open; } };
})();
