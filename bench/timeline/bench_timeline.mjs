// Times the timeline's redraws and drag steps in the real editor page (see bench/timeline.sh).
import { serveAll, launch, openTimeline, settle } from '../../renderer/tests/timeline/kit.mjs';

function bigProject() {
  const media = [
    { id: 'm1', path: '/v/m1.mp4', name: 'm1.mp4', kind: 'video', dur: 600, w: 1920, h: 1080, fps: 30, sound: true },
    { id: 'm2', path: '/v/m2.mp4', name: 'm2.mp4', kind: 'video', dur: 600, w: 1080, h: 1920, fps: 30, sound: false },
    { id: 's1', path: '/v/s1.wav', name: 's1.wav', kind: 'audio', dur: 1800, w: 0, h: 0, sound: true },
  ];
  const main = [];
  for (let i = 0; i < 200; i++) {
    main.push({ id: 'v' + i, type: 'video', media: i % 2 ? 'm1' : 'm2', start: 0, dur: 9, in: (i * 3) % 500,
      trans: i % 5 === 1 ? { kind: 'dissolve', dur: 0.5 } : null, keys: i % 7 ? null : { x: [{ t: 1, v: 0.1, ease: 'both' }, { t: 4, v: 0.3, ease: 'both' }] } });
  }
  const over = [], text = [], sound = [];
  for (let i = 0; i < 40; i++) over.push({ id: 'o' + i, type: 'video', media: 'm2', start: i * 45, dur: 5, in: i });
  for (let i = 0; i < 40; i++) text.push({ id: 't' + i, type: 'text', start: i * 45 + 10, dur: 4, text: { words: 'Title ' + i } });
  for (let i = 0; i < 20; i++) sound.push({ id: 's' + i, type: 'audio', media: 's1', start: i * 90, dur: 80, in: i * 80 });
  return { id: 'bench', name: 'Bench', format: { w: 1080, h: 1920, fps: 30 }, media,
    tracks: [{ id: 'tm', kind: 'main', clips: main }, { id: 'o1', kind: 'overlay', clips: over }, { id: 'x1', kind: 'text', clips: text },
      { id: 'a1', kind: 'audio', clips: sound }] };
}

// The time of the page's own animation-frame work for one change, over the frames it takes:
// a first callback notes the frame's start, a last one forces style and layout.
const TIMED = `
window.__timed = (trigger, frames) => new Promise((done) => {
  let total = 0, start = 0, left = frames;
  const begin = () => { start = performance.now(); };
  const finish = () => {
    document.querySelector('.tl-lanes').getBoundingClientRect();
    total += performance.now() - start;
    if (--left > 0) { requestAnimationFrame(begin); requestAnimationFrame(finish); } else done(total);
  };
  requestAnimationFrame(() => { begin(); requestAnimationFrame(begin); });
  trigger();
  requestAnimationFrame(finish);
});
`;

// Presses a main clip (the given one, else the first well inside the view) and times 40 drag
// steps of `step` px each way.
async function dragSteps(page, id, step) {
  const box = await page.evaluate((id) => {
    const lanes = document.querySelector('.tl-scroll').getBoundingClientRect();
    const el = id ? document.querySelector('.tl-clip[data-id="' + id + '"]')
      : Array.from(document.querySelectorAll('.tl-clip.main')).find((e) => e.getBoundingClientRect().left > lanes.left + 300);
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, id);
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + 10, box.y);
  await settle(page);
  const out = [];
  for (let i = 0; i < 40; i++) {
    const x = box.x + step + (i % 20) * step;
    out.push(await page.evaluate(([x, y]) => window.__timed(() => {
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true, pointerId: 1 }));
    }, 2), [x, box.y]));
  }
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await settle(page);
  return out;
}

const srv = await serveAll();
const browser = await launch();
try {
  const { page } = await openTimeline(browser, srv.origin, bigProject(), { width: 1400, height: 900 });
  await page.evaluate(TIMED);
  for (let i = 0; i < 6; i++) { await page.evaluate(() => window.__release && window.__release()); await settle(page); }
  // The whole 30 minutes in view: every box is made.
  const fitted = [];
  for (let i = 0; i < 20; i++) {
    fitted.push(await page.evaluate((i) => window.__timed(() => window.Session.select(['v' + (i % 4)]), 1), i));
    await settle(page);
  }
  const madeAtFit = await page.evaluate(() => document.querySelectorAll('.tl-clip').length);
  const dragAtFit = await dragSteps(page, 'v60', 4);
  // Zoomed in to 60 px per second, so the 30 minutes are 108000 px wide.
  await page.evaluate(() => { for (let i = 0; i < 12; i++) window.Timeline.do('zoom.in'); });
  await page.evaluate(() => { const s = document.querySelector('.tl-scroll'); s.scrollLeft = 0; });
  await settle(page);
  const redraws = [];
  for (let i = 0; i < 30; i++) {
    redraws.push(await page.evaluate((i) => window.__timed(() => {
      const s = document.querySelector('.tl-scroll');
      s.scrollLeft = 5000 + (i % 10) * 2500;
      s.dispatchEvent(new Event('scroll'));
    }, 1), i));
    await settle(page);
  }
  await page.evaluate(() => { const s = document.querySelector('.tl-scroll'); s.scrollLeft = 20000; });
  await settle(page);
  // A redraw for a change of what is picked: every box in view is checked, none is new.
  const picks = [];
  for (let i = 0; i < 30; i++) {
    picks.push(await page.evaluate((i) => window.__timed(() => window.Session.select(['v' + (40 + (i % 4))]), 1), i));
    await settle(page);
  }
  const steps = await dragSteps(page, null, 12);
  const median = (l) => { const s = l.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const clips = await page.evaluate(() => document.querySelectorAll('.tl-clip:not([hidden])').length);
  console.log('clips-made-at-fit: ' + madeAtFit);
  console.log('redraw-at-fit-ms: ' + median(fitted).toFixed(2));
  console.log('drag-at-fit-ms-per-step: ' + median(dragAtFit).toFixed(2));
  console.log('clips-made-in-view: ' + clips);
  console.log('redraw-after-scroll-ms: ' + median(redraws).toFixed(2));
  console.log('redraw-after-pick-ms: ' + median(picks).toFixed(2));
  console.log('drag-ms-worst: ' + Math.max(...steps).toFixed(2));
  console.log('drag-ms-per-step: ' + median(steps).toFixed(2));
} finally {
  await browser.close();
  await srv.close();
}
