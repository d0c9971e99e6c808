// The session: undo and redo, drags, picks, the playhead, and saving on mock timers with a
// fake bridge and a fake toast.
import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { M, video, vclip } from './fixture.mjs';
import { checked, sent } from '../channels.mjs';

const require = createRequire(import.meta.url);
const sessionPath = require.resolve('../../session.js');

// A fresh Session in a fake page: window.app.fenn.save answers from `answers` (in order, the
// last one repeating; each one the native side gives), toasts and events are recorded.
function page({ answers = [{ ok: true, edited: 'E' }] } = {}) {
  const win = new EventTarget();
  const writes = [];
  const toasts = [];
  let n = 0;
  win.app = {
    fenn: {
      save: async (p) => {
        sent('fenn:save', [p]);
        writes.push({ at: Date.now(), text: JSON.stringify(p), project: p });
        const a = answers[Math.min(n++, answers.length - 1)];
        if (a instanceof Error) throw a;
        return checked('fenn:save', typeof a === 'function' ? await a() : a);
      },
    },
  };
  win.toast = (text, isError) => toasts.push([text, !!isError]);
  globalThis.window = win;
  const doc = new EventTarget();
  doc.visibilityState = 'visible';
  globalThis.document = doc;
  delete require.cache[sessionPath];
  const S = require(sessionPath);
  const events = [];
  for (const name of ['project', 'select', 'time', 'playing', 'change', 'live', 'saved']) {
    S.on(name, (...args) => events.push([name, ...args]));
  }
  return { S, win, doc, writes, toasts, events, answers };
}

const doc = (clips = [vclip('a', 2), vclip('b', 2)], id = 'p1') =>
  ({ id, name: 'P', format: { w: 1080, h: 1920, fps: 30, bg: '#000000' }, media: [video('v', 60)], tracks: [{ id: 'm', kind: 'main', clips }], markers: [], range: null });
const flush = () => new Promise((r) => setImmediate(r));
async function advance(ms) {
  mock.timers.tick(ms);
  for (let i = 0; i < 5; i++) await flush();
}

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'Date'] }));
afterEach(() => {
  mock.timers.reset();
  delete globalThis.window;
  delete globalThis.document;
});

test('open tidies a copy and tells of it', () => {
  const { S, events } = page();
  const given = doc();
  S.open(given);
  assert.notEqual(S.project, given);
  assert.equal(S.length, 4);
  assert.deepEqual(events.map((e) => e[0]), ['project', 'select', 'time']);
  assert.deepEqual(events[2], ['time', 0, { seek: true }]);
  assert.equal(S.edit('x', () => 1) === undefined, false);
});

test('a no-op edit makes no step, no event and no save', async () => {
  const { S, events, writes } = page();
  S.open(doc());
  events.length = 0;
  const before = S.project;
  assert.equal(S.edit('Move', (p) => M.moveMain(p, ['a'], 0)).length, 1);
  assert.equal(S.project, before);
  assert.equal(S.canUndo, false);
  assert.deepEqual(events, []);
  await advance(5000);
  assert.equal(writes.length, 0);
});

test('undo and redo: 100 steps at most, a new edit empties redo, labels', () => {
  const { S } = page();
  S.open(doc());
  for (let i = 1; i <= 101; i++) S.edit('Step ' + i, (p) => { p.name = 'n' + i; });
  let undone = 0;
  while (S.undo()) undone++;
  assert.equal(undone, 100);
  assert.equal(S.project.name, 'n1', 'the first edit can no longer be undone');
  assert.equal(S.redoLabel, 'Step 2');
  assert.equal(S.redo(), 'Step 2');
  assert.equal(S.undoLabel, 'Step 2');
  S.edit('Other', (p) => { p.name = 'x'; });
  assert.equal(S.canRedo, false);
  assert.equal(S.redo(), null);
  assert.equal(S.undo(), 'Other');
  assert.equal(S.project.name, 'n2');
});

test('edits are made on a copy: an earlier project object never changes', () => {
  const { S } = page();
  S.open(doc());
  const first = S.project;
  const text = JSON.stringify(first);
  S.edit('Cut', (p) => M.split(p, ['a'], 1));
  assert.equal(JSON.stringify(first), text);
  assert.equal(S.project.tracks[0].clips.length, 3);
});

