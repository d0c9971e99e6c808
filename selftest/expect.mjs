// What each self-test case must leave behind: node expect.mjs CASE OUT EXIT_CODE SCRIPT.
import { readFileSync, existsSync, readdirSync } from 'node:fs';
import { strict as assert } from 'node:assert';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import * as match from './frame_match.mjs';

const [caseName, out, exitText, script] = process.argv.slice(2);
const exitCode = Number(exitText);
// The run's own line is the last thing on standard output (helpers of the desktop may print before).
const printed = readFileSync(join(out, 'stdout.txt'), 'utf8');
const at = Math.max(printed.lastIndexOf('\nPASS '), printed.lastIndexOf('\nFAIL '));
const stdout = /^(PASS|FAIL) /.test(printed) && at < 0 ? printed : printed.slice(at + 1);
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
  ci_pixels() {
    assert.deepEqual(results.checks.filter((c) => c.ok !== true), []);
    assert.equal(exitCode, 0);
  },
  journey() {
    assert.deepEqual(results.checks.filter((c) => c.ok !== true), [], 'every check passed');
    assert.deepEqual(results.errors, []);
    assert.equal(results.failed, null);
    assert.equal(exitCode, 0);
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
  export_window() {
    assert.deepEqual(results.checks.filter((c) => c.ok !== true), [], 'every check passed');
    assert.deepEqual(results.errors, []);
    assert.equal(results.failed, null);
    assert.equal(exitCode, 0);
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
    assert.deepEqual(results.checks.filter((c) => c.ok !== true), [], 'every check passed');
    assert.deepEqual(results.errors, []);
    assert.equal(results.failed, null);
    assert.equal(exitCode, 0);
    match.exportMatch(out, results);
  },
  commands() {
    const failedChecks = results.checks.filter((c) => c.ok !== true);
    assert.deepEqual(failedChecks, [], 'every check passed');
    assert.deepEqual(results.errors, []);
    assert.equal(results.failed, null);
    assert.equal(exitCode, 0);
    const shot = readFileSync(join(out, 'shots', 'front-page.png'));
    assert.equal(shot.subarray(1, 4).toString('latin1'), 'PNG', 'the shot is a PNG picture');
    const pdf = readFileSync(join(out, 'pdfs', 'report.pdf'));
    assert.equal(pdf.subarray(0, 5).toString('latin1'), '%PDF-', 'the printed page is kept as a PDF');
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
