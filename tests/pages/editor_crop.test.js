'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const e = require('./editor_helpers');
const { h } = e;

const session = h.pageSession();

// The preview's own size does not matter to the crop: the view is laid out from the info.
const PREVIEW = { bytes: e.quadPng(8, 6) };

async function cropPage(width, height, extra) {
  const page = await e.openEditor(session, {
    editor_info: { value: e.cropInfo(width, height, extra) },
    editor_image: PREVIEW
  });
  await e.ready(page);
  return page;
}

// Starts the same edit again, as the shell does when it reuses the window.
async function reload(page) {
  await h.emit(page, 'editor:load');
  await e.ready(page);
}

async function applyCrop(page) {
  const before = (await h.calls(page, 'editor_crop')).length;
  await page.click('#apply');
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === 'editor_crop').length > n, before);
  return (await h.calls(page, 'editor_crop')).pop().args;
}

// Drags the element's centre by dx, dy view pixels.
async function drag(page, selector, dx, dy) {
  const b = await page.locator(selector).boundingBox();
  const x = b.x + b.width / 2, y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2);
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
}

test('a crop edit opens with the whole image in a view fitted to the stage', async () => {
  const page = await cropPage(4000, 3000);
  const got = await e.look(page);
  assert.deepEqual(got, Object.assign({}, got, {
    title: 'Crop', name: 'a.jpg', status: null, cropShown: true, bgShown: false,
    cropControls: true, bgControls: false, background: false,
    apply: 'Áp dụng', applyDisabled: false, reset: 'Đặt lại', w: '4000', h: '3000', unit: 'px', note: '',
    social: '', socialText: 'Mạng xã hội…',
    pills: ['[Free]', '1:1', '4:5', '16:9', '9:16', '4:3', '3:4']
  }));
  const geo = await page.evaluate(() => {
    const s = document.getElementById('stage').getBoundingClientRect();
    const v = document.getElementById('crop').getBoundingClientRect();
    return { stage: [s.width, s.height], view: [v.left - s.left, v.top - s.top, v.width, v.height],
      handles: document.querySelectorAll('#crop .handle').length };
  });
  assert.deepEqual(geo.stage, [460, 380]);
  assert.deepEqual(geo.view, [0, 17.5, 460, 345]);
  assert.equal(geo.handles, 8);
  const calls = await h.calls(page);
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['editor_info', null], ['editor_image', { index: 0, full: false }]]);
  assert.deepEqual(await applyCrop(page), { x: 0, y: 0, width: 4000, height: 3000 });
  await page.close();
});

test('presets fit the largest box of their shape, rounding edges rather than sizes', async () => {
  const cases = [
    { pill: '1:1', want: { x: 500, y: 0, width: 3000, height: 3000 } },
    { pill: '9:16', want: { x: 1156, y: 0, width: 1688, height: 3000 } },
    { pill: '16:9', want: { x: 0, y: 375, width: 4000, height: 2250 } },
    { pill: '4:5', want: { x: 800, y: 0, width: 2400, height: 3000 } },
    { pill: '4:3', want: { x: 0, y: 0, width: 4000, height: 3000 } },
    { social: 4, want: { x: 0, y: 453, width: 4000, height: 2094 } },
    { social: 5, want: { x: 0, y: 739, width: 4000, height: 1522 } }
  ];
  const page = await cropPage(4000, 3000);
  for (const c of cases) {
    await reload(page);
    if (c.pill) await e.clickPill(page, c.pill);
    else await page.selectOption('#social', String(c.social));
    assert.deepEqual(await applyCrop(page), c.want, c.pill || `social ${c.social}`);
  }
  await page.close();
});