test('drags: live copies of the start, commit makes one step, cancel and no-op make none', () => {
  const { S, events } = page();
  S.open(doc());
  S.select(['b']);
  events.length = 0;
  for (const t of [0.5, 1, 1.5]) S.live((p) => M.move(p, 'b', { index: 0, t }));
  assert.equal(S.isLive, true);
  assert.deepEqual(events.map((e) => e[0]), ['live', 'live', 'live']);
  assert.deepEqual(S.project.tracks[0].clips.map((c) => c.id), ['b', 'a']);
  assert.equal(S.commit('Move'), true);
  assert.equal(S.undoLabel, 'Move');
  assert.equal(S.isLive, false);
  // Back where it began: "change" but no step.
  S.live((p) => M.moveMain(p, ['a'], 0));
  S.live((p) => M.moveMain(p, ['a'], 1));
  events.length = 0;
  assert.equal(S.commit(), false);
  assert.deepEqual(events.map((e) => e[0]), ['change']);
  assert.equal(S.undoLabel, 'Move');
  // Cancelled: the project before the drag.
  const was = S.project;
  S.live((p) => M.remove(p, ['a']));
  S.cancelLive();
  assert.equal(S.project, was);
  assert.equal(S.commit(), false);
  // An edit during a drag commits the drag first as "Change".
  S.live((p) => { p.name = 'dragged'; });
  S.edit('Rename', (p) => { p.name = 'renamed'; });
  assert.equal(S.undo(), 'Rename');
  assert.equal(S.project.name, 'dragged');
  assert.equal(S.undo(), 'Change');
});

test('picks: only clips in the project; undoing a delete picks them again', () => {
  const { S, events } = page();
  S.open(doc());
  events.length = 0;
  S.select(['b', 'b', 'nope', 'a']);
  assert.deepEqual(S.sel, ['b', 'a']);
  S.select(['b', 'a']);
  assert.equal(events.filter((e) => e[0] === 'select').length, 1);
  S.edit('Delete', (p) => M.remove(p, ['a', 'b']));
  assert.deepEqual(S.sel, []);
  S.undo();
  assert.deepEqual(S.sel, ['b', 'a']);
  assert.equal(S.clip('a').index, 0);
  assert.equal(S.clip('zzz'), null);
  S.select('a');
  assert.deepEqual(S.sel, ['a']);
});

test('time: seek on the grid, play from 0 at the end, tick past the end pauses', () => {
  const { S, events } = page();
  S.open(doc());
  events.length = 0;
  S.seek(1.01);
  assert.equal(S.time, 1);
  S.seek(1);
  S.seek('x');
  assert.equal(S.time, 0);
  S.seek(99);
  assert.equal(S.time, 4);
  assert.deepEqual(events.filter((e) => e[0] === 'time').map((e) => e[1]), [1, 0, 4]);
  S.seek(4 - 1 / 30);
  S.play();
  assert.equal(S.time, 4 - 1 / 30, 'a frame before the end plays on from there');
  S.pause();
  S.seek(4);
  S.play();
  assert.equal(S.time, 0, 'at the end it plays from the start');
  assert.equal(S.playing, true);
  S.tick(1.234);
  assert.equal(S.time, 1.234);
  S.tick(7);
  assert.equal(S.playing, false);
  assert.equal(S.time, 4);
  S.toggle();
  assert.equal(S.playing, true);
  S.tick(2.01);
  S.pause();
  assert.equal(S.time, 2);
  // An edit that makes the project shorter brings the time down.
  S.edit('Delete', (p) => M.remove(p, ['b']));
  assert.equal(S.time, 2);
  S.seek(1.5);
  S.edit('Trim', (p) => M.trim(p, 'a', 'end', 1));
  assert.equal(S.time, 1);
  S.close();
  S.play();
  assert.equal(S.playing, false);
});

