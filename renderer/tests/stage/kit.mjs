// The preview in the real editor page: renderer/ served with the real model and session, media
// files made with ffmpeg at test time and served from a second loopback origin with byte ranges,
// and a fake bridge whose "fenn:url" hands out their addresses.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, execSync } from 'node:child_process';
import { chromium } from 'playwright-core';
import { openMain, pauseClock, serve, shot, settle, sleep } from '../pages/harness.mjs';

export { pauseClock, shot, settle, sleep };

const TYPES = { '.mp4': 'video/mp4', '.png': 'image/png', '.m4a': 'audio/mp4', '.webm': 'video/webm' };

function ff(args) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
}

// Small files: a 4 s test picture with a tone, a 3 s clip black for its first second, a tone
// alone, a picture, and three 2 s VP9s with alpha: one clear but for a red square off the middle,
// one clear everywhere, one blue on its left half and clear (black under the alpha) on its right.
export function makeMedia() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stage-media-'));
  const enc = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '15', '-c:a', 'aac', '-movflags', '+faststart'];
  ff(['-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=30:duration=4', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=4', ...enc, '-shortest', path.join(dir, 'a.mp4')]);
  ff(['-f', 'lavfi', '-i', 'color=c=black:size=160x90:rate=30:duration=1', '-f', 'lavfi', '-i', 'color=c=0xe03030:size=160x90:rate=30:duration=2',
    '-f', 'lavfi', '-i', 'sine=frequency=330:sample_rate=48000:duration=3', '-filter_complex', '[0:v][1:v]concat=n=2:v=1:a=0[v]',
    '-map', '[v]', '-map', '2:a', ...enc, path.join(dir, 'dark.mp4')]);
  ff(['-f', 'lavfi', '-i', 'color=c=0x30a050:size=120x80', '-frames:v', '1', path.join(dir, 'green.png')]);
  ff(['-f', 'lavfi', '-i', "color=c=0xe03030:size=160x90:rate=30:duration=2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*between(X,40,69)*between(Y,25,54)'",
    '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuva420p', '-auto-alt-ref', '0', path.join(dir, 'clear.webm')]);
  ff(['-f', 'lavfi', '-i', "color=c=0xe03030:size=160x90:rate=30:duration=2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='0'",
    '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuva420p', '-auto-alt-ref', '0', path.join(dir, 'unseen.webm')]);
  ff(['-f', 'lavfi', '-i', "color=c=black:size=160x90:rate=30:duration=2,format=rgba,geq=r='48*lt(X,80)':g='80*lt(X,80)':b='224*lt(X,80)':a='255*lt(X,80)'",
    '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuva420p', '-auto-alt-ref', '0', path.join(dir, 'half.webm')]);
  return dir;
}

// Serves `dir` as the program's loopback file server does: byte ranges and a page-readable answer.
// spoil(name) makes the next request for a file answer bytes no player reads (a load that went
// wrong); spoiled(name) says how many such answers were given.
export function serveFiles(dir) {
  const spoil = new Map(), spoiled = new Map();
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/f\//, '');
    const file = path.join(dir, path.basename(name));
    if (spoil.get(path.basename(name)) > 0) {
      spoil.set(path.basename(name), spoil.get(path.basename(name)) - 1);
      spoiled.set(path.basename(name), (spoiled.get(path.basename(name)) || 0) + 1);
      res.writeHead(200, { 'content-type': 'video/mp4', 'content-length': 4096, 'access-control-allow-origin': '*' });
      return res.end(Buffer.alloc(4096, 7));
    }
    if (!fs.existsSync(file)) { res.writeHead(404, { 'access-control-allow-origin': '*' }); return res.end(); }
    const total = fs.statSync(file).size;
    const head = { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'accept-ranges': 'bytes', 'access-control-allow-origin': '*' };
    const m = /bytes=(\d*)-(\d*)/.exec(req.headers.range || '');
    if (m) {
      const a = m[1] ? Number(m[1]) : total - Number(m[2]);
      const b = m[1] && m[2] ? Math.min(Number(m[2]), total - 1) : total - 1;
      res.writeHead(206, { ...head, 'content-range': `bytes ${a}-${b}/${total}`, 'content-length': b - a + 1 });
      fs.createReadStream(file, { start: a, end: b }).pipe(res);
    } else {
      res.writeHead(200, { ...head, 'content-length': total });
      fs.createReadStream(file).pipe(res);
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    origin: 'http://127.0.0.1:' + server.address().port, close: () => new Promise((r) => server.close(r)),
    spoil: (file, n = 1) => spoil.set(file, n), spoiled: (file) => spoiled.get(file) || 0,
  })));
}

