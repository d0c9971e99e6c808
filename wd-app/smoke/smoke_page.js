// Runs inside the composed page script (it sees require): one channel call with bytes, one event,
// a page-table fetch, then an H.264 video from the loopback file server drawn into a WebGL texture.
//
// Every wait is for a thing to happen, bounded only so that a failure names its step: a loaded
// machine (a CI runner running every test at once) may take seconds where an idle one takes
// milliseconds. r.ms records when each step ended, for the log.
const { ipcRenderer } = require('electron');

const started = Date.now();
const STEP_MS = 20000;

function within(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what + ' took longer than ' + STEP_MS / 1000 + ' s')), STEP_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The next frame the video shows, or a short pause where the web view cannot tell.
function nextFrame(video) {
  if (typeof video.requestVideoFrameCallback === 'function') {
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, 250); // a paused or stalled video sends no frame
      video.requestVideoFrameCallback(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 50));
}

// Uploads the video's current frame into a texture and reads the texture back through a frame
// buffer: how many of its pixels are not black, and the GL errors of both steps.
function drawOnce(gl, video) {
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, video);
  const uploadError = gl.getError();
  const fb = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  const pixels = new Uint8Array(64 * 64 * 4);
  gl.readPixels(0, 0, 64, 64, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const readError = gl.getError();
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.deleteFramebuffer(fb);
  gl.deleteTexture(texture);
  let lit = 0;
  for (let i = 0; i < pixels.length; i += 4) if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 30) lit++;
  return { uploadError, readError, lit };
}

async function run() {
  const r = { ms: {} };
  const mark = (step) => { r.ms[step] = Date.now() - started; };
  const event = new Promise((resolve) => ipcRenderer.on('test:event', (_e, v) => resolve(v)));
  const answer = await within(ipcRenderer.invoke('test:echo', 'héllo', new Uint8Array([1, 2, 3])), 'the channel call');
  r.echo = answer.echo;
  mark('call');
  r.event = await within(event, 'the event');
  mark('event');
  try {
    await ipcRenderer.invoke('test:missing');
  } catch (err) {
    r.missing = err.message;
  }
  // A call that does not wait, made by hand: the web view must pass "x-wd-send" through, and the
  // answer "{}" must come with its headers visible to the page.
  const json = new TextEncoder().encode('{"args":[],"sizes":[]}');
  const body = new Uint8Array(4 + json.length);
  new DataView(body.buffer).setUint32(0, json.length, true);
  body.set(json, 4);
  const sent = await within(fetch('/__ipc/test%3Amissing', { method: 'POST', headers: { 'x-wd-send': '1' }, body }),
    'a call that does not wait');
  r.sent = [sent.status, await sent.text(), sent.headers.get('content-type'), sent.headers.get('cache-control'),
    sent.headers.get('x-content-type-options')];
  const shim = await fetch('/shell/shim.js');
  r.table = [shim.status, shim.headers.get('content-type'), (await shim.text()).slice(0, 18)];
  r.appPlatform = window.app.platform;
  // The same clip through the scheme's own "/__file/", where every media address falls back
  // when the loopback server can't start: the whole file, sent from the open file.
  const whole = await within(fetch('/__file/' + answer.video.split('/__file/')[1]), 'a whole file on the scheme');
  r.schemeFile = [whole.status, (await whole.arrayBuffer()).byteLength, Number(whole.headers.get('content-length'))];

  const video = document.createElement('video');
  video.crossOrigin = 'anonymous';
  video.muted = true;
  video.loop = true; // a slow start must not find the short clip already at its end
  video.src = answer.video;
  document.body.appendChild(video);
  await within(new Promise((resolve, reject) => {
    if (video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) resolve();
    video.addEventListener('loadeddata', resolve, { once: true });
    video.addEventListener('error', () => reject(new Error('video error ' + (video.error && video.error.code))), { once: true });
  }), 'loading the video');
  mark('loaded');
  await within(video.play(), 'starting the video');
  await within(new Promise((resolve) => {
    const tick = () => {
      if (video.currentTime > 0) resolve();
      else setTimeout(tick, 20);
    };
    tick();
  }), 'playing the video');
  mark('playing');
  r.videoSize = [video.videoWidth, video.videoHeight];
  r.videoOrigin = new URL(video.currentSrc).origin;

  // The first frames may reach the page before the web view can upload them (on a loaded
  // machine the texture comes back black): upload frame after frame until one shows.
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const gl = canvas.getContext('webgl');
  if (!gl) throw new Error('no WebGL context');
  r.draws = 0;
  r.litPixels = 0;
  const deadline = Date.now() + STEP_MS;
  while (Date.now() < deadline) {
    await nextFrame(video);
    const d = drawOnce(gl, video);
    r.draws++;
    r.uploadError = d.uploadError;
    r.readError = d.readError;
    r.litPixels = d.lit;
    if (d.uploadError !== 0 || d.readError !== 0 || d.lit > 1000) break;
  }
  mark('drawn');
  return r;
}

window.addEventListener('DOMContentLoaded', () => {
  run().then(
    (r) => ipcRenderer.invoke('test:done', r),
    (err) => ipcRenderer.invoke('test:done', { error: String(err && err.message || err) }),
  );
});
