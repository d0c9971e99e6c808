// The library's drawn tiles and the Updates card, read off the X server's screen (run as on the
// build service's machines, where "pixel" reads the screen): a picture's looks on the Looks tab;
// the text styles on the Text tab, and again after each of two visits to the Color page; then
// Settings › About with the Updates card at its size, its version, switch and "Check now"; light
// and dark.
await newProject('Tiles');
const [photo] = await importFiles(['photo.jpg']);
(await t.until(() => $q('.ce-tile[data-media="' + photo.id + '"]'), 'the picture in the library')).click();
await t.until(() => mainClips().length === 1, 'the picture on the timeline', LONG);
const win = (await t.windows()).main.bounds;

const pixels = (c) => c.getContext('2d', { willReadFrequently: true }).getImageData(0, 0, c.width, c.height).data;
const bright = (p) => (p ? p[0] + p[1] + p[2] : 0);
// The screen's pixel under a point of a canvas given in the canvas's own pixels.
const onScreen = (c, x, y) => {
  const r = c.getBoundingClientRect();
  return t.pixel(Math.round(win.x + r.left + ((x + 0.5) * r.width) / c.width),
    Math.round(win.y + r.top + ((y + 0.5) * r.height) / c.height));
};
// A picture tile: drawn in many colours, nothing left empty.
const drawnPicture = (c) => {
  const d = pixels(c);
  const colours = new Set();
  let empty = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] === 0) empty++;
    colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
  }
  return empty === 0 && colours.size > 8;
};
// The screen holds what the canvas holds at five points (the tile is shown smaller, so loosely).
const pictureShown = async (c) => {
  const d = pixels(c);
  const out = [];
  for (const [fx, fy] of [[0.5, 0.5], [0.2, 0.3], [0.8, 0.3], [0.2, 0.7], [0.8, 0.7]]) {
    const x = Math.floor(fx * c.width), y = Math.floor(fy * c.height), i = 4 * (y * c.width + x);
    const shown = await onScreen(c, x, y);
    out.push(!!shown && [0, 1, 2].every((k) => Math.abs(shown[k] - d[i + k]) <= 60));
  }
  return out.filter(Boolean).length >= 4;
};
// A text tile on the screen: along the canvas row that holds most of the words, some pixel of
// the screen is as bright as letters are (a blank tile is its dark ground only).
const wordsShown = async (c) => {
  const d = pixels(c);
  let row = 0, most = -1;
  for (let y = 0; y < c.height; y++) {
    let n = 0;
    for (let x = 0; x < c.width; x++) if (bright(d.subarray(4 * (y * c.width + x))) > 600) n++;
    if (n > most) { most = n; row = y; }
  }
  let best = 0;
  for (let k = 0; k < 32; k++) best = Math.max(best, bright(await onScreen(c, Math.floor(((k + 0.5) * c.width) / 32), row)));
  return { letters: most, best };
};
const textTiles = async (what) => {
  const tiles = $all('.ce-text-art');
  const seen = [];
  for (const c of tiles) seen.push(await wordsShown(c));
  await t.check(what, tiles.length === 6 && seen.every((s) => s.letters > 0 && s.best > 400), seen);
};

// The looks of the picture.
await libraryTab('looks');
await t.until(() => { const l = $all('.ce-look-art'); return l.length === 8 && l.every(drawnPicture); }, 'the looks drawn', LONG)
  .catch(() => null);
await t.check('every look tile shows the picture', $all('.ce-look-art').map(drawnPicture), $all('.ce-look-art').map(drawnPicture));
const firstLook = $q('.ce-look-art');
await t.until(() => pictureShown(firstLook), 'the first look on the screen', LONG).catch(() => null);
const shownLooks = [];
for (const c of $all('.ce-look-art')) {
  c.scrollIntoView({ block: 'nearest' });
  await frames(3);
  shownLooks.push(await pictureShown(c));
}
await t.equal('the screen shows every look tile', shownLooks, shownLooks.map(() => true));
$q('.ce-lib-body').scrollTop = 0;
await t.shot('looks-light');

// The text styles, before and after the Color page.
await libraryTab('text');
await t.until(async () => (await wordsShown($q('.ce-text-art'))).best > 400, 'the text tiles on the screen', LONG).catch(() => null);
await textTiles('the screen shows the words of every text tile');
for (let round = 1; round <= 2; round++) {
  $q('.ce-mode [data-mode="color"]').click();
  await t.until(() => window.Color.isOn() && $q('.co-page'), 'the Color page', LONG);
  await t.sleep(600);
  $q('.ce-mode [data-mode="edit"]').click();
  await t.until(() => !window.Color.isOn() && $q('.ce-text-art'), 'the Edit page', LONG);
  await t.sleep(600);
  await frames(3);
  await textTiles('after the Color page (' + round + ' of 2) the screen shows the words of every text tile');
}
await t.shot('texts-after-color-light');
await scheme(true);
await textTiles('the text tiles in the dark');
await t.shot('texts-after-color-dark');
await scheme(false);

// Settings › About: the Updates card.
await window.Editor.close();
await t.until(() => !window.Editor.isOpen(), 'the Projects page again', LONG);
$q('.side-row[data-view="settings"]').click();
(await t.until(() => $q('#set-nav [data-sec="about"]'), 'the Settings sections', LONG)).click();
const card = await t.until(() => { const c = $q('#upd-about'); return c && !c.hidden && c.getBoundingClientRect().height > 0 ? c : null; },
  'the Updates card', LONG);
const info = await t.call('app:info');
for (const dark of [false, true]) {
  await scheme(dark);
  const box = (e) => e.getBoundingClientRect();
  const input = $q('.check input', card), words = $q('.check span', card), icon = $q('svg', card);
  const size = { w: box(card).width, h: box(card).height };
  await t.check('the Updates card fits its content (' + (dark ? 'dark' : 'light') + ')', size.h > 150 && size.h < 360 && size.w > 300, size);
  await t.check('its icon is small', box(icon).width <= 24 && box(icon).height <= 24, box(icon).toJSON());
  await t.equal('its version', $q('.wd-upd-version', card).textContent, 'You’re on version ' + info.version + '.');
  await t.check('its switch is the kit\'s, apart from its words',
    box(input).width === 36 && box(input).height === 22 && box(words).left - box(input).right >= 10,
    { switch: box(input).toJSON(), words: box(words).toJSON() });
  await t.check('its note says what happens here', /only shows here as available, and “Get it” opens its page\.$/.test($q('.wd-upd-note', card).textContent),
    $q('.wd-upd-note', card).textContent);
  await t.check('"Check now" is there', $all('button', card).some((b) => b.textContent === 'Check now'), $all('button', card).map((b) => b.textContent));
  await t.check('no stray "null"', !/null|undefined/.test(card.textContent), card.textContent);
  await t.shot('about-' + (dark ? 'dark' : 'light'));
}
await scheme(false);