test('a social preset lights no pill, shows its label, and Free keeps its box', async () => {
  const page = await cropPage(4000, 3000);
  await page.selectOption('#social', '4');
  let got = await e.look(page);
  assert.equal(got.note, 'Facebook Post 1.91:1');
  assert.equal(got.social, '');
  assert.equal(got.socialText, 'Mạng xã hội…');
  assert.deepEqual(got.pills, ['Free', '1:1', '4:5', '16:9', '9:16', '4:3', '3:4']);
  assert.deepEqual([got.w, got.h], ['4000', '2094']);

  await e.clickPill(page, 'Free');
  got = await e.look(page);
  assert.equal(got.note, '');
  assert.equal(got.pills[0], '[Free]');
  assert.deepEqual(await applyCrop(page), { x: 0, y: 453, width: 4000, height: 2094 });
  await page.close();
});

test('drags move and resize the box in source units', async () => {
  // 920 × 760 is shown at exactly half size, so view pixels map to whole source units.
  const cases = [
    { name: 'top-left corner past the opposite corner stops at 8 units',
      steps: [['.handle.tl', 900, 900]], want: { x: 912, y: 752, width: 8, height: 8 } },
    { name: 'top edge, free', steps: [['.handle.t', 0, 10]], want: { x: 0, y: 20, width: 920, height: 740 } },
    { name: 'left edge cannot leave the image', steps: [['.handle.l', -50, 0]], want: { x: 0, y: 0, width: 920, height: 760 } },
    { name: 'body keeps its size and stays inside', pill: '1:1', steps: [['#box', 100, 30]],
      want: { x: 160, y: 0, width: 760, height: 760 } },
    { name: '16:9 right edge keeps the vertical centre', pill: '16:9', steps: [['.handle.r', -40, 7]],
      want: { x: 0, y: 144, width: 840, height: 472 } },
    { name: '16:9 growth stops at the image edge', pill: '16:9', steps: [['.handle.r', -40, 0], ['.handle.r', 100, 0]],
      want: { x: 0, y: 121, width: 920, height: 518 } },
    { name: '16:9 growth stops at the room above and below the centre', pill: '16:9',
      steps: [['.handle.r', -40, 0], ['#box', 0, 100], ['.handle.r', 20, 0]],
      want: { x: 0, y: 288, width: 839, height: 472 } },
    { name: '1:1 corner: the larger horizontal movement wins', pill: '1:1', steps: [['.handle.br', -40, -10]],
      want: { x: 80, y: 0, width: 680, height: 680 } },
    { name: '1:1 corner: the larger vertical movement wins', pill: '1:1', steps: [['.handle.br', -5, -30]],
      want: { x: 80, y: 0, width: 700, height: 700 } },
    { name: '1:1 top-left corner is anchored at the bottom-right', pill: '1:1', steps: [['.handle.tl', 30, 30]],
      want: { x: 140, y: 60, width: 700, height: 700 } }
  ];
  const page = await cropPage(920, 760);
  for (const c of cases) {
    await reload(page);
    if (c.pill) await e.clickPill(page, c.pill);
    for (const [sel, dx, dy] of c.steps) await drag(page, sel, dx, dy);
    assert.deepEqual(await applyCrop(page), c.want, c.name);
  }
  await page.close();
});

test('an image smaller than 8 units limits the box to its own side', async () => {
  const page = await cropPage(5, 4);
  await drag(page, '.handle.tl', 400, 400);
  assert.deepEqual(await applyCrop(page), { x: 1, y: 0, width: 4, height: 4 });
  await page.close();
});

test('a click, or a move under one view pixel, never changes the box', async () => {
  const page = await cropPage(920, 760);
  await e.clickPill(page, '1:1');
  const b = await page.locator('.handle.br').boundingBox();
  const x = b.x + 13, y = b.y + 13;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 0.6, y + 0.6);
  await page.mouse.move(x, y);
  await page.mouse.up();
  await page.click('#box');
  assert.equal(await page.evaluate(() => document.getElementById('box').classList.contains('dragging')), false);
  assert.deepEqual(await applyCrop(page), { x: 80, y: 0, width: 760, height: 760 });
  await page.close();
});

test('the thirds show only while dragging', async () => {
  const page = await cropPage(920, 760);
  const b = await page.locator('#box').boundingBox();
  await page.mouse.move(b.x + 200, b.y + 200);
  await page.mouse.down();
  await page.mouse.move(b.x + 190, b.y + 190);
  assert.equal(await page.evaluate(() => document.getElementById('box').classList.contains('dragging')), true);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => document.getElementById('box').classList.contains('dragging')), false);
  await page.close();
});

