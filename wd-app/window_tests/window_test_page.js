// Runs inside the composed page script of every window of the window test: keeps the events the
// page hears, in order, for the driver to read back with evals.
const { ipcRenderer } = require('electron');

window.__got = [];
ipcRenderer.on('test:ev', (_e, v) => window.__got.push(v));
ipcRenderer.on('test:all', (_e, v) => window.__got.push('all:' + v));
