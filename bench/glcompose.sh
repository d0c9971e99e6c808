#!/usr/bin/env bash
# The preview compositor on the W3 scene at 1080x1920 in headless Chromium (SwiftShader's WebGL 2,
# so the processor does the card's work): a 1080x1920 picture sent again every frame as a video
# is, two moving hides (one pixelated, one blurred), a full-frame glow, sharpen, grain and
# vignette. Each frame is drawn and read back one pixel (so the card has finished it). Prints the
# frames drawn and, last, glcompose-fps.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${FRAMES:-30}
[[ -d node_modules/playwright-core ]] || npm ci --silent --no-audit --no-fund >/dev/null
FRAMES=$frames ROOT=$PWD node --input-type=module - <<'JS'
const { serve, launch, openPage } = await import(process.env.ROOT + '/renderer/tests/colour/browser.mjs');
const frames = Number(process.env.FRAMES);
const { server, origin } = await serve();
const browser = await launch();
try {
  const { page, warnings } = await openPage(browser, origin);
  const r = await page.evaluate(async (frames) => {
    const W = 1080, H = 1920;
    const src = document.createElement('canvas');
    src.width = W; src.height = H;
    const g = src.getContext('2d');
    const grad = g.createLinearGradient(0, 0, W, H);
    grad.addColorStop(0, '#204060'); grad.addColorStop(0.5, '#d08040'); grad.addColorStop(1, '#40c070');
    g.fillStyle = grad; g.fillRect(0, 0, W, H);
    for (let i = 0; i < 400; i++) { g.fillStyle = `hsl(${i * 37 % 360} 70% 50%)`; g.fillRect((i * 97) % W, (i * 193) % H, 40, 40); }
    const comp = GLCompose.create({});
    document.body.appendChild(comp.canvas);
    comp.size(W, H);
    const one = new Uint8Array(4);
    const scene = (k) => ({
      bg: '#000000',
      layers: [{
        key: 'clip', ver: k, src, cx: W / 2, cy: H / 2, w: W, h: H, alpha: 1, vignette: 0.4,
        grain: { amount: 0.3, cell: Math.min(W, H) / 540, shift: [(k * 97) % 256, (k * 57) % 256] },
        fx: { size: [W, H], crop: { l: 0, t: 0, r: 0, b: 0 }, blur: 0, sharpen: 0.4, glow: 0.5,
          hides: [
            { shape: 'rect', kind: 'pixel', strength: 0.6, x: 0.3 + 0.002 * k, y: 0.4, w: 0.25, h: 0.12 },
            { shape: 'ellipse', kind: 'blur', strength: 0.8, x: 0.6, y: 0.6 - 0.002 * k, w: 0.25, h: 0.15 },
          ] },
      }],
    });
    const draw = (k) => { comp.draw(scene(k)); comp.gl.readPixels(0, 0, 1, 1, comp.gl.RGBA, comp.gl.UNSIGNED_BYTE, one); };
    for (let k = 0; k < 5; k++) draw(k);  // programs compiled, pool filled
    const t0 = performance.now();
    for (let k = 0; k < frames; k++) draw(5 + k);
    const s = (performance.now() - t0) / 1000;
    return { fps: frames / s, webgl2: comp.gl instanceof WebGL2RenderingContext };
  }, frames);
  if (warnings.length) console.log('warnings:', warnings.join(' | '));
  console.log(`frames: ${frames}`);
  console.log(`webgl2: ${r.webgl2}`);
  console.log(`glcompose-fps: ${r.fps.toFixed(2)}`);
} finally {
  await browser.close();
  server.close();
}
JS
