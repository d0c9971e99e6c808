import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const load = createRequire(import.meta.url);
const fresh = () => {
  delete load.cache[load.resolve('../../guides.js')];
  return load('../../guides.js');
};

test('the apps cover their parts of a 1080 x 1920 video', () => {
  const G = fresh();
  assert.deepEqual(G.ORDER, ['', 'reels', 'tiktok', 'shorts']);
  assert.deepEqual(Object.keys(G.APPS), ['reels', 'tiktok', 'shorts']);
  assert.deepEqual(G.ORDER.slice(1).map((k) => G.APPS[k].name), ['Reels', 'TikTok', 'Shorts']);
  const px = (key) => {
    const b = G.bands(key);
    return [b.top * 19.2, b.bottom * 19.2, b.left * 10.8, b.right * 10.8].map((v) => Math.round(v * 1e6) / 1e6);
  };
  assert.deepEqual(px('tiktok'), [130, 484, 60, 140]);
  assert.deepEqual(px('shorts'), [288, 672, 48, 192]);
  assert.deepEqual(px('reels'), [268.8, 672, 64.8, 64.8]);
  for (const key of G.ORDER.slice(1)) {
    const b = G.bands(key); // a safe rectangle is left in the middle
    assert.ok(b.top + b.bottom < 100 && b.left + b.right < 100, key);
  }
});

test('next goes round the order, from anything unknown to the first app', () => {
  const G = fresh();
  assert.deepEqual(['', 'reels', 'tiktok', 'shorts', 'nope', undefined].map(G.nextKey), ['reels', 'tiktok', 'shorts', '', 'reels', 'reels']);
});

test('the stored choice: known keys only; storage that fails means off', () => {
  const cases = [
    [{ getItem: () => 'tiktok' }, 'tiktok'],
    [{ getItem: () => 'toString' }, ''],
    [{ getItem: () => 'myspace' }, ''],
    [{ getItem: () => null }, ''],
    [{ getItem: () => { throw new Error('denied'); } }, ''],
  ];
  for (const [storage, want] of cases) {
    globalThis.localStorage = storage;
    assert.equal(fresh().stored(), want);
  }
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get() { throw new Error('no storage'); } });
  assert.equal(fresh().stored(), '');
  delete globalThis.localStorage;
});

test('next on a video that is not tall says so and changes nothing', () => {
  const toasts = [];
  globalThis.toast = (t) => toasts.push(t);
  const G = fresh();
  G.place({ left: 0, top: 0, w: 192, h: 108 }, { w: 1920, h: 1080 });
  G.next();
  assert.deepEqual(toasts, ['Guides are for tall videos, like 9:16.']);
  delete globalThis.toast;
});
