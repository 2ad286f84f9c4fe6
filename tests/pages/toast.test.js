'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const session = h.pageSession();

const open = () => h.openPage(session.browser, session.server.base, 'toast.html', {}, { width: 376, height: 80 });

const payload = (fields) => Object.assign({
  title: 'Converting to JPG', completed: 0, total: 1, progress: 0, running: false,
  error: null, note: null, last_output: null
}, fields);

const look = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const cls = (e) => Array.from(e.classList).sort().join(' ');
  return {
    card: cls($('toast')),
    title: $('title').textContent,
    sub: $('sub').textContent,
    ok: $('sub').classList.contains('ok'),
    bar: !$('fill').parentNode.hidden,
    fill: $('fill').style.width,
    reveal: !$('reveal').hidden,
    cancel: !$('cancel').hidden
  };
});

test('each payload gives its text, classes, bar and buttons', async () => {
  const cases = [
    { name: 'batch start',
      s: { completed: 0, total: 3, progress: 0, running: true },
      want: { card: 'shown toast', sub: '0 / 3', ok: false, bar: true, fill: '0%', reveal: false, cancel: true } },
    { name: 'running with a finished output keeps the folder button hidden',
      s: { completed: 2, total: 5, progress: 0.43, running: true, last_output: '/p/a.jpg' },
      want: { card: 'shown toast', sub: '2 / 5', ok: false, bar: true, fill: '43%', reveal: false, cancel: true } },
    { name: 'running with no files is not a message',
      s: { completed: 0, total: 0, running: true },
      want: { sub: '0 / 0', ok: false, bar: true, reveal: false, cancel: true } },
    { name: 'one file done',
      s: { completed: 1, total: 1, progress: 1, last_output: '/p/a.jpg' },
      want: { card: 'shown toast', sub: 'Xong', ok: true, bar: true, fill: '100%', reveal: true, cancel: false } },
    { name: 'three files done',
      s: { completed: 3, total: 3, progress: 1, last_output: '/p/c.jpg' },
      want: { sub: '3 / 3 xong', ok: true, reveal: true, cancel: false } },
    { name: 'one file with a note',
      s: { completed: 1, total: 1, progress: 1, note: 'Already optimized' },
      want: { sub: 'Xong · Already optimized', ok: true, reveal: false } },
    { name: 'three files saved to Downloads',
      s: { completed: 3, total: 3, progress: 1, note: 'Saved to Downloads', last_output: '/d/c.jpg' },
      want: { sub: '3 / 3 xong · Saved to Downloads', ok: true, reveal: true } },
    { name: 'cancelled before anything finished, one file',
      s: { completed: 0, total: 1, progress: 1, note: 'Cancelled' },
      want: { sub: 'Xong · Cancelled', ok: false, reveal: false, cancel: false } },
    { name: 'cancelled before anything finished, two files',
      s: { completed: 0, total: 2, progress: 1, note: 'Cancelled' },
      want: { sub: '0 / 2 xong · Cancelled', ok: false } },
    { name: 'an error replaces the whole second line',
      s: { completed: 1, total: 2, progress: 1, error: 'Can\'t read b.heic', note: 'Saved to Downloads', last_output: '/p/a.jpg' },
      want: { card: 'error shown toast', sub: 'Can\'t read b.heic', ok: false, bar: true, reveal: true, cancel: false } },
    { name: 'an empty note adds nothing',
      s: { completed: 2, total: 2, progress: 1, note: '' },
      want: { sub: '2 / 2 xong', ok: true } },
    { name: 'a message with an error',
      s: { title: 'Sign-in', total: 0, completed: 0, error: 'Network down' },
      want: { card: 'error shown toast', title: 'Sign-in', sub: 'Network down', ok: false, bar: false, reveal: false, cancel: false } },
    { name: 'a message with a note',
      s: { title: 'Đã đăng nhập', total: 0, completed: 0, note: 'a@b.c' },
      want: { card: 'shown toast', title: 'Đã đăng nhập', sub: 'a@b.c', ok: false, bar: false } },
    { name: 'a message with neither',
      s: { title: 'Hello', total: 0, completed: 0 },
      want: { sub: '', ok: false, bar: false } },
    { name: 'the editor result is a finished batch in form',
      s: { title: 'Adding background', completed: 2, total: 2, progress: 1, last_output: '/p/b With Background.png' },
      want: { title: 'Adding background', sub: '2 / 2 xong', ok: true, bar: true, fill: '100%', reveal: true } },
    { name: 'progress rounds halves upwards: 0.004',
      s: { completed: 0, total: 1, progress: 0.004, running: true }, want: { fill: '0%' } },
    { name: 'progress rounds halves upwards: 0.006',
      s: { completed: 0, total: 1, progress: 0.006, running: true }, want: { fill: '1%' } },
    { name: 'progress 0.125',
      s: { completed: 0, total: 1, progress: 0.125, running: true }, want: { fill: '13%' } }
  ];
  const page = await open();
  for (const c of cases) {
    await h.emit(page, 'toast:update', payload(c.s));
    const got = await look(page);
    const want = Object.assign({ title: c.s.title || 'Converting to JPG' }, c.want);
    for (const key of Object.keys(want)) {
      assert.deepEqual(got[key], want[key], `${c.name}: ${key}`);
    }
  }
  assert.deepEqual(await h.pageErrors(page), []);
  await page.close();
});