// Chromium on SwiftShader's WebGL, with sound allowed to start without a gesture.
export function launch() {
  const executablePath = execSync('command -v chromium', { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    args: ['--headless', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--autoplay-policy=no-user-gesture-required',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--font-render-hinting=none'],
  });
}

// Everything a test file needs: media, both servers and the browser.
export async function setUp() {
  const dir = makeMedia();
  const files = await serveFiles(dir);
  const pages = await serve({ real: true, fileOrigin: files.origin });
  const browser = await launch();
  return {
    dir, files, pages, browser,
    async close() { await browser.close(); await pages.close(); await files.close(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

export const media = (id, file, extra = {}) => ({
  id, path: '/media/' + file, name: file, kind: file.endsWith('.png') ? 'image' : 'video',
  dur: file === 'dark.mp4' ? 3 : file.endsWith('.png') ? 0 : 4, w: file.endsWith('.png') ? 120 : 160, h: file.endsWith('.png') ? 80 : 90,
  fps: 30, sound: !file.endsWith('.png'), size: 1000, mtime: 1, ...extra,
});
export const clip = (id, m, start, dur, extra = {}) => ({ id, type: m.kind, media: m.id, start, dur, in: 0, ...extra });
export function project({ media: list = [], main = [], tracks = [], w = 1080, h = 1920 } = {}) {
  return {
    id: 'p1', name: 'Trip', created: '2026-12-01T10:00:00.000Z', edited: '2026-12-01T10:00:00.000Z',
    format: { w, h, fps: 30, bg: '#000000' }, media: list,
    tracks: [{ id: 'main', kind: 'main', clips: main }, ...tracks], markers: [],
  };
}

// Media elements that play on the page's clock: with `clock`, the test moves that clock, so an
// element is exactly as far along as the page's own time says, however slow the machine is.
// Loading is the element's own; playing moves its place by the rate from the page's
// performance.now(), and a seek lands on the next timer as "seeking" then "seeked".
// window.__stall(el, t) puts an element's place at t without a seek, as a stall or a skip does.
// window.__seekTakes (ms) makes seeks land that much later, the place standing still meanwhile;
// window.__seekHangs (true, or a count) makes the next seek (or that many) never land, as some players
// do until they are asked again;
// window.__playSkip (s) makes play start that far ahead of the place, as some players do;
// window.__rateSkip (s) makes a change of speed of a playing element skip its place ahead, as
// some players do; window.__rateStall (ms) makes a playing element stand still that long after
// each change of speed, as WebKitGTK's player does while it decodes again from a key frame;
// window.__rates counts the changes of speed.
// window.__endSticks makes an element that plays to its end stop there ("pause", "ended") and
// keep its last picture (drawn magenta) through every seek after, until it is loaded again, as
// some players do.
const ON_PAGE_CLOCK = `
(function () {
  const P = HTMLMediaElement.prototype;
  const real = Object.getOwnPropertyDescriptor(P, 'currentTime');
  const plays = new WeakMap();
  const of = (e) => {
    let s = plays.get(e);
    if (!s) { s = { base: real.get.call(e), since: 0, playing: false, rate: 1 }; plays.set(e, s); }
    return s;
  };
  const end = (e) => (Number.isFinite(e.duration) ? e.duration : Infinity);
  const place = (e) => {
    const s = of(e);
    if (s.landing) return s.base;
    const from = Math.max(s.since, s.stallUntil || 0);
    const at = Math.min(end(e), s.base + (s.playing ? Math.max(0, performance.now() - from) / 1000 * s.rate : 0));
    if (window.__endSticks && s.playing && at >= end(e)) {
      Object.assign(s, { base: at, since: performance.now(), playing: false, stuck: true });
      setTimeout(() => { e.dispatchEvent(new Event('pause')); e.dispatchEvent(new Event('ended')); }, 0);
    }
    return at;
  };
  const load = P.load;
  P.load = function () { of(this).stuck = false; return load.call(this); };
  for (const proto of [WebGLRenderingContext.prototype, window.WebGL2RenderingContext && WebGL2RenderingContext.prototype]) {
    if (!proto) continue;
    const upload = proto.texImage2D;
    proto.texImage2D = function (...args) {
      const src = args[args.length - 1];
      if (src instanceof HTMLMediaElement && of(src).stuck) {
        const c = document.createElement('canvas');
        c.width = src.videoWidth; c.height = src.videoHeight;
        const g = c.getContext('2d');
        g.fillStyle = '#ff00ff';
        g.fillRect(0, 0, c.width, c.height);
        args[args.length - 1] = c;
      }
      return upload.apply(this, args);
    };
  }
  window.__rates = 0;
  const rebase = (e, to) => { const s = of(e); s.base = to; s.since = performance.now(); };
  Object.defineProperties(P, {
    currentTime: { configurable: true, get() { return place(this); }, set(t) {
      const s = of(this), landing = (s.landing || 0) + 1;
      rebase(this, Number(t));
      s.landing = landing;
      if (window.__seekHangs) { window.__seekHangs = window.__seekHangs === true ? 0 : window.__seekHangs - 1; return; }
      setTimeout(() => {
        if (s.landing !== landing) return;
        s.landing = 0;
        rebase(this, Number(t));
        this.dispatchEvent(new Event('seeking'));
        this.dispatchEvent(new Event('seeked'));
      }, window.__seekTakes || 0);
    } },
    paused: { configurable: true, get() { place(this); return !of(this).playing; } },
    ended: { configurable: true, get() { return place(this) >= end(this); } },
    playbackRate: { configurable: true, get() { return of(this).rate; }, set(r) {
      window.__rates++;
      rebase(this, place(this) + (of(this).playing && !of(this).landing ? window.__rateSkip || 0 : 0));
      if (of(this).playing && window.__rateStall) of(this).stallUntil = performance.now() + window.__rateStall;
      of(this).rate = Number(r);
    } },
  });
  P.play = function () { if (!of(this).playing) { rebase(this, place(this) + (window.__playSkip || 0)); of(this).playing = true; } return Promise.resolve(); };
  P.pause = function () { rebase(this, place(this)); of(this).playing = false; };
  window.__stall = (e, t) => rebase(e, t);
})();`;

// Moves the paused page clock (see pauseClock) in steps of a frame until fn holds on the page,
// at most `most` ms of the page's time; gives fn's value.
export async function runUntil(page, fn, arg, most = 5000) {
  for (let ran = 0; ; ran += 16) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (ran >= most) throw new Error('not within ' + most + ' ms of the page\'s time: ' + fn);
    await page.clock.runFor(16);
  }
}

// The editor open on `p` (or only the main page, with `open` false); `answers` are more fake
// bridge answers (source text of an object).
// With `clock` the page's timers are the test's (see pauseClock) and its media elements play
// on that clock. `script` (source text) runs before the page's own scripts.
export async function openStage(env, p, { width = 1240, height = 800, dark = false, answers = '', clock = false, open = true, script = '' } = {}) {
  const before = `
window.__fakeConfig.answers = Object.assign({
  'fenn:url': (path) => ({ ok: true, copying: false, url: ${JSON.stringify(env.files.origin)} + '/f/' + encodeURIComponent(String(path).split('/').pop()) }),
  'fenn:frames': (a) => ({ ok: true, frames: a.times.map(() => '') }),
  'fenn:wave': () => ({ ok: false, error: 'none' }),
}, ${answers || '{}'});` + (clock ? ON_PAGE_CLOCK : '') + script;
  const r = await openMain(env.browser, env.pages.origin, { width, height, dark, before, clock });
  if (!open) return r;  // the test opens the project itself
  await r.page.evaluate((q) => window.Editor.open(q), p);
  await r.page.waitForSelector('.st-canvas', { state: 'attached' });
  return r;
}

// From here on, while window.__clear is set, the web view hands WebGL a clear picture of each
// video frame, as it does when a frame reaches the compositor empty.
export function clearUploads(page) {
  return page.evaluate(() => {
    for (const proto of [WebGLRenderingContext.prototype, window.WebGL2RenderingContext && WebGL2RenderingContext.prototype]) {
      if (!proto) continue;
      const upload = proto.texImage2D;
      proto.texImage2D = function (...args) {
        const src = args[args.length - 1];
        if (window.__clear && src instanceof HTMLVideoElement) {
          const c = document.createElement('canvas');
          c.width = src.videoWidth; c.height = src.videoHeight;
          args[args.length - 1] = c;
        }
        return upload.apply(this, args);
      };
    }
  });
}

// Waits until the page's test holds; gives its value.
export async function until(page, fn, arg, ms = 8000) {
  const h = await page.waitForFunction(fn, arg, { timeout: ms, polling: 30 });
  return h.jsonValue();
}

// The colour of one canvas dot of the picture as drawn now.
export const dot = (page, x, y) => page.evaluate(([px, py]) => {
  const c = window.Stage.frame(4096);
  if (!c) return null;
  const d = c.getContext('2d').getImageData(Math.round(px * c.width), Math.round(py * c.height), 1, 1).data;
  return [d[0], d[1], d[2]];
}, [x, y]);
