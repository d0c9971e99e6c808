// The check after the export_match run: the exported file's streams, its loudness, the music
// lowered under the first video's sound, and the file's frames against the preview's pictures
// at the same times (PNG data URLs the run put in its checks' info). Everything is measured
// with ffmpeg and ffprobe; the figures are printed, and kept pictures go to OUT/frames.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { strict as assert } from 'node:assert';

const FPS = 30, LENGTH = 5.5;
const TARGET = -14;       // LUFS asked for in the Export window
const LOUD_WITHIN = 1;    // LU; see exportMatch
// A preview picture lies within these of the file's frame (levels of 0..255); see exportMatch.
const MEAN_MOST = 6, BLOCK = 8, BLOCK_MOST = 40;

const ffmpeg = (args, input) => execFileSync('ffmpeg', ['-hide_banner', '-nostdin', '-v', 'error', ...args],
  { maxBuffer: 256 << 20, input, stdio: ['pipe', 'pipe', 'pipe'] });

export function probe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
    'stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,duration,color_space,color_range',
    '-show_entries', 'format=duration', '-of', 'json', file], { encoding: 'utf8' }));
}

// Integrated loudness (LUFS) and true peak (dBTP) of the whole file, from the summary that
// ffmpeg's R128 meter writes on standard error.
export function meter(file) {
  const text = execFileSync('sh', ['-c', 'ffmpeg -hide_banner -nostdin -i "$1" -af ebur128=peak=true -f null - 2>&1', 'sh', file],
    { encoding: 'utf8', maxBuffer: 64 << 20 });
  const summary = text.slice(text.lastIndexOf('Summary:'));
  return {
    integrated: Number((summary.match(/I:\s+(-?[\d.]+) LUFS/) || [])[1]),
    peak: Number((summary.match(/Peak:\s+(-?[\d.]+) dBFS/) || [])[1]),
  };
}

// The sound as one channel of 32-bit floats at 48 kHz.
export function mono(file) {
  const b = ffmpeg(['-i', file, '-vn', '-ac', '1', '-ar', '48000', '-f', 'f32le', '-']);
  return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + (b.length & ~3)));
}

