// The main window's own caption buttons on the program itself: the box at the end of the
// document, in the card's top right corner, pressed as a person presses it. Close runs the close
// rule and the program quits under the script, so expect.mjs reads the checks from the log.
const found = await t.until(() => {
  const d = document.documentElement.lastElementChild;
  if (!d || d.tagName !== 'DIV' || d.shadowRoot !== null) return null;
  return d.getBoundingClientRect().top === 18 ? d : null;
}, 'the caption buttons in the card\'s corner');
const r = found.getBoundingClientRect();
// Two 34 px buttons with 2 px between them, 18 px from the top and 19 px from the right.
await t.equal('the caption buttons\' box', [r.top, innerWidth - r.right, r.width, r.height], [18, 19, 70, 34]);
await t.shot('caption buttons');

const pressed = [];
window.addEventListener('wd-button', (e) => pressed.push(e.detail));
await t.press(r.left + 17, r.top + 17);
await t.until(() => pressed.length === 1, 'the minimize button pressed');
await t.equal('minimize is the left button', pressed, ['minimize']);
await t.check('main is still open after minimize', (await t.windows()).main !== undefined);

await t.check('pressing close', true);
await t.press(r.right - 17, r.top + 17);
await new Promise(() => {});
