// The window's own minimize and close buttons for windows whose page draws its top bar. This
// file is one function expression of the bar height in px; the host runs it as
// "(" + this text + ")(height);" in every such window. A click sends "wd-button" on the window
// with "minimize" or "close"; the window behaviour script makes that the "$button" call.
function (barHeight) {
  'use strict';
  const BUTTONS = [
    ['minimize', 'Minimize', 'M6.5 12h11'],
    ['close', 'Close', 'M7 7l10 10M17 7L7 17'],
  ];
  const SIZE = 34;
  const host = document.createElement('div');
  const root = host.attachShadow({ mode: 'closed' });
  const style = document.createElement('style');
  style.textContent =
    ':host { all: initial; position: fixed; z-index: 2147483647; top: ' + (barHeight - SIZE) / 2 + 'px; right: 12px;' +
    ' display: flex; gap: 4px; height: ' + SIZE + 'px; -webkit-app-region: no-drag; --app-region: no-drag; }' +
    'button { all: initial; width: ' + SIZE + 'px; height: ' + SIZE + 'px; display: grid; place-items: center;' +
    ' border-radius: 7.2px; cursor: default; color: var(--text-2, currentColor); transition: background 0.2s, color 0.2s; }' +
    '@supports (corner-shape: squircle) { button { border-radius: 12px; corner-shape: squircle; } }' +
    'button:hover { background: var(--hover, rgba(128, 128, 128, 0.16)); color: var(--text, currentColor); }' +
    'svg { width: 18px; height: 18px; fill: none; stroke: currentColor; stroke-width: 1.8; stroke-linecap: round; stroke-linejoin: round; }';
  root.append(style);
  for (const [name, label, path] of BUTTONS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.tabIndex = -1;
    b.setAttribute('aria-label', label);
    b.innerHTML = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="' + path + '"/></svg>';
    // What is being typed keeps the keyboard.
    b.addEventListener('mousedown', function (e) { e.preventDefault(); });
    b.addEventListener('click', function () {
      window.dispatchEvent(new CustomEvent('wd-button', { detail: name }));
    });
    root.append(b);
  }
  function add() { document.documentElement.append(host); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', add);
  else add();
}