// The amplitude of the tone at `freq` between `from` and `to` seconds, in dB (Goertzel).
export function toneDb(samples, freq, from, to, rate = 48000) {
  const a = Math.round(from * rate), b = Math.min(samples.length, Math.round(to * rate));
  const w = (2 * Math.PI * freq) / rate, c = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (let i = a; i < b; i++) {
    const s0 = samples[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const re = s1 - s2 * Math.cos(w), im = s2 * Math.sin(w);
  return 20 * Math.log10((2 * Math.hypot(re, im)) / Math.max(1, b - a) + 1e-12);
}

// Frame `index` of the video scaled to w × h as RGB bytes (read as the BT.709 limited range the
// file says it is), also kept as a PNG picture.
export function videoFrame(file, index, w, h, keep) {
  const filter = `select=eq(n\\,${index}),scale=${w}:${h}:flags=area+accurate_rnd+full_chroma_int:in_color_matrix=bt709:in_range=tv,format=rgb24`;
  ffmpeg(['-y', '-i', file, '-vf', filter, '-frames:v', '1', keep]);
  return ffmpeg(['-i', keep, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
}

// A PNG data URL as RGB bytes, the picture also kept.
export function pngPixels(dataUrl, keep) {
  ffmpeg(['-y', '-f', 'png_pipe', '-i', '-', '-frames:v', '1', keep], Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64'));
  return ffmpeg(['-i', keep, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
}

// The means of n × n blocks of an RGB picture of w × h (partial blocks at the edges).
export function blocks(px, w, h, n) {
  const bw = Math.ceil(w / n), bh = Math.ceil(h / n);
  const sums = new Float64Array(bw * bh * 3), counts = new Float64Array(bw * bh);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const b = Math.floor(y / n) * bw + Math.floor(x / n);
      for (let k = 0; k < 3; k++) sums[b * 3 + k] += px[(y * w + x) * 3 + k];
      counts[b]++;
    }
  }
  for (let b = 0; b < counts.length; b++) for (let k = 0; k < 3; k++) sums[b * 3 + k] /= counts[b];
  return { px: sums, w: bw, h: bh };
}

// How far two RGB pictures lie apart in levels of 0..255 over all three channels: the mean and
// the largest single difference.
export function difference(a, b) {
  if (a.length !== b.length) throw new Error(`pictures of ${a.length} and ${b.length} values`);
  let total = 0, most = 0;
  for (let i = 0; i < a.length; i++) {
    const d = Math.abs(a[i] - b[i]);
    total += d;
    if (d > most) most = d;
  }
  return { mean: total / a.length, max: most };
}

// The preview's picture against the file's frame: at the picture's own size, and with both
// averaged over 8 × 8 blocks, where an edge drawn a little apart cancels out and what is left
// is a thing missing, a colour that differs or another frame.
export function compare(mine, theirs, w, h) {
  const full = difference(mine, theirs);
  const coarse = difference(blocks(mine, w, h, BLOCK).px, blocks(theirs, w, h, BLOCK).px);
  return { mean: full.mean, max: full.max, block: coarse.max, ok: full.mean <= MEAN_MOST && coarse.max <= BLOCK_MOST };
}

export function exportMatch(out, results) {
  const found = readdirSync(join(out, 'videos'), { recursive: true }).map(String).filter((f) => f.endsWith('Matched.mp4'));
  assert.equal(found.length, 1, 'one video under the typed name');
  const file = join(out, 'videos', found[0]);

  const streams = probe(file);
  const video = streams.streams.find((s) => s.codec_type === 'video');
  const sound = streams.streams.find((s) => s.codec_type === 'audio');
  assert.deepEqual([video.codec_name, video.width, video.height, video.r_frame_rate, Number(video.nb_read_frames)],
    ['h264', 1280, 720, '30/1', LENGTH * FPS], 'H.264 at 1280 x 720, 30 frames a second, every frame of the 5.5 s');
  assert.deepEqual([video.color_space, video.color_range], ['bt709', 'tv'], 'the colours marked as they are made');
  assert.ok(sound, 'a sound stream');
  assert.deepEqual([sound.codec_name, Number(sound.sample_rate)], ['aac', 48000], 'AAC sound at 48 kHz');
  for (const d of [sound.duration, streams.format.duration]) assert.ok(Math.abs(Number(d) - LENGTH) < 0.1, `lasting ${d} s, not 5.5`);

  // The engine brings the whole mix to the target from its own measure; when its limiter has to
  // hold the peaks, it makes up only a shortfall of more than 0.5 LU, and AAC coding and a
  // second meter move the figure by a few tenths more: 1 LU either way covers that and still
  // tells a file that was never matched (the sources are quiet: unmatched, this mix measures
  // -25.7 LUFS).
  const level = meter(file);
  console.log(`export_match: loudness ${level.integrated} LUFS, true peak ${level.peak} dBTP`);
  assert.ok(Math.abs(level.integrated - TARGET) <= LOUD_WITHIN, `loudness ${level.integrated} LUFS, not ${TARGET} within ${LOUD_WITHIN} LU`);
  assert.ok(level.peak <= -0.5, `true peak ${level.peak} dBTP above the limiter's -1 and AAC's overshoot`);

  // The music (220 Hz) lowered under the first video's tone (1 kHz) by as much as the preview
  // lowers it, measured over 1.2 s around the two times the preview was asked about, where both
  // gains stand still.
  const duck = results.checks.find((c) => c.info && c.info.duck && c.info.duck.down).info.duck;
  const samples = mono(file);
  const around = (f, at) => toneDb(samples, f, at - 0.6, at + 0.6);
  const musicDown = around(220, duck.down.at), musicUp = around(220, duck.up.at);
  const toneOn = around(1000, duck.down.at), toneOff = around(1000, duck.up.at);
  const previewDb = 20 * Math.log10(duck.down.gain / duck.up.gain);
  console.log(`export_match: music at ${musicDown.toFixed(2)} dB under the tone and ${musicUp.toFixed(2)} dB after it ` +
    `(lowered ${(musicDown - musicUp).toFixed(2)} dB, the preview ${previewDb.toFixed(2)} dB); tone ${toneOn.toFixed(2)} / ${toneOff.toFixed(2)} dB`);
  assert.ok(Math.abs(musicDown - musicUp - previewDb) < 1, 'the export lowers the music as the preview does');
  assert.ok(toneOn - toneOff > 40, 'the first video\'s own sound in the mix, and only under it');

  // Frames. The preview is the source decoded by the web view and composed with WebGL; the file
  // is that composed again by the engine and coded once more in H.264 4:2:0. Measured apart: a
  // mean of 1.6 to 2.6 levels (flat colour within 1 or 2), single values up to about 200 on sharp
  // coloured edges (the halved colour of 4:2:0 and the two scalers put them a dot apart), and
  // 8 x 8 block means within about 21. A missing grade or text, or a frame one off in the first
  // video (the second hardly moves), puts a block 110 to 240 apart; a colour shift over the whole
  // picture (a range or matrix read wrongly) shows in the mean first.
  const kept = join(out, 'frames');
  mkdirSync(kept, { recursive: true });
  const rows = [];
  for (const c of results.checks) {
    if (!c.info || !c.info.png) continue;
    const { time, what, w, h, png } = c.info;
    const tag = time.toFixed(3) + (what ? '-' + what.replace(/\W+/g, '-') : '');
    const mine = pngPixels(png, join(kept, `preview-${tag}.png`));
    const theirs = videoFrame(file, Math.min(Math.round(time * FPS), LENGTH * FPS - 1), w, h, join(kept, `export-${tag}.png`));
    const r = Object.assign({ time, what, size: `${w} x ${h}` }, compare(mine, theirs, w, h));
    rows.push(r);
    console.log(`export_match: ${time} s${what ? ' ' + what : ''} (${r.size}): mean ${r.mean.toFixed(2)}, max ${r.max}, ` +
      `8 x 8 blocks max ${r.block.toFixed(1)}`);
  }
  const plain = rows.filter((r) => !r.what), faults = rows.filter((r) => r.what);
  assert.equal(plain.length, 7, 'seven preview pictures');
  assert.equal(faults.length, 2, 'two pictures with a fault');
  assert.deepEqual(plain.filter((r) => !r.ok), [], `the preview within a mean of ${MEAN_MOST} and blocks of ${BLOCK_MOST} of the file`);
  assert.deepEqual(faults.filter((r) => r.ok), [], 'a missing grade or text is told apart');
}
