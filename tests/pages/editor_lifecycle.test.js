'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const e = require('./editor_helpers');
const { h } = e;

const session = h.pageSession();

const IMG = { bytes: e.quadPng(20, 10) };
const CROP = { value: e.cropInfo(4000, 3000) };

test('each failure shows its text in the error look, hides the views and disables Apply', async () => {
  const cases = [
    { name: 'editor_info rejects', answers: { editor_info: { error: 'Nothing to edit' }, editor_image: IMG },
      want: { status: 'Nothing to edit', title: '', apply: 'Áp dụng', cropControls: false } },
    { name: 'editor_image rejects', answers: { editor_info: CROP, editor_image: { error: 'No such file' } },
      want: { status: 'No such file', title: 'Crop', name: 'a.jpg', cropControls: true } },
    { name: 'the first item cannot be decoded',
      answers: { editor_info: { value: e.backgroundInfo(['a.png', 'b.png'], 20, 10) }, editor_image: { bytes: 'bm90IGFuIGltYWdl' } },
      want: { status: 'Error: Không đọc được ảnh', title: 'Add Background', name: '2 ảnh', apply: 'Lưu 2 ảnh có nền', bgControls: true } },
    { name: 'a tool error of the shell', answers: { editor_info: { error: 'vips not found' } },
      want: { status: 'vips not found' } }
  ];
  for (const c of cases) {
    const page = await e.openEditor(session, c.answers);
    await e.failed(page);
    const got = await e.look(page);
    const want = Object.assign({ statusError: true, cropShown: false, bgShown: false, applyDisabled: true }, c.want);
    for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], `${c.name}: ${key}`);
    await page.close();
  }
});

test('a refused crop shows its error instead of leaving the page stuck', async () => {
  const page = await e.openEditor(session, { editor_info: CROP, editor_image: IMG, editor_crop: { error: 'Nothing to edit' } });
  await e.ready(page);
  await page.click('#apply');
  await e.failed(page);
  const got = await e.look(page);
  assert.equal(got.status, 'Nothing to edit');
  assert.equal(got.cropShown, false);
  assert.equal(got.applyDisabled, true);
  // The page is not left busy: Enter tries again, as after a failed save.
  await h.setAnswer(page, 'editor_crop', null);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'editor_crop').length === 2);
  await page.close();
});

test('a new load clears the error look and opens again', async () => {
  const page = await e.openEditor(session, { editor_info: { error: 'Nothing to edit' }, editor_image: IMG });
  await e.failed(page);
  await h.setAnswer(page, 'editor_info', { hold: true });
  await h.emit(page, 'editor:load');
  let got = await e.look(page);
  assert.equal(got.status, 'Đang mở…');
  assert.equal(got.statusError, false);
  assert.equal(got.applyDisabled, true);
  await h.settle(page, 0, CROP);
  await e.ready(page);
  got = await e.look(page);
  assert.equal(got.cropShown, true);
  await page.close();
});

