// The bridge tells the page of a file that is not where it was, whichever channel said so.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../preload.js', import.meta.url), 'utf8');
const GONE = 'clip.mp4 is not where it was. Find it again, or take it out of the project.';

// The bridge over a native side that answers from `answers` (a function of the channel and its
// arguments); gives the bridge and the "fenn-gone" events the page heard.
function bridge(answers) {
  let app = null;
  const heard = [];
  const window = new EventTarget();
  window.addEventListener('fenn-gone', (e) => heard.push(e.detail));
  const electron = {
    contextBridge: { exposeInMainWorld: (_name, api) => { app = api; } },
    ipcRenderer: { invoke: async (channel, ...args) => answers(channel, ...args), on() {}, removeListener() {} },
  };
  vm.runInNewContext(source, { require: () => electron, process: { platform: 'linux' }, window, CustomEvent });
  return { fenn: app.fenn, heard };
}

test('a gone file is told as "fenn-gone" with the channel, the path asked for and the sentence', async () => {
  const thrown = (channel, text) => { throw new Error("Error invoking remote method '" + channel + "': Error: " + text); };
  const { fenn, heard } = bridge((channel, a) => {
    if (channel === 'fenn:frames') return { ok: false, error: GONE };
    if (channel === 'fenn:url') return thrown(channel, GONE);
    if (channel === 'fenn:export') return { ok: false, error: GONE };
    if (channel === 'fenn:wave') return { ok: false, error: 'clip.mp4 isn\'t in this project.' };
    if (channel === 'fenn:follow') return { ok: true, keys: [] };
    return thrown(channel, 'No.');
  });
  assert.deepEqual(await fenn.frames({ path: '/v/clip.mp4', times: [], height: 64 }), { ok: false, error: GONE });
  await assert.rejects(fenn.url('/v/clip.mp4'), /is not where it was/);
  await fenn.export({ project: { name: 'Trip' } });
  // Other failures and answers that are fine tell nothing.
  await fenn.wave({ path: '/v/clip.mp4', perSec: 50 });
  await fenn.follow({ path: '/v/clip.mp4' });
  await assert.rejects(fenn.beats({ path: '/v/clip.mp4' }), /No\./);
  assert.deepEqual(JSON.parse(JSON.stringify(heard)), [
    { channel: 'fenn:frames', path: '/v/clip.mp4', error: GONE },
    { channel: 'fenn:url', path: '/v/clip.mp4', error: GONE },
    { channel: 'fenn:export', path: null, error: GONE },
  ]);
});
