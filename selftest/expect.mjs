// What each self-test case must leave behind: node expect.mjs CASE OUT EXIT_CODE SCRIPT.
import { readFileSync, existsSync, readdirSync } from 'node:fs';
import { strict as assert } from 'node:assert';
import { join } from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import * as match from './frame_match.mjs';

const [caseName, out, exitText, script] = process.argv.slice(2);
const exitCode = Number(exitText);
// The run's own line is the last thing on standard output (helpers of the desktop may print before).
const printed = readFileSync(join(out, 'stdout.txt'), 'utf8');
const at = Math.max(printed.lastIndexOf('\nPASS '), printed.lastIndexOf('\nFAIL '));
const stdout = /^(PASS|FAIL) /.test(printed) && at < 0 ? printed : printed.slice(at + 1);
// Cases that end by quitting the program under the script: no results file, the checks are in the
// log on standard error, and what the way out left is on disk.
const quitting = {
  quit() {
    const log = readFileSync(join(out, 'stderr.txt'), 'utf8').split('\n');
    const checks = log.filter((l) => /^\[test\] (ok  |FAIL) /.test(l));
    assert.deepEqual(checks.filter((l) => l.startsWith('[test] FAIL')), [], 'every check passed');
    assert.ok(checks.some((l) => l.endsWith('ok   the second answer is "Stop it and quit"')), 'the script got to the end');
    assert.equal(exitCode, 0, 'the program ended as quitting ends it');
    assert.ok(!existsSync(join(out, 'results.json')), 'the run never finished: the program quit first');
    const videos = existsSync(join(out, 'videos')) ? readdirSync(join(out, 'videos'), { recursive: true }).map(String) : [];
    assert.deepEqual(videos.filter((f) => /Never finished|\.part$/.test(f)), [], 'the stopped export left no file');
    const kept = findFiles(out, 'project.json').filter((f) => !f.startsWith(join(out, 'trash')));
    assert.equal(kept.length, 1);
    const p = JSON.parse(readFileSync(kept[0], 'utf8'));
    const words = p.tracks.filter((k) => k.kind === 'text').flatMap((k) => k.clips).map((c) => c.text.words);
    assert.deepEqual(words, ['Your caption'], 'the last edit was saved on the way out');
  },
};
// Close pressed on the caption buttons: the close rule quits the program (nothing is exported,
// so nothing is asked).
quitting.frame = function () {
  const log = readFileSync(join(out, 'stderr.txt'), 'utf8').split('\n');
  const checks = log.filter((l) => /^\[test\] (ok  |FAIL) /.test(l));
  assert.deepEqual(checks.filter((l) => l.startsWith('[test] FAIL')), [], 'every check passed');
  assert.ok(checks.some((l) => l.endsWith('ok   pressing close')), 'the script got to the close button');
  assert.equal(exitCode, 0, 'the program ended as quitting ends it');
  assert.ok(!existsSync(join(out, 'results.json')), 'the run never finished: the program quit first');
  assert.ok(existsSync(join(out, 'shots', 'caption buttons.png')), 'a shot of the buttons');
  assert.ok(existsSync(join(out, 'webview', 'data')), 'the web view keeps its data in the folder "webview" of the test folder');
  assert.ok(!existsSync(join(out, 'userData', 'webview')), 'and not in the data folder');
};
if (quitting[caseName]) {
  try {
    quitting[caseName]();
    process.exit(0);
  } catch (err) {
    console.error(`${caseName}: ${err.message}`);
    process.exit(1);
  }
}

if (!existsSync(join(out, 'results.json'))) {
  console.error(`${caseName}: the run left no results.json (exit code ${exitCode})`);
  process.exit(1);
}
const results = JSON.parse(readFileSync(join(out, 'results.json'), 'utf8'));
const name = 'Session Check';

assert.deepEqual(Object.keys(results), ['ok', 'failed', 'checks', 'errors', 'log'], 'the results keys in order');
for (const c of results.checks) assert.deepEqual(Object.keys(c), ['name', 'ok', 'info']);
const summaryLine = (pass, checks, failed, errors, failure) =>
  `${pass ? 'PASS' : 'FAIL'} ${name}: ${checks} checks, ${failed} failed, ${errors} errors in the pages` +
  (failure === null ? '' : `, ${failure}`) + '\n';

