// Makes the files the journeys import, with ffmpeg, into one folder: node make_media.mjs FOLDER
//   phone.mp4  a phone's upright video: stored 640x360, turned a quarter by its rotation
//              metadata (shown 360x640), 4 s, with a tone
//   photo.jpg  a 480x320 picture whose EXIF orientation (6) turns it upright (shown 320x480)
//   song.m4a   6 s of a tune with a beat
//   wide.mp4   a plain 1280x720 video, 3 s, with a tone
//   moving.mp4 a patterned patch going right at 40 px a second over grey, 640x360, 3 s, centred
//              in the picture at 1.5 s, with a voice-like tone
//   clicks.wav 8 s of a steady beat: a 20 ms click of 1 kHz every half second, from 0 s
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node make_media.mjs FOLDER');
  process.exit(2);
}
mkdirSync(folder, { recursive: true });
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'inherit', 'inherit'] });

// The APP1 block of a little-endian TIFF holding one tag: Orientation (0x0112), a SHORT.
function exifOrientation(value) {
  const tiff = Buffer.alloc(8 + 2 + 12 + 4);
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x0112, 10);
  tiff.writeUInt16LE(3, 12);
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt16LE(value, 18);
  tiff.writeUInt32LE(0, 22);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

// The JPEG with the block put right after its start marker.
function withExif(jpeg, orientation) {
  if (jpeg[0] !== 0xff || jpeg[1] !== 0xd8) throw new Error('not a JPEG');
  return Buffer.concat([jpeg.subarray(0, 2), exifOrientation(orientation), jpeg.subarray(2)]);
}

const plain = join(folder, 'plain-phone.mp4');
ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
  '-t', '4', '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', plain);
// This ffmpeg writes the turn as the track's display matrix only when copying.
ffmpeg('-i', plain, '-c', 'copy', '-metadata:s:v:0', 'rotate=90', join(folder, 'phone.mp4'));
rmSync(plain);

const flat = join(folder, 'plain-photo.jpg');
ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=480x320', '-frames:v', '1', '-q:v', '3', flat);
writeFileSync(join(folder, 'photo.jpg'), withExif(readFileSync(flat), 6));
rmSync(flat);

ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:beep_factor=4:sample_rate=44100', '-t', '6', '-c:a', 'aac',
  '-metadata', 'title=Coast tune', join(folder, 'song.m4a'));
ffmpeg('-f', 'lavfi', '-i', 'smptebars=size=1280x720:rate=30', '-f', 'lavfi', '-i', 'sine=frequency=550:sample_rate=48000',
  '-t', '3', '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(folder, 'wide.mp4'));
// The patch is 160x100: its left edge at 180 + 40 t puts its centre at (320, 180) at 1.5 s.
ffmpeg('-f', 'lavfi', '-i', 'color=c=0x808080:size=640x360:rate=30:duration=3', '-f', 'lavfi', '-i', 'testsrc=size=160x100:rate=30:duration=3',
  '-f', 'lavfi', '-i', 'sine=frequency=220:beep_factor=2:sample_rate=48000:duration=3',
  '-filter_complex', "[0][1]overlay=x='180+40*t':y=130[v]", '-map', '[v]', '-map', '2',
  '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', join(folder, 'moving.mp4'));
ffmpeg('-f', 'lavfi', '-i', "aevalsrc='if(lt(mod(t,0.5),0.02),0.9*sin(2*PI*1000*t),0)':s=48000:d=8", join(folder, 'clicks.wav'));