test('the error shake plays once and not again while the error stays', async () => {
  const page = await open();
  const shakes = () => page.evaluate(() =>
    document.getElementById('toast').getAnimations().filter((a) => a.animationName === 'shake').length);
  await h.emit(page, 'toast:update', payload({ completed: 0, total: 2, running: true }));
  assert.equal(await shakes(), 0);
  await h.emit(page, 'toast:update', payload({ completed: 1, total: 2, running: true, error: 'boom' }));
  assert.equal(await shakes(), 1);
  await page.evaluate(() => Promise.all(document.getElementById('toast').getAnimations().map((a) => a.finished)));
  assert.equal(await shakes(), 0);
  await h.emit(page, 'toast:update', payload({ completed: 2, total: 2, progress: 1, error: 'boom' }));
  assert.equal(await shakes(), 0, 'a kept error does not shake again');
  await page.close();
});

test('the folder button reveals the latest output; cancel cancels the jobs', async () => {
  const page = await open();
  await h.emit(page, 'toast:update', payload({ completed: 1, total: 2, running: true, last_output: '/p/a.jpg' }));
  await page.click('#cancel');
  await h.emit(page, 'toast:update', payload({ completed: 2, total: 2, progress: 1, last_output: '/p/ả b.jpg' }));
  await page.click('#reveal');
  const got = await h.calls(page);
  assert.deepEqual(got.map((c) => [c.cmd, c.args]), [
    ['cancel_jobs', null],
    ['reveal', { path: '/p/ả b.jpg' }]
  ]);

  // With no output the (hidden) button does nothing even when clicked.
  await h.emit(page, 'toast:update', payload({ completed: 1, total: 1, progress: 1 }));
  await page.evaluate(() => document.getElementById('reveal').click());
  assert.equal((await h.calls(page)).length, 2);
  await page.close();
});

test('hide drops the card at once and the next update shows it again', async () => {
  const page = await open();
  await h.emit(page, 'toast:update', payload({ completed: 1, total: 1, progress: 1, last_output: '/p/a.jpg' }));
  await h.emit(page, 'toast:hide');
  const hidden = await page.evaluate(() => {
    const t = document.getElementById('toast');
    return { cls: t.className, opacity: getComputedStyle(t).opacity, running: t.getAnimations().length };
  });
  assert.equal(hidden.cls, 'toast');
  assert.equal(hidden.opacity, '0', 'no fade-out: the resting state applies at once');
  assert.equal(hidden.running, 0);
  assert.equal((await look(page)).sub, 'Xong', 'content is kept while hidden');

  await h.emit(page, 'toast:update', payload({ title: 'Compressing', completed: 0, total: 4, running: true }));
  const again = await look(page);
  assert.equal(again.card, 'shown toast');
  assert.equal(again.title, 'Compressing');
  assert.equal(again.sub, '0 / 4');
  await page.close();
});

test('the card loads the shared tokens and fills the window exactly', async () => {
  const page = await open();
  await h.emit(page, 'toast:update', payload({ completed: 1, total: 1, progress: 1 }));
  const box = await page.evaluate(async () => {
    await Promise.all(document.getAnimations().map((a) => a.finished));
    const t = document.getElementById('toast');
    const r = t.getBoundingClientRect();
    return {
      rect: [r.left, r.top, r.width, r.height],
      sheets: Array.from(document.styleSheets).map((s) => s.href.split('/').pop()),
      paper: getComputedStyle(t).backgroundColor
    };
  });
  assert.deepEqual(box.rect, [8, 8, 360, 64]);
  assert.deepEqual(box.sheets, ['wheel.css', 'toast.css']);
  assert.equal(box.paper, 'rgba(251, 247, 241, 0.94)');
  await page.close();
});
