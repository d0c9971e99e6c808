// A clip's file that is gone when its project opens, found again from its tile, three times over
// with the preview showing the clip: the page lives on, the tile and the preview show the found
// file, and the project's file names it at once, before the page saves anything.
await newProject('Found again');
const [phone, wide] = await importFiles(['phone.mp4', 'wide.mp4']);
await t.equal('the phone video on the timeline', mainClips().map((c) => c.media), [phone.id]);
const id = S().project.id;
const picks = [phone, wide, phone];
for (let round = 0; round < picks.length; round++) {
  // The file moves away: the project names a path where nothing is, then opens again.
  S().edit('Move the file away', (q) => { q.media.find((m) => m.id === phone.id).path = media + '/gone/phone.mp4'; });
  await saved('the moved path saved');
  await window.Editor.close();
  await t.until(() => !window.Editor.isOpen(), 'the Projects page', LONG);
  await window.Editor.open(id);
  await t.until(() => window.Editor.isOpen() && $q('.tl-scroll'), 'the project open again', LONG);
  const tile = await t.until(() => $q('.ce-tile.missing[data-media="' + phone.id + '"]'), 'the tile marked missing', LONG);
  S().seek(1);
  await frames(4);

  // "Find the file" from the tile; the file window answers with the pick.
  const pick = picks[round];
  await t.chooseFiles([pick.path]);
  tile.click();
  await t.until(() => $q('.ce-tile[data-media="' + phone.id + '"]:not(.missing)'), 'the tile found again', LONG);
  const onDisk = (await t.call('fenn:open', id)).project.media.find((m) => m.id === phone.id);
  await t.equal('round ' + (round + 1) + ': the project file names the found file at once', onDisk && onDisk.path, pick.path);
  // The preview takes the found file: it plays, and is paused again.
  S().play();
  await t.sleep(1500);
  S().pause();
  await frames(4);
  await t.check('round ' + (round + 1) + ': the preview shows the clip, not its gone card', !$q('.st-gone'),
    $q('.st-gone') && $q('.st-gone').textContent);
}
await t.shot('relink-found');