test('typed sizes resize around the centre', async () => {
  const cases = [
    { field: '#w', text: '1 200', want: { x: 1400, y: 0, width: 1200, height: 3000 } },
    { field: '#w', text: '1,200', want: { x: 1400, y: 0, width: 1200, height: 3000 } },
    { field: '#h', text: '1000px', want: { x: 0, y: 1000, width: 4000, height: 1000 } },
    { field: '#w', text: '0', want: { x: 0, y: 0, width: 4000, height: 3000 }, shows: '4000' },
    { field: '#w', text: 'abc', want: { x: 0, y: 0, width: 4000, height: 3000 }, shows: '4000' },
    { field: '#h', text: '', want: { x: 0, y: 0, width: 4000, height: 3000 }, shows: '3000' },
    { field: '#w', text: '99999', want: { x: 0, y: 0, width: 4000, height: 3000 } },
    { pill: '4:3', field: '#w', text: '800', want: { x: 1600, y: 1200, width: 800, height: 600 }, other: '600' },
    { pill: '4:3', field: '#h', text: '6000', want: { x: 0, y: 0, width: 4000, height: 3000 } },
    { pill: '1:1', field: '#w', text: '4', want: { x: 1998, y: 1498, width: 4, height: 4 } }
  ];
  const page = await cropPage(4000, 3000);
  for (const c of cases) {
    await reload(page);
    if (c.pill) await e.clickPill(page, c.pill);
    await page.fill(c.field, c.text);
    await page.press(c.field, 'Enter');
    const got = await e.look(page);
    const mine = c.field === '#w' ? got.w : got.h;
    assert.equal(mine, c.shows || String(c.field === '#w' ? c.want.width : c.want.height), `${c.text}: field`);
    if (c.other) assert.equal(c.field === '#w' ? got.h : got.w, c.other);
    assert.equal((await h.calls(page, 'editor_crop')).length, 0, 'Enter in a field does not apply');
    assert.deepEqual(await applyCrop(page), c.want, `${c.pill || ''} ${c.field} ${c.text}`);
    await page.evaluate(() => { window.__fake.calls = []; });
  }
  await page.close();
});

test('a size commits on change too, when the field loses the focus', async () => {
  const page = await cropPage(4000, 3000);
  await page.fill('#w', '2000');
  await page.press('#w', 'Tab');
  assert.equal((await e.look(page)).w, '2000');
  assert.deepEqual(await applyCrop(page), { x: 1000, y: 0, width: 2000, height: 3000 });
  await page.close();
});

test('Enter applies once from outside the fields; Escape and Huỷ always cancel', async () => {
  const page = await cropPage(595, 842, { names: ['doc.pdf'], unit: 'pt', edit: 4 });
  assert.equal((await e.look(page)).unit, 'pt');
  await page.focus('#w');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'editor_crop'));
  await h.frames(page);
  await page.keyboard.press('Escape');
  await page.click('#cancel');
  const cmds = (await h.calls(page)).map((c) => [c.cmd, c.args]).slice(2);
  assert.deepEqual(cmds, [
    ['editor_crop', { x: 0, y: 0, width: 595, height: 842, edit: 4 }],
    ['editor_cancel', { edit: 4 }],
    ['editor_cancel', { edit: 4 }]
  ]);
  await page.close();
});

test('the shade dims everything outside the box', async () => {
  const page = await cropPage(920, 760);
  await e.clickPill(page, '1:1');
  const d = await page.evaluate(() => {
    const p = document.querySelector('#cropShade path');
    const at = (x, y) => p.isPointInFill(new DOMPoint(x, y));
    return { outside: at(20, 100), inside: at(230, 190), fill: getComputedStyle(p).fill, rule: getComputedStyle(p).fillRule };
  });
  assert.deepEqual(d, { outside: true, inside: false, fill: 'rgba(0, 0, 0, 0.5)', rule: 'evenodd' });
  await page.close();
});