function findFiles(folder, name) {
  const out = [];
  for (const e of readdirSync(folder, { withFileTypes: true })) {
    const p = join(folder, e.name);
    if (e.isDirectory()) out.push(...findFiles(p, name));
    else if (e.name === name) out.push(p);
  }
  return out;
}

// A journey over the program: every check passed, nothing went wrong in the pages, exit code 0.
function passed() {
  assert.deepEqual(results.checks.filter((c) => c.ok !== true), [], 'every check passed');
  assert.deepEqual(results.errors, []);
  assert.equal(results.failed, null);
  assert.equal(exitCode, 0);
}

// The one exported video whose name ends so, under the test folder's "videos".
function exported(ending) {
  const videos = readdirSync(join(out, 'videos'), { recursive: true }).map(String);
  const found = videos.filter((f) => f.endsWith(ending));
  assert.equal(found.length, 1, 'one video named so: ' + videos.join(', '));
  assert.ok(!videos.some((f) => f.endsWith('.part')), 'no unfinished file left');
  return join(out, 'videos', found[0]);
}

// The mean level in dB of a narrow band around a frequency, over a stretch of a file's sound.
function bandLevel(file, hz, from, seconds) {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-ss', String(from), '-t', String(seconds), '-i', file,
    '-af', `bandpass=f=${hz}:width_type=h:w=30,volumedetect`, '-vn', '-f', 'null', '-'], { encoding: 'utf8' });
  const mean = /mean_volume: (-?[0-9.]+) dB/.exec(run.stderr);
  assert.ok(mean, 'ffmpeg measured the sound: ' + run.stderr.slice(-300));
  return Number(mean[1]);
}

// A picture of a file (a frame at a time, or a picture file) as 90x160 grey bytes, ffmpeg turning
// it upright by its rotation metadata, with any further filter after.
function greyPicture(file, at, filter = '') {
  return execFileSync('ffmpeg', ['-v', 'error', ...(at === null ? [] : ['-ss', String(at)]), '-i', file, '-frames:v', '1',
    '-vf', 'scale=90:160,format=gray' + (filter ? ',' + filter : ''), '-f', 'rawvideo', '-'], { maxBuffer: 1 << 20 });
}
// The correlation of two grey pictures: 1 for the same picture, whatever the colour matrix did to
// the levels; near 0 or below for another picture or the same one turned.
function correlation(a, b) {
  const mean = (x) => x.reduce((s, v) => s + v, 0) / x.length;
  const ma = mean(a), mb = mean(b);
  let ab = 0, aa = 0, bb = 0;
  for (let i = 0; i < a.length; i++) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) ** 2;
    bb += (b[i] - mb) ** 2;
  }
  return ab / Math.sqrt(aa * bb);
}

// The picture is the reference's, and not the reference turned upside down.
function upright(file, at, reference, refAt) {
  const got = greyPicture(file, at);
  const same = correlation(got, greyPicture(reference, refAt));
  const turned = correlation(got, greyPicture(reference, refAt, 'hflip,vflip'));
  assert.ok(same > 0.9 && turned < 0.5, `${file} stands as the phone video does: ${same.toFixed(3)} with it, ${turned.toFixed(3)} with it turned`);
}

// How far from grey a frame is: the mean distance of its two colour planes from their middle.
function colourOf(file, at) {
  const yuv = execFileSync('ffmpeg', ['-v', 'error', '-ss', String(at), '-i', file, '-frames:v', '1',
    '-vf', 'scale=90:160,format=yuv444p', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 20 });
  const n = 90 * 160;
  let sum = 0;
  for (let i = n; i < 3 * n; i++) sum += Math.abs(yuv[i] - 128);
  return sum / (2 * n);
}

// The project files the run left outside the fake trash, read.
function keptProjects() {
  return findFiles(out, 'project.json').filter((f) => !f.startsWith(join(out, 'trash')))
    .map((f) => JSON.parse(readFileSync(f, 'utf8')));
}

