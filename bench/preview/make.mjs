// Writes the self-test script of the preview benchmark: node make.mjs W2.json GRADE.cube PLAY.js OUT.js
// The W2 project of the export benchmark as the editor keeps it: the export request's project,
// with the grade table as a .cube node on every clip (the export gets the same table baked) and
// the title as a text clip over the whole length (the export gets it as a picture). OUT.js is
// that project as `W2` and the number of plays (RUNS in the environment, 3 when not given) as
// `RUNS`, then the page script PLAY.js.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Grade = require('../../renderer/grade.js');
const [requestPath, cubePath, playPath, outPath] = process.argv.slice(2);

const project = JSON.parse(readFileSync(requestPath, 'utf8')).project;
const lut = Grade.parseCube(readFileSync(cubePath, 'utf8'), 'grade.cube');
for (const track of project.tracks) {
  for (const c of track.clips) {
    if (c.type === 'video') c.grade = { nodes: [Object.assign(Grade.node(), { lut })] };
    if (c.type === 'text') c.text = { words: 'The coast', size: 130, weight: 800, box: true, boxColor: '#2060c0' };
    if (c.type === 'text') c.y = -0.34;
  }
}
const runs = Math.max(1, Math.floor(Number(process.env.RUNS) || 3));
writeFileSync(outPath, 'const W2 = ' + JSON.stringify(project) + ';\nconst RUNS = ' + runs + ';\n' + readFileSync(playPath, 'utf8'));
