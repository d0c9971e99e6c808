// Window behaviour of frameless windows: drag regions, caption buttons, window.close, no browser
// menu, and playback that the web view refuses without a gesture.

function send(channel, args) {
  bridge.call(channel, args, { wait: false }).catch(function () {});
}

// A press in a drag region moves the window only once the pointer moves with the button held: a
// move begun by a plain click would leave the window manager waiting for a release that already
// came, and it would take the second click of a double click.
let pressedAt = null;

window.addEventListener('mousedown', function (event) {
  pressedAt = null;
  if (event.button !== 0) return;
  const target = event.target;
  if (typeof Element === 'undefined' || !(target instanceof Element)) return;
  if (getComputedStyle(target).getPropertyValue('--app-region').trim() !== 'drag') return;
  // A title bar selects no text and drags nothing out of the page, however often it is clicked.
  event.preventDefault();
  if (event.detail === 2) send('$titlebar', []);
  else pressedAt = [event.screenX, event.screenY];  // a third quick press moves the window too
}, true);

window.addEventListener('mousemove', function (event) {
  if (!pressedAt) return;
  if ((event.buttons & 1) === 0) {
    pressedAt = null;
    return;
  }
  if (Math.abs(event.screenX - pressedAt[0]) < 3 && Math.abs(event.screenY - pressedAt[1]) < 3) return;
  pressedAt = null;
  send('$drag', []);
}, true);

window.addEventListener('mouseup', function () {
  pressedAt = null;
}, true);

window.addEventListener('wd-button', function (event) {
  send('$button', [event.detail]);
});

window.close = function () {
  send('$close', []);
};

window.addEventListener('contextmenu', function (event) {
  event.preventDefault();
}, true);

const media = HTMLMediaElement.prototype;
const nativePlay = media.play;
let nextPlayId = 1;
media.play = function () {
  const element = this;
  return Promise.resolve(nativePlay.call(element)).catch(function (err) {
    if (!err || err.name !== 'NotAllowedError') throw err;
    const id = nextPlayId++;
    return new Promise(function (resolve, reject) {
      bridge.plays.set(id, function () {
        Promise.resolve(nativePlay.call(element)).then(resolve, reject);
      });
      bridge.call('$play', [id], { wait: false }).catch(reject);
    }).finally(function () {
      bridge.plays.delete(id);
    });
  });
};

window.addEventListener('canplay', function (event) {
  const target = event.target;
  if (target instanceof HTMLMediaElement && target.autoplay && target.paused) {
    target.play().catch(function () {});
  }
}, true);