test('two edits 300 ms apart make one write, 600 ms after the second', async () => {
  const { S, writes, events } = page();
  S.open(doc());
  S.edit('A', (p) => { p.name = 'a'; });
  await advance(300);
  S.edit('B', (p) => { p.name = 'b'; });
  await advance(599);
  assert.equal(writes.length, 0);
  await advance(1);
  assert.equal(writes.length, 1);
  assert.equal(writes[0].at, 900);
  assert.equal(JSON.parse(writes[0].text).name, 'b');
  assert.equal(writes[0].project, S.project, 'the very object the session holds');
  assert.equal(S.project.edited, 'E');
  assert.deepEqual(events.filter((e) => e[0] === 'saved').map((e) => e[1]), [{ ok: true, edited: 'E', id: 'p1' }]);
  S.edit('C', (p) => { p.name = 'c'; });
  assert.equal(S.project.edited, 'E', 'the next edit keeps the time of the last save');
});

test('failures: one toast, retries at 2, 4, 8 s, then "Saved. Nothing was lost."', async () => {
  const fail = { ok: false, error: 'The disk is full.' };
  const thrown = new Error("Error invoking remote method 'fenn:save': Error: The folder is gone.");
  const { S, writes, toasts, events } = page({ answers: [fail, fail, thrown, { ok: true, edited: 'E2' }] });
  S.open(doc());
  S.edit('A', (p) => { p.name = 'a'; });
  await advance(600);
  await advance(2000);
  await advance(4000);
  await advance(7999);
  assert.equal(writes.length, 3);
  await advance(1);
  assert.deepEqual(writes.map((w) => w.at), [600, 2600, 6600, 14600]);
  assert.deepEqual(toasts, [['The project could not be saved. Trying again. The disk is full.', true], ['Saved. Nothing was lost.', false]]);
  await advance(60000);
  assert.equal(writes.length, 4);
  const saved = events.filter((e) => e[0] === 'saved').map((e) => e[1].error);
  assert.deepEqual(saved, ['The disk is full.', 'The disk is full.', 'The folder is gone.', undefined]);
});

test('retry waits grow to 16 s and then stay at 30 s; a change restarts the wait', async () => {
  const { S, writes, toasts } = page({ answers: [{ ok: false, error: 'The disk is full.' }] });
  S.open(doc());
  S.edit('A', (p) => { p.name = 'a'; });
  await advance(600);
  for (const ms of [2000, 4000, 8000, 16000, 30000, 30000]) await advance(ms);
  assert.deepEqual(writes.map((w) => w.at), [600, 2600, 6600, 14600, 30600, 60600, 90600]);
  assert.deepEqual(toasts, [['The project could not be saved. Trying again. The disk is full.', true]]);
  S.edit('B', (p) => { p.name = 'b'; });
  await advance(600);
  assert.equal(writes.length, 8);
  assert.equal(JSON.parse(writes[7].text).name, 'b');
});

test('save now, and a change that comes while a write runs is written after it', async () => {
  let release;
  const slow = () => new Promise((r) => { release = () => r({ ok: true, edited: 'E' }); });
  const { S, writes } = page({ answers: [slow, { ok: true, edited: 'F' }] });
  S.open(doc());
  assert.equal(await S.save(), true, 'nothing to write');
  S.edit('A', (p) => { p.name = 'a'; });
  const first = S.save();
  await flush();
  S.edit('B', (p) => { p.name = 'b'; });
  const second = S.save();
  release();
  assert.equal(await first, true);
  assert.equal(await second, true);
  assert.deepEqual(writes.map((w) => JSON.parse(w.text).name), ['a', 'b']);
});

test('closing while the disk refuses keeps the state; reopening takes it up', async () => {
  const { S, writes, answers } = page({ answers: [{ ok: false, error: 'x' }] });
  S.open(doc());
  S.edit('A', (p) => { p.name = 'unsaved'; });
  assert.equal(await S.close(), false);
  assert.equal(S.project, null);
  assert.equal(S.length, 0);
  assert.equal(await S.close(), true);
  S.open(doc());
  assert.equal(S.project.name, 'unsaved');
  assert.equal(S.saveState, 'bad');
  answers[0] = { ok: true, edited: 'E' };
  assert.equal(await S.save(), true);
  assert.equal(JSON.parse(writes.at(-1).text).name, 'unsaved');
  assert.equal(S.saveState, 'ok', 'the file holds the reopened state');
  S.open(doc(undefined, 'p2'));
  S.open(doc());
  assert.equal(S.project.name, 'P', 'once on disk, the given project opens');
});