test('a reused window is shown only once the page shows the new edit, in its new mode', async () => {
  // A crop edit is shown with the frame 1:1 chosen; then the shell reuses the window for a background
  // edit: "editor:load", then the show, which waits for what the page asked it to wait for.
  const page = await e.openEditor(session, { editor_info: CROP, editor_image: IMG });
  await e.ready(page);
  await e.clickPill(page, '1:1');
  await h.setAnswer(page, 'editor_info', { hold: true });
  await h.setAnswer(page, 'editor_image', { hold: true });
  await h.emit(page, 'editor:load');
  await h.frames(page);
  const shows = () => page.evaluate(() => window.__fake.shows);
  assert.equal((await shows()).length, 2, 'each load asks the next show to wait');
  assert.equal((await shows())[1], null, 'the show waits while the edit is unknown');
  // Should the wait run out, the opening page shows nothing of the crop edit.
  let got = await e.look(page);
  assert.deepEqual([got.title, got.name, got.cropControls, got.bgControls, got.apply, got.pills],
    ['', '', false, false, 'Áp dụng', []]);
  await h.settle(page, 0, { value: e.backgroundInfo(['a.png', 'b.png'], 20, 10) });
  await h.frames(page);
  assert.equal((await shows())[1], null, 'the show waits while the picture is loading');
  await h.settle(page, 1, IMG);
  await page.waitForFunction(() => window.__fake.shows[1] !== null);
  const first = (await shows())[1];
  assert.match(first, /Add Background/);
  assert.match(first, /Lưu 2 ảnh có nền/);
  assert.doesNotMatch(first, /Crop|Áp dụng|Tỉ lệ|Đang mở/, 'nothing of the crop edit, nor the loading, in the first frame shown');
  got = await e.look(page);
  assert.deepEqual(got.pills, ['[Auto]', '1:1', '16:9', '4:5', '9:16']);
  // Back to a crop: the first frame shown has the whole picture, "Free", not the earlier 1:1.
  await h.setAnswer(page, 'editor_info', CROP);
  await h.setAnswer(page, 'editor_image', IMG);
  await h.emit(page, 'editor:load');
  await page.waitForFunction(() => window.__fake.shows[2] !== null);
  assert.match((await shows())[2], /Crop/);
  got = await e.look(page);
  assert.equal(got.pills[0], '[Free]');
  // A failed load lets the window show its error all the same.
  await h.setAnswer(page, 'editor_info', { error: 'Nothing to edit' });
  await h.emit(page, 'editor:load');
  await page.waitForFunction(() => window.__fake.shows[3] !== null);
  assert.match((await shows())[3], /Nothing to edit/);
  await page.close();
});

test('Escape and Huỷ cancel from every state', async () => {
  const page = await e.openEditor(session, { editor_info: { hold: true } });
  await page.keyboard.press('Escape');
  await h.settle(page, 0, { error: 'Nothing to edit' });
  await page.click('#cancel');
  const cmds = (await h.calls(page)).map((c) => c.cmd);
  assert.deepEqual(cmds, ['editor_info', 'editor_cancel', 'editor_cancel']);
  await page.close();
});

test('answers of an earlier load are dropped once a newer load started', async () => {
  // The first load waits for its info; the second edit opens; then the first answer arrives.
  const infoLate = await e.openEditor(session, {
    editor_info: [{ hold: true }, { value: e.cropInfo(920, 760, { names: ['new.jpg'] }) }],
    editor_image: IMG
  });
  await h.emit(infoLate, 'editor:load');
  await e.ready(infoLate);
  await h.settle(infoLate, 0, { value: e.backgroundInfo(['old.png'], 20, 10) });
  await h.frames(infoLate);
  let got = await e.look(infoLate);
  assert.equal(got.name, 'new.jpg');
  assert.equal(got.title, 'Crop');
  assert.equal(got.cropShown, true);
  assert.deepEqual((await h.calls(infoLate, 'editor_image')).map((c) => c.args), [{ index: 0, full: false }]);
  await infoLate.close();

  // The first load's error arrives late: the newer edit stays usable.
  const errorLate = await e.openEditor(session, { editor_info: [{ hold: true }, CROP], editor_image: IMG });
  await h.emit(errorLate, 'editor:load');
  await e.ready(errorLate);
  await h.settle(errorLate, 0, { error: 'Nothing to edit' });
  await h.frames(errorLate);
  got = await e.look(errorLate);
  assert.equal(got.status, null);
  assert.equal(got.applyDisabled, false);
  await errorLate.close();

  // The first load's picture arrives late: it must not reset the newer edit's crop.
  const imageLate = await e.openEditor(session, {
    editor_info: [{ value: e.cropInfo(4000, 3000) }, { value: e.cropInfo(920, 760) }],
    editor_image: [{ hold: true }, IMG]
  });
  await imageLate.waitForFunction(() => window.__fake.held.length === 1);
  await h.emit(imageLate, 'editor:load');
  await e.ready(imageLate);
  await e.clickPill(imageLate, '1:1');
  await h.settle(imageLate, 0, IMG);
  await h.frames(imageLate);
  got = await e.look(imageLate);
  assert.equal(got.pills[1], '[1:1]');
  await imageLate.click('#apply');
  await imageLate.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'editor_crop'));
  assert.deepEqual((await h.calls(imageLate, 'editor_crop'))[0].args, { x: 80, y: 0, width: 760, height: 760 });
  await imageLate.close();
});

