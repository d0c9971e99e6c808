// Runs inside the composed page script (it sees require): one channel call with bytes, one event,
// a page-table fetch, then an H.264 video from the loopback file server drawn into a WebGL texture.
const { ipcRenderer } = require('electron');

function timeout(ms, what) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(what + ' took too long')), ms));
}

async function run() {
  const r = {};
  const event = new Promise((resolve) => ipcRenderer.on('test:event', (_e, v) => resolve(v)));
  const answer = await ipcRenderer.invoke('test:echo', 'héllo', new Uint8Array([1, 2, 3]));
  r.echo = answer.echo;
  r.event = await Promise.race([event, timeout(5000, 'the event')]);
  try {
    await ipcRenderer.invoke('test:missing');
  } catch (err) {
    r.missing = err.message;
  }
  r.tableStatus = (await fetch('/shell/shim.js')).status;
  r.appPlatform = window.app.platform;

  const video = document.createElement('video');
  video.crossOrigin = 'anonymous';
  video.muted = true;
  video.src = answer.video;
  document.body.appendChild(video);
  await Promise.race([
    new Promise((resolve, reject) => {
      video.addEventListener('loadeddata', resolve, { once: true });
      video.addEventListener('error', () => reject(new Error('video error ' + (video.error && video.error.code))), { once: true });
    }),
    timeout(15000, 'loading the video'),
  ]);
  await video.play();
  await Promise.race([
    new Promise((resolve) => video.addEventListener('timeupdate', function tick() {
      if (video.currentTime > 0) resolve();
    })),
    timeout(10000, 'playing the video'),
  ]);
  r.videoSize = [video.videoWidth, video.videoHeight];

  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const gl = canvas.getContext('webgl');
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, video);
  r.uploadError = gl.getError();
  const fb = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  const pixels = new Uint8Array(64 * 64 * 4);
  gl.readPixels(0, 0, 64, 64, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  r.readError = gl.getError();
  let lit = 0;
  for (let i = 0; i < pixels.length; i += 4) if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 30) lit++;
  r.litPixels = lit;
  return r;
}

window.addEventListener('DOMContentLoaded', () => {
  run().then(
    (r) => ipcRenderer.invoke('test:done', r),
    (err) => ipcRenderer.invoke('test:done', { error: String(err && err.message || err) }),
  );
});
