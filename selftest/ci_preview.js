// Run as on the build service's machines, where "pixel" reads the X server's screen: the preview
// really shows on the screen what it draws, before and after a grade that takes the colour out.
await newProject('On the screen');
await importFiles(['phone.mp4']);
S().seek(1);
const canvas = await t.until(() => $q('.ce-stage .st-canvas'), 'the preview', LONG);
const win = (await t.windows()).main.bounds;

// The middle of the preview: on the screen, and in the picture the preview hands out.
const screenAt = async () => {
  const r = canvas.getBoundingClientRect();
  return t.pixel(Math.round(win.x + r.left + r.width / 2), Math.round(win.y + r.top + r.height / 2));
};
const drawnAt = () => {
  const f = window.Stage.frame(400);
  if (!f) return null;
  const d = f.getContext('2d').getImageData(Math.floor(f.width / 2), Math.floor(f.height / 2), 1, 1).data;
  return [d[0], d[1], d[2]];
};
const near = (a, b) => !!a && !!b && a.every((v, i) => Math.abs(v - b[i]) <= 24);

const before = await t.until(async () => {
  const drawn = drawnAt();
  const shown = await screenAt();
  return drawn && near(drawn, shown) && Math.max(...drawn) - Math.min(...drawn) > 100 ? { drawn, shown } : null;
}, 'the coloured preview on the screen', LONG).catch(async () => ({ drawn: drawnAt(), shown: await screenAt() }));
await t.check('the screen shows the preview\'s colour', near(before.drawn, before.shown) &&
  Math.max(...before.drawn) - Math.min(...before.drawn) > 100, before);

S().edit('Grade', (q) => { q.tracks[0].clips[0].grade = { nodes: [Object.assign(window.Grade.node(), { sat: -100 })] }; });
const after = await t.until(async () => {
  const shown = await screenAt();
  return shown && Math.max(...shown) - Math.min(...shown) < 12 ? shown : null;
}, 'the grey preview on the screen', LONG).catch(screenAt);
await t.check('the screen shows the graded preview grey', !!after && Math.max(...after) - Math.min(...after) < 12, after);