test('a crop refused after a newer load started does not touch the newer edit', async () => {
  const page = await e.openEditor(session, {
    editor_info: CROP, editor_image: IMG, editor_crop: { hold: true }
  });
  await e.ready(page);
  await page.click('#apply');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await h.emit(page, 'editor:load');
  await e.ready(page);
  await h.settle(page, 0, { error: 'Nothing to edit' });
  await h.frames(page);
  const got = await e.look(page);
  assert.equal(got.status, null);
  assert.equal(got.cropShown, true);
  await page.close();
});

const BG3 = { value: e.backgroundInfo(['a.png', 'b.png', 'c.png'], 20, 10) };

test('a saving loop stops on cancel and saves nothing more', async () => {
  const page = await e.openEditor(session, {
    editor_info: BG3, editor_image: IMG, editor_save_background: { hold: true }
  }, 720);
  await e.ready(page);
  await page.click('#apply');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await page.keyboard.press('Escape');
  await h.settle(page, 0, null);
  await h.frames(page);
  await h.frames(page);
  const cmds = (await h.calls(page)).map((c) => [c.cmd, c.headers && c.headers['x-index']]);
  assert.deepEqual(cmds.slice(2), [['editor_saving', null], ['editor_save_background', '0'], ['editor_cancel', null]]);
  await page.close();
});

test('a save goes on for its own edit when the next edit loads, which it never touches', async () => {
  const page = await e.openEditor(session, {
    editor_info: [{ value: Object.assign(e.backgroundInfo(['a.png', 'b.png', 'c.png'], 20, 10), { edit: 1 }) },
      { value: e.cropInfo(920, 760, { edit: 2 }) }],
    editor_image: IMG,
    editor_save_background: [{ hold: true }, null]
  }, 720);
  await e.ready(page);
  await page.click('#apply');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await h.emit(page, 'editor:load');
  await e.ready(page);
  await h.settle(page, 0, null);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'editor_done'));
  const calls = await h.calls(page);
  const of = (edit) => calls.filter((c) => (c.args && c.args.edit === edit) || (c.headers && c.headers['x-edit'] === String(edit)))
    .map((c) => [c.cmd, c.args, c.headers && c.headers['x-index']]);
  assert.deepEqual(of(1), [
    ['editor_image', { index: 0, full: true, edit: 1 }, null],
    ['editor_saving', { running: true, edit: 1 }, null],
    ['editor_save_background', null, '0'],
    ['editor_image', { index: 1, full: true, edit: 1 }, null],
    ['editor_save_background', null, '1'],
    ['editor_image', { index: 2, full: true, edit: 1 }, null],
    ['editor_save_background', null, '2'],
    ['editor_done', { edit: 1 }, null]
  ]);
  assert.deepEqual(of(2), [['editor_image', { index: 0, full: false, edit: 2 }, null]]);
  assert.equal(calls.filter((c) => c.cmd === 'editor_cancel').length, 0, 'the saved edit is not cancelled');
  const got = await e.look(page);
  assert.deepEqual([got.title, got.apply, got.applyDisabled, got.status], ['Crop', 'Áp dụng', false, null]);
  await page.close();
});

test('a save that fails beside the next edit hands its error to the shell and leaves the next edit alone', async () => {
  const page = await e.openEditor(session, {
    editor_info: [{ value: Object.assign(e.backgroundInfo(['a.png', 'b.png'], 20, 10), { edit: 1 }) },
      { value: e.cropInfo(920, 760, { edit: 2 }) }],
    editor_image: IMG,
    editor_save_background: [{ hold: true }]
  }, 720);
  await e.ready(page);
  await page.click('#apply');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await h.emit(page, 'editor:load');
  await e.ready(page);
  await h.settle(page, 0, { error: 'No space left on device' });
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'editor_cancel'));
  const cmds = (await h.calls(page)).filter((c) => ['editor_cancel', 'editor_done', 'editor_save_background'].includes(c.cmd));
  assert.deepEqual(cmds.map((c) => [c.cmd, c.args]), [
    ['editor_save_background', null],
    ['editor_cancel', { edit: 1, error: 'No space left on device' }]
  ]);
  const got = await e.look(page);
  assert.deepEqual([got.title, got.apply, got.applyDisabled, got.status], ['Crop', 'Áp dụng', false, null]);
  await page.close();
});

