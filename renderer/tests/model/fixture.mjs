// Small projects for the model and session tests.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
export const M = require('../../model.js');

// A video file of `dur` seconds with sound, 1920 x 1080.
export const video = (id, dur = 10, extra = {}) =>
  ({ id, path: '/media/' + id + '.mp4', kind: 'video', name: id, w: 1920, h: 1080, fps: 30, dur, sound: true, ...extra });
export const audio = (id, dur = 60) => ({ id, path: '/media/' + id + '.m4a', kind: 'audio', name: id, w: 0, h: 0, dur, sound: true });
export const image = (id) => ({ id, path: '/media/' + id + '.png', kind: 'image', name: id, w: 1000, h: 1000, dur: 0, sound: false });

// A tidy project: tracks given as [kind, [clip fields...], extra track fields].
export function project(tracks = [], { fps = 30, media = [video('v')], ...rest } = {}) {
  return M.tidy({
    id: 'p1', name: 'Test', format: { w: 1080, h: 1920, fps, bg: '#000000' }, media,
    tracks: tracks.map(([kind, clips, extra], i) => ({ id: 't' + i, kind, clips: clips.map((c) => ({ ...c })), ...extra })),
    markers: [], range: null, ...rest,
  });
}

export const vclip = (id, dur, extra = {}) => ({ id, type: 'video', media: 'v', dur, ...extra });
export const frames = (p, t) => Math.round(t * p.format.fps);
export const clipOf = (p, id) => M.find(p, id).clip;