test('hiding or leaving the page writes every unsaved project at once', async () => {
  for (const how of ['pagehide', 'beforeunload', 'visibilitychange']) {
    const { S, win, doc: visible, writes, answers } = page({ answers: [{ ok: false, error: 'The disk is full.' }] });
    S.open(doc(undefined, 'one'));
    S.edit('A', (p) => { p.name = 'a'; });
    assert.equal(await S.close(), false, 'closed while the disk refuses: a retry waits');
    S.open(doc(undefined, 'two'));
    S.edit('B', (p) => { p.name = 'b'; });
    answers[0] = { ok: true, edited: 'E' };
    const before = writes.length;
    if (how === 'visibilitychange') {
      visible.dispatchEvent(new Event(how));
      assert.equal(writes.length, before, 'a page that is shown again writes nothing early');
      visible.visibilityState = 'hidden';
      visible.dispatchEvent(new Event(how));
    } else {
      win.dispatchEvent(new Event(how));
    }
    await flush();
    assert.deepEqual(writes.slice(before).map((w) => JSON.parse(w.text).name).sort(), ['a', 'b'], how);
    await advance(60000);
    assert.equal(writes.length, before + 2, 'nothing is left to write');
  }
});

test('a listener that throws does not stop the others', () => {
  const { S } = page();
  const seen = [];
  const err = mock.method(console, 'error', () => {});
  S.on('project', () => { throw new Error('boom'); });
  const off = S.on('project', (p) => seen.push(p && p.id));
  S.open(doc());
  off();
  S.open(doc(undefined, 'p3'));
  assert.deepEqual(seen, ['p1']);
  assert.ok(err.mock.callCount() >= 1);
});

test('nothing runs without a project', async () => {
  const { S } = page();
  assert.equal(S.edit('x', () => 5), undefined);
  assert.equal(S.live(() => 5), undefined);
  assert.equal(S.commit(), false);
  assert.equal(S.undo(), null);
  assert.equal(await S.save(), true);
  S.seek(3);
  S.tick(3);
  assert.equal(S.time, 0);
  assert.deepEqual([S.canUndo, S.undoLabel, S.length, S.isLive], [false, '', 0, false]);
});

test('a write that ends while a newer state waits says so, and the newer one is written next', async () => {
  let release;
  const slow = () => new Promise((ok) => { release = () => ok({ ok: true, edited: 'E' }); });
  const { S, writes, events } = page({ answers: [slow, { ok: true, edited: 'E2' }] });
  S.open(doc());
  S.edit('A', (p) => { p.name = 'a'; });
  await advance(600);
  assert.equal(writes.length, 1);
  S.edit('B', (p) => { p.name = 'b'; });
  release();
  await advance(0);
  const saved = () => events.filter((e) => e[0] === 'saved').map((e) => e[1]);
  assert.deepEqual(saved(), [{ ok: true, edited: 'E', id: 'p1', waiting: true }]);
  await advance(600);
  assert.equal(JSON.parse(writes.at(-1).text).name, 'b');
  assert.deepEqual(saved().at(-1), { ok: true, edited: 'E2', id: 'p1' });
});

test('a drag that ends where it began, or is cancelled, after the last write says the file holds it again', async () => {
  const { S, events, writes } = page();
  S.open(doc());
  S.live((p) => M.remove(p, ['a']));
  S.cancelLive();
  assert.deepEqual(events.filter((e) => e[0] === 'saved').map((e) => e[1].ok), [true]);
  S.edit('Rename', (p) => { p.name = 'Q'; });
  S.live((p) => { p.name = 'R'; });
  S.cancelLive();
  assert.deepEqual(events.filter((e) => e[0] === 'saved').length, 1, 'the rename is not written yet');
  await advance(600);
  assert.equal(writes.length, 1);
  events.length = 0;
  S.live((p) => { p.name = 'R'; });
  S.live((p) => { p.name = 'Q'; });
  assert.equal(S.commit('Rename'), false);
  assert.deepEqual(events.map((e) => [e[0], e[1].ok]), [['live', undefined], ['live', undefined], ['change', undefined], ['saved', true]]);
});