test('an edit left unsaved is cancelled by its number when the next one loads; a failed one too', async () => {
  const page = await e.openEditor(session, {
    editor_info: [{ value: e.cropInfo(920, 760, { edit: 1 }) }, { value: e.cropInfo(920, 760, { edit: 2 }) },
      { error: 'Nothing to edit' }],
    editor_image: IMG
  });
  await e.ready(page);
  await h.emit(page, 'editor:load');
  await e.ready(page);
  await h.emit(page, 'editor:load');
  await e.failed(page);
  // A page that does not know its edit cancels whichever is current.
  await page.keyboard.press('Escape');
  const cancels = (await h.calls(page, 'editor_cancel')).map((c) => c.args);
  assert.deepEqual(cancels, [{ edit: 1 }, { edit: 2 }, {}]);
  await page.close();
});

test('a close ends the edit shown, never a save under way: the save goes on and ends in done or its error', async () => {
  const BG = { value: Object.assign(e.backgroundInfo(['a.png'], 20, 10), { edit: 1 }) };
  const cases = [
    { what: 'an edit not saving', info: { value: e.cropInfo(920, 760, { edit: 1 }) }, save: false,
      ends: [['editor_cancel', { edit: 1 }]] },
    { what: 'its own save, which is written', info: BG, save: true, answer: null,
      ends: [['editor_saving', { running: true, edit: 1 }], ['editor_save_background', null], ['editor_done', { edit: 1 }]] },
    { what: 'its own save, which fails', info: BG, save: true, answer: { error: 'No space left on device' },
      ends: [['editor_saving', { running: true, edit: 1 }], ['editor_save_background', null],
        ['editor_cancel', { edit: 1, error: 'No space left on device' }]] }
  ];
  for (const c of cases) {
    const page = await e.openEditor(session, {
      editor_info: c.info, editor_image: IMG, editor_save_background: { hold: true }
    }, 720);
    await e.ready(page);
    if (c.save) {
      await page.click('#apply');
      await page.waitForFunction(() => window.__fake.held.length === 1);
    }
    await h.emit(page, 'editor:closed');
    await h.frames(page);
    if (c.save) await h.settle(page, 0, c.answer);
    const last = c.ends[c.ends.length - 1][0];
    await page.waitForFunction((l) => window.__fake.calls.some((x) => x.cmd === l), last);
    await h.frames(page);
    const ends = (await h.calls(page)).slice(2).map((x) => [x.cmd, x.args]);
    assert.deepEqual(ends, c.ends, c.what);
    await page.close();
  }
});

test('the toast\'s cancel stops the saves it names and ends their edits; the edit shown is left alone', async () => {
  const page = await e.openEditor(session, {
    editor_info: [{ value: Object.assign(e.backgroundInfo(['a.png', 'b.png'], 20, 10), { edit: 1 }) },
      { value: e.cropInfo(920, 760, { edit: 2 }) }],
    editor_image: IMG,
    editor_save_background: { hold: true }
  }, 720);
  await e.ready(page);
  await page.click('#apply');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await h.emit(page, 'editor:load');
  await e.ready(page);
  await h.emit(page, 'editor:stop', [1]);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'editor_cancel'));
  await h.settle(page, 0, null);
  await h.frames(page);
  await h.frames(page);
  const calls = await h.calls(page);
  assert.deepEqual(calls.filter((c) => ['editor_cancel', 'editor_done', 'editor_save_background'].includes(c.cmd))
    .map((c) => [c.cmd, c.args]), [['editor_save_background', null], ['editor_cancel', { edit: 1 }]],
  'nothing more is saved of it, and it is not done');
  const got = await e.look(page);
  assert.deepEqual([got.title, got.apply, got.applyDisabled, got.status], ['Crop', 'Áp dụng', false, null]);
  await page.close();
});
