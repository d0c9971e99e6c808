// Preview and export agree: every golden frame of the engine's compositor is drawn by GLCompose in
// headless Chromium and compared with the engine's bytes.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { serve, launch, openPage } from './browser.mjs';

const root = fileURLToPath(new URL('../../../', import.meta.url));
const golden = path.join(root, 'fenn-engine/tests/compose/golden');
const build = process.env.WD_BUILD_DIR ? path.resolve(root, process.env.WD_BUILD_DIR) : path.join(root, 'build');
const TOLERANCE = 2;  // levels on any channel of any pixel

// The engine writes its golden frames as PAM pictures (RGB_ALPHA).
function nativeFrames() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'golden-'));
  // The engine rewrites its hashes when FENN_GOLDEN_UPDATE is set at all, even empty: leave it out.
  const env = { ...process.env, FENN_GOLDEN_OUT: out };
  delete env.FENN_GOLDEN_UPDATE;
  execFileSync(path.join(build, 'fenn-engine/compose/fenn_compose_tests'), ['--gtest_filter=Golden.FramesMatch'], { env, stdio: 'pipe' });
  return out;
}
function readPam(file) {
  const buf = fs.readFileSync(file);
  const end = buf.indexOf('ENDHDR\n') + 7;
  const head = buf.subarray(0, end).toString();
  return { w: +/WIDTH (\d+)/.exec(head)[1], h: +/HEIGHT (\d+)/.exec(head)[1], px: buf.subarray(end) };
}

// The worst channel difference, the pixel where it is, and how many pixels are off by more than
// the tolerance.
export function compare(a, b, w, tolerance) {
  let worst = 0, at = [0, 0], off = 0;
  for (let i = 0; i < w * (a.length / 4 / w); i++) {
    let d = 0;
    for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs(a[4 * i + c] - b[4 * i + c]));
    if (d > worst) { worst = d; at = [i % w, Math.floor(i / w)]; }
    if (d > tolerance) off++;
  }
  return { worst, at, off };
}

test('every golden frame drawn by the preview is within two levels of the export', async (t) => {
  const doc = JSON.parse(fs.readFileSync(path.join(golden, 'cases.json'), 'utf8'));
  const frames = nativeFrames();
  const { server, origin } = await serve();
  const browser = await launch();
  try {
    const { page, warnings } = await openPage(browser, origin);
    for (const c of doc.cases) {
      const got = await page.evaluate(([d, k]) => window.Scene.drawCase(d, k), [doc, c]);
      assert.ok(got.drawn && !got.flat && got.webgl2, `${c.name}: drawn with WebGL 2`);
      const mine = Buffer.from(got.pixels, 'base64');
      const theirs = readPam(path.join(frames, c.name + '.pam'));
      assert.deepEqual([theirs.w, theirs.h], [c.w, c.h]);
      const r = compare(mine, theirs.px, c.w, TOLERANCE);
      t.diagnostic(`${c.name}: worst ${r.worst} at (${r.at}), ${r.off} of ${c.w * c.h} pixels off by more than ${TOLERANCE}`);
      console.log(`parity ${c.name}: worst ${r.worst} at (${r.at}), off ${r.off}`);
      assert.equal(r.off, 0, `${c.name}: worst ${r.worst} at (${r.at}), ${r.off} pixels off`);
    }
    assert.deepEqual(warnings, []);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(frames, { recursive: true, force: true });
  }
});
