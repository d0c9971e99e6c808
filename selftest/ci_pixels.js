// On the build service's machines "pixel" reads the real screen (here the X server's root window).
document.documentElement.style.background = 'rgb(10, 200, 30)';
document.body.style.background = 'rgb(10, 200, 30)';
await t.sleep(300);
const b = (await t.windows()).main.bounds;
const x = Math.floor(b.x + b.width / 2);
const y = Math.floor(b.y + b.height / 2);
const pixel = await t.until(async () => {
  const p = await t.pixel(x, y);
  return p && p[0] === 10 && p[1] === 200 && p[2] === 30 ? p : null;
}, 'the page colour on the screen', 5000).catch(async () => t.pixel(x, y));
await t.equal('the screen shows the page colour', pixel, [10, 200, 30]);
await t.equal('off the screen there is no pixel', await t.pixel(-5, 99999), null);
