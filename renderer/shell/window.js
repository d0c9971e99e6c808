// Window behaviour of frameless windows: drag regions, caption buttons, window.close, no browser
// menu, and playback that the web view refuses without a gesture.

function send(channel, args) {
  bridge.call(channel, args, { wait: false }).catch(function () {});
}

window.addEventListener('mousedown', function (event) {
  if (event.button !== 0) return;
  const target = event.target;
  if (typeof Element === 'undefined' || !(target instanceof Element)) return;
  if (getComputedStyle(target).getPropertyValue('--app-region').trim() !== 'drag') return;
  send(event.detail === 2 ? '$titlebar' : '$drag', []);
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