const cases = {
  three_checks() {
    assert.equal(exitCode, 0);
    assert.equal(results.ok, true);
    assert.equal(results.failed, null);
    assert.equal(results.checks.length, 3);
    assert.equal(stdout, summaryLine(true, 3, 0, 0, null));
    assert.ok(results.log.some((l) => l.includes('ok   the script runs in the main window')), 'a check logged');
    assert.ok(!results.log.some((l) => l.includes('PASSED')), 'the summary is logged after the file is taken');
  },
  no_checks() {
    assert.equal(exitCode, 1);
    assert.equal(results.ok, false);
    assert.equal(results.failed, null);
    assert.deepEqual(results.checks, []);
    assert.equal(stdout, summaryLine(false, 0, 0, 0, null));
  },
  throws() {
    assert.equal(exitCode, 1);
    assert.equal(results.ok, false);
    assert.ok(results.failed.startsWith('Error: the script gave up\n'), results.failed);
    assert.ok(results.failed.length > 'Error: the script gave up\n'.length, 'the stack follows');
    assert.deepEqual(results.checks, [{ name: 'before the error', ok: true, info: null }]);
    assert.equal(stdout, summaryLine(false, 1, 0, 0, results.failed));
  },
  missing() {
    assert.equal(exitCode, 1);
    assert.equal(results.failed, `${script}: No such file or directory (os error 2)`);
    assert.deepEqual(results.checks, []);
    assert.equal(stdout, summaryLine(false, 0, 0, 0, results.failed));
  },
  reloaded() {
    assert.equal(exitCode, 1);
    assert.equal(results.failed, 'the page did not answer: the web process of main crashed');
    assert.deepEqual(results.checks, [{ name: 'the page is up', ok: true, info: null }]);
    assert.ok(results.log.includes('[host] the web process of main crashed: loading its page again'), 'the reload logged');
    assert.equal(stdout, `FAIL Ostra Fenn: 1 checks, 0 failed, 0 errors in the pages, ${results.failed}\n`);
  },
  reloaded_page() {
    assert.equal(exitCode, 1);
    assert.equal(results.failed, 'the page did not answer: the page of main loaded again');
    assert.deepEqual(results.checks, [{ name: 'the page is up', ok: true, info: null }]);
    assert.equal(stdout, `FAIL Ostra Fenn: 1 checks, 0 failed, 0 errors in the pages, ${results.failed}\n`);
  },
  failing() {
    assert.equal(exitCode, 1);
    assert.equal(results.failed, null);
    assert.deepEqual(results.checks[1], { name: 'fails with its info', ok: false, info: { got: 1, want: 2 } });
    assert.equal(results.errors.length, 1);
    assert.deepEqual(Object.keys(results.errors[0]), ['window', 'level', 'text']);
    assert.equal(results.errors[0].text, 'a complaint nobody expected');
    assert.equal(stdout, summaryLine(false, 2, 1, 1, null));
    assert.ok(results.log.some((l) => l.endsWith('FAIL fails with its info: {"got":1,"want":2}')), 'the failure logged');
  },
  ci_preview() {
    passed();
  },
  ci_pixels() {
    assert.deepEqual(results.checks.filter((c) => c.ok !== true), []);
    assert.equal(exitCode, 0);
  },
  journey() {
    passed();
    // On disk: the deleted project, renamed, in the fake trash; the imported one in its folder.
    const found = findFiles(out, 'project.json');
    const trashed = found.filter((f) => f.startsWith(join(out, 'trash')));
    const kept = found.filter((f) => !f.startsWith(join(out, 'trash')));
    assert.equal(trashed.length, 1, 'one project in the trash');
    assert.ok(readFileSync(trashed[0], 'utf8').includes('The coast'), 'the trashed project has its new name');
    assert.equal(kept.length, 1, 'one project kept');
    const made = JSON.parse(readFileSync(kept[0], 'utf8'));
    assert.equal(made.name, 'to-import');
    assert.deepEqual([made.format.w, made.format.h], [1920, 1080], 'the shape follows the wide picture');
  },
  beats() {
    passed();
  },
  relink() {
    passed();
    const err = readFileSync(join(out, 'stderr.txt'), 'utf8');
    assert.ok(!/web process of main (crashed|ended)/.test(err), 'the page lived through the relinks');
    const [p] = keptProjects();
    const clip = p.media.find((m) => m.id === p.tracks[0].clips[0].media);
    assert.ok(clip.path.endsWith('/phone.mp4') && !clip.path.includes('/gone/'), 'the project file names the file found last: ' + clip.path);
  },
  host() {
    passed();
    const pdf = readFileSync(join(out, 'pdfs', 'long.pdf'));
    assert.equal(pdf.subarray(0, 5).toString('latin1'), '%PDF-', 'the answered print is kept as a PDF');
  },
  editor() {
    passed();
    const kept = keptProjects();
    assert.equal(kept.length, 1, 'one project on disk');
    const p = kept[0];
    assert.equal(p.name, 'Coast edit');
    const byName = Object.fromEntries(p.media.map((m) => [m.name, m]));
    assert.deepEqual(Object.keys(byName).sort(), ['phone.mp4', 'photo.jpg', 'song.m4a']);
    assert.deepEqual([byName['phone.mp4'].w, byName['phone.mp4'].h], [360, 640], 'the turned video upright');
    assert.deepEqual([byName['photo.jpg'].w, byName['photo.jpg'].h], [320, 480], 'the turned photo upright');
    const main = p.tracks[0].clips;
    assert.deepEqual(main.map((c) => c.media), [byName['phone.mp4'].id, byName['photo.jpg'].id], 'the split was taken back');
    assert.equal(main[0].dur, 4);
    assert.equal(main[1].trans && main[1].trans.kind, 'dissolve');
    const kinds = (kind) => p.tracks.filter((k) => k.kind === kind).flatMap((k) => k.clips);
    assert.deepEqual(kinds('audio').map((c) => c.media), [byName['song.m4a'].id]);
    assert.deepEqual(kinds('text').map((c) => c.text.words), ['Title']);
    for (const name of ['editor-split', 'editor-light', 'editor-dark']) {
      assert.ok(existsSync(join(out, 'shots', name + '.png')), name + '.png');
    }
  },
  words() {
    passed();
    const [p] = keptProjects();
    const texts = p.tracks.filter((k) => k.kind === 'text').flatMap((k) => k.clips);
    assert.deepEqual(texts.map((c) => c.text.words), ['Title'], 'the undone words on disk');
  },
  hide() {
    passed();
    const [p] = keptProjects();
    const hides = p.tracks[0].clips[0].hides;
    assert.equal(hides.length, 1);
    assert.equal(hides[0].shape, 'ellipse');
    assert.ok(hides[0].keys.length >= 10, 'the followed keys are kept: ' + hides[0].keys.length);
  },
  sound() {
    passed();
    const file = exported('Talk over music.mp4');
    // The song's 330 Hz while the voice plays (to 3 s), and once it is back up (hold and release past).
    const under = bandLevel(file, 330, 0.6, 2);
    const after = bandLevel(file, 330, 4.2, 1.5);
    assert.ok(after - under > 9, `the music is lower under the voice: ${under} dB under it, ${after} dB after it`);
  },
  export() {
    passed();
    const file = exported('Upright.mp4');
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height',
      '-show_entries', 'format=duration', '-of', 'json', file], { encoding: 'utf8' }));
    const video = probe.streams.find((s) => s.codec_type === 'video');
    const sound = probe.streams.find((s) => s.codec_type === 'audio');
    assert.deepEqual([video.codec_name, video.width, video.height], ['h264', 1080, 1920], 'an upright H.264 video');
    assert.equal(sound && sound.codec_name, 'aac', 'with its sound');
    assert.ok(Math.abs(Number(probe.format.duration) - 4) < 0.2, 'as long as the phone video: ' + probe.format.duration);
    const phone = join(out, 'media', 'phone.mp4');
    upright(file, 1, phone, 1);
    const pictures = readdirSync(join(out, 'videos'), { recursive: true }).map(String).filter((f) => f.endsWith('.png'));
    assert.equal(pictures.length, 1, 'the saved frame');
    upright(join(out, 'videos', pictures[0]), null, phone, 1);
  },
  speed() {
    passed();
    const file = exported('Twice as fast.mp4');
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'json', file],
      { encoding: 'utf8' }));
    assert.ok(Math.abs(Number(probe.format.duration) - 2) < 0.15, 'half as long as the phone video: ' + probe.format.duration);
    upright(file, 0.5, join(out, 'media', 'phone.mp4'), 1);
  },
  ci_tiles() {
    passed();
  },
  grade() {
    passed();
    const file = exported('Grey.mp4');
    const phone = join(out, 'media', 'phone.mp4');
    assert.ok(colourOf(phone, 1) > 20, 'the phone video has colour: ' + colourOf(phone, 1));
    assert.ok(colourOf(file, 1) < 3, 'the graded export has none: ' + colourOf(file, 1));
    upright(file, 1, phone, 1);
  },
  media_kinds() {
    passed();
    const kept = findFiles(out, 'project.json').filter((f) => !f.startsWith(join(out, 'trash')));
    assert.equal(kept.length, 1, 'one project');
    const p = JSON.parse(readFileSync(kept[0], 'utf8'));
    const names = ['slow.png', 'big.jpg', 'phone.heic', 'scan.tiff', '50% off #1.png', '50%25 off.png', 'moving.gif', 'moving.webp'];
    assert.deepEqual(p.media.map((m) => m.name), names, 'the pictures in the project, and only they');
    assert.ok(p.media.every((m) => m.kind === 'image' && m.path.endsWith('/media_kinds-media/' + m.name)), 'each with its own path');
    const main = p.tracks.find((k) => k.kind === 'main');
    assert.deepEqual(main.clips.map((c) => p.media.find((m) => m.id === c.media).name), names, 'the pictures on the timeline');
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,width,height',
      '-show_entries', 'format=duration', '-of', 'json', exported('Kinds.mp4')], { encoding: 'utf8' }));
    const video = probe.streams.find((s) => s.codec_type === 'video');
    assert.ok(video && video.width > 0, 'the export has a picture');
    const length = main.clips.reduce((s, c) => Math.max(s, c.start + c.dur), 0);
    assert.ok(Math.abs(Number(probe.format.duration) - length) < 0.2, 'the export lasts as the timeline: ' + probe.format.duration);
  },
  hdr_preview() {
    passed();
  },
  slow_dissolve() {
    passed();
  },
  preview_faithful() {
    passed();
  },
  preview_clock() {
    passed();
  },
  preview_seeks() {
    passed();
  },
  export_window() {
    passed();
    const videos = readdirSync(join(out, 'videos'), { recursive: true }).map(String);
    const mp4 = videos.filter((f) => f.endsWith('From the window.mp4'));
    assert.equal(mp4.length, 1, 'one video under the typed name: ' + videos.join(', '));
    assert.ok(!videos.some((f) => f.endsWith('.part')), 'no unfinished file left');
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height',
      '-show_entries', 'format=duration', '-of', 'json', join(out, 'videos', mp4[0])], { encoding: 'utf8' }));
    const video = probe.streams.find((s) => s.codec_type === 'video');
    assert.deepEqual([video.codec_name, video.width, video.height], ['h264', 1280, 720], 'an H.264 video at 720p');
    assert.ok(Number(probe.format.duration) > 1, 'it lasts as long as the picture: ' + probe.format.duration);
    assert.equal(videos.filter((f) => f.endsWith('.png')).length, 1, 'the saved frame');
  },
  export_match() {
    passed();
    match.exportMatch(out, results);
  },
  commands() {
    passed();
    const shot = readFileSync(join(out, 'shots', 'front-page.png'));
    assert.equal(shot.subarray(1, 4).toString('latin1'), 'PNG', 'the shot is a PNG picture');
    const pdf = readFileSync(join(out, 'pdfs', 'report.pdf'));
    assert.equal(pdf.subarray(0, 5).toString('latin1'), '%PDF-', 'the answered print is kept as a PDF');
  },
};

try {
  cases[caseName]();
} catch (err) {
  console.error(`${caseName}: ${err.message}`);
  if (results.failed) console.error(`failed: ${results.failed}`);
  console.error(JSON.stringify(results.checks.filter((c) => c.ok !== true), null, 2));
  process.exit(1);
}