test('typed words are written 600 ms after the last key, before their step forms; the step writes nothing more', async () => {
  const { S, writes, events } = page();
  S.open(doc());
  const type = (words) => S.live((p) => { p.name = words; }, { save: true });
  type('T');
  await advance(300);
  type('Ti');
  assert.equal(S.saveState, 'wait');
  await advance(599);
  assert.equal(writes.length, 0);
  await advance(1);
  assert.deepEqual(writes.map((w) => [w.at, JSON.parse(w.text).name]), [[900, 'Ti']]);
  assert.equal(S.isLive, true, 'the step is not made yet');
  assert.equal(S.saveState, 'ok', 'the file holds what is shown');
  // The pause ends the bout: one step, and nothing new to write.
  events.length = 0;
  assert.equal(S.commit('Words'), true);
  assert.equal(S.undoLabel, 'Words');
  assert.deepEqual(events.map((e) => [e[0], e[1].ok]), [['change', undefined], ['saved', true]]);
  await advance(5000);
  assert.equal(writes.length, 1);
  // Undone, it is written like any edit.
  S.undo();
  await advance(600);
  assert.equal(JSON.parse(writes.at(-1).text).name, 'P');

  // Typing taken back before the step (cancelled, or typed back to what it was) writes the start again.
  for (const end of [() => S.cancelLive(), () => { type('P'); return S.commit('Words'); }]) {
    const n = writes.length;
    type('Gone');
    await advance(600);
    end();
    assert.equal(S.saveState, 'wait', 'the file holds the typing');
    await advance(600);
    assert.equal(writes.length, n + 2);
    assert.equal(JSON.parse(writes.at(-1).text).name, 'P');
    assert.equal(S.saveState, 'ok');
  }
  // A drag without {save} is written only once it is committed.
  const n = writes.length;
  S.live((p) => { p.name = 'Drag'; });
  await advance(5000);
  assert.equal(writes.length, n);
  S.commit('Rename');
  await advance(600);
  assert.equal(writes.length, n + 1);
});

test('save state: wait from the change until its write ends, bad while writes fail; the toast names the reason once', async () => {
  let release;
  const slow = () => new Promise((ok) => { release = () => ok({ ok: true, edited: 'E' }); });
  const denied = { ok: false, error: 'The project couldn\u2019t be saved. Ostra Fenn isn\u2019t allowed to write in \u201C/home/me/Projects/P\u201D.' };
  const { S, toasts } = page({ answers: [slow, denied, { ok: true, edited: 'E3' }] });
  S.open(doc());
  assert.equal(S.saveState, 'ok');
  S.edit('A', (p) => { p.name = 'a'; });
  assert.equal(S.saveState, 'wait');
  await advance(600);
  assert.equal(S.saveState, 'wait', 'written, not yet answered');
  release();
  await advance(0);
  assert.equal(S.saveState, 'ok');
  S.live((p) => { p.name = 'dragged'; });
  assert.equal(S.saveState, 'wait', 'a drag is not in the file');
  S.cancelLive();
  assert.equal(S.saveState, 'ok');
  S.edit('B', (p) => { p.name = 'b'; });
  await advance(600);
  assert.equal(S.saveState, 'bad');
  assert.deepEqual(toasts, [['The project could not be saved. Trying again. Ostra Fenn isn\u2019t allowed to write in \u201C/home/me/Projects/P\u201D.', true]]);
  assert.equal(await S.save(), true);
  assert.equal(S.saveState, 'ok');
});

test('the failure toast says the native text\'s lead once, after a full stop or a colon', async () => {
  const failed = 'The project could not be saved. Trying again.';
  for (const [error, said] of [
    ['The project couldn\'t be saved: something in it is missing.', failed + ' Something in it is missing.'],
    ['The project couldn\u2019t be saved. There is not enough free space on the disk.', failed + ' There is not enough free space on the disk.'],
    ['The project couldn\'t be saved.', failed],
    ['The disk is full.', failed + ' The disk is full.'],
  ]) {
    const { S, toasts } = page({ answers: [{ ok: false, error }] });
    S.open(doc());
    S.edit('A', (p) => { p.name = 'a'; });
    await advance(600);
    assert.deepEqual(toasts, [[said, true]], error);
    S.close();
  }
});
