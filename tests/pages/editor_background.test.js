'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const e = require('./editor_helpers');
const { h } = e;

const session = h.pageSession();

async function bgPage(names, w, hh, images, more) {
  const page = await e.openEditor(session, Object.assign({
    editor_info: { value: e.backgroundInfo(names, w, hh) },
    editor_image: images
  }, more), 720);
  await e.ready(page);
  return page;
}

const setSlider = (page, id, value) => page.evaluate(([id, v]) => {
  const s = document.getElementById(id);
  s.value = String(v);
  s.dispatchEvent(new Event('input', { bubbles: true }));
}, [id, value]);

const setColour = (page, hex) => page.evaluate((v) => {
  const c = document.getElementById('color');
  c.value = v;
  c.dispatchEvent(new Event('input', { bubbles: true }));
}, hex);

const clickSwatch = (page, fill) => page.evaluate((f) => {
  document.querySelector(`.swatch[data-fill='${f}']`).click();
}, JSON.stringify(fill));

// Applies and returns the decoded PNGs that were saved, with their x-index headers.
async function save(page) {
  await page.click('#apply');
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'editor_done'));
  return (await h.calls(page, 'editor_save_background')).map((c) => ({
    index: c.headers['x-index'], png: h.decodePng(Buffer.from(c.raw, 'base64'))
  }));
}

const close = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

test('defaults come from the first image: margin, corners, shadow, slider limits and preview size', async () => {
  const page = await bgPage(['a.png'], 1000, 800, { bytes: e.quadPng(1000, 800) });
  const got = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const c = $('bgCanvas');
    return {
      values: ['paddingValue', 'cornersValue', 'shadowValue'].map((id) => $(id).textContent),
      max: ['padding', 'corners', 'shadow'].map((id) => $(id).max),
      canvas: [c.width, c.height, c.style.width, c.style.height],
      rows: ['backdrops', 'gradients', 'solids'].map((id) => $(id).querySelectorAll('.swatch[data-fill]').length),
      on: Array.from(document.querySelectorAll('.swatch.on')).map((s) => s.dataset.fill || s.className)
    };
  });
  assert.deepEqual(got, {
    values: ['80 px', '25 px', '30 px'],
    max: ['333', '400', '100'],
    canvas: [387, 320, '387px', '320px'],
    rows: [9, 8, 10],
    on: ['{"silk":0}']
  });
  const look = await e.look(page);
  assert.equal(look.title, 'Add Background');
  assert.equal(look.apply, 'Lưu ảnh có nền');
  assert.deepEqual(look.pills, ['[Auto]', '1:1', '16:9', '4:5', '9:16']);
  assert.equal(look.background, true);
  assert.deepEqual((await h.calls(page, 'editor_image')).map((c) => c.args), [{ index: 0, full: true }]);
  await page.close();
});

test('the saved canvas grows its short side to the frame and centres the image', async () => {
  const cases = [
    { pill: 'Auto', size: [1160, 960], at: [80, 80] },
    { pill: '1:1', size: [1160, 1160], at: [80, 180] },
    { pill: '9:16', size: [1160, 2062], at: [80, 631] },
    { pill: '16:9', size: [1707, 960], at: [353, 80] }
  ];
  const page = await bgPage(['a.png'], 1000, 800, { bytes: e.quadPng(1000, 800) });
  for (const c of cases) {
    await h.emit(page, 'editor:load');
    await e.ready(page);
    await page.evaluate(() => { window.__fake.calls = []; });
    await clickSwatch(page, { solid: 0x1F2A44 });
    await setSlider(page, 'corners', 0);
    await setSlider(page, 'shadow', 0);
    if (c.pill !== 'Auto') await e.clickPill(page, c.pill);
    const [{ png }] = await save(page);
    assert.deepEqual([png.width, png.height], c.size, c.pill);
    const [x, y] = c.at;
    const bg = [0x1F, 0x2A, 0x44, 255];
    assert.deepEqual(png.at(x - 1, y + 10), bg, `${c.pill}: left of the image`);
    assert.deepEqual(png.at(x + 10, y - 1), bg, `${c.pill}: above the image`);
    assert.deepEqual(png.at(x, y), e.QUAD[0], `${c.pill}: image top-left`);
    assert.deepEqual(png.at(x + 999, y + 799), e.QUAD[3], `${c.pill}: image bottom-right`);
    assert.deepEqual(png.at(x + 1000, y + 799), bg, `${c.pill}: right of the image`);
    assert.deepEqual(png.at(x + 999, y + 800), bg, `${c.pill}: below the image`);
  }
  await page.close();
});

test('a solid composition is exact pixel for pixel', async () => {
  const page = await bgPage(['a.png'], 20, 10, { bytes: e.quadPng(20, 10) });
  await clickSwatch(page, { solid: 0x2F9E6A });
  await setSlider(page, 'padding', 3);
  await setSlider(page, 'corners', 0);
  await setSlider(page, 'shadow', 0);
  const saved = await save(page);
  assert.deepEqual(saved.map((s) => s.index), ['0']);
  const png = saved[0].png;
  assert.deepEqual([png.width, png.height], [26, 16]);
  const pixel = e.quadPixel(20, 10);
  for (let y = 0; y < 16; y++) {
    for (let x = 0; x < 26; x++) {
      const inside = x >= 3 && x < 23 && y >= 3 && y < 13;
      const want = inside ? pixel(x - 3, y - 3) : [0x2F, 0x9E, 0x6A, 255];
      assert.deepEqual(png.at(x, y), want, `pixel ${x},${y}`);
    }
  }
  const calls = (await h.calls(page)).map((c) => c.cmd);
  assert.deepEqual(calls.slice(-2), ['editor_save_background', 'editor_done']);
  await page.close();
});

test('rounded corners cut the image, a shadow falls below it, clear stays transparent', async () => {
  const page = await bgPage(['a.png'], 20, 10, { bytes: e.quadPng(20, 10) });
  const style = async (shadow) => {
    await clickSwatch(page, { clear: true });
    await setSlider(page, 'padding', 6);
    await setSlider(page, 'corners', 5);
    await setSlider(page, 'shadow', shadow);
  };
  await style(0);
  // The preview shows a 6-pixel checkerboard behind a clear fill.
  const preview = await page.evaluate(() => {
    const c = document.getElementById('bgCanvas');
    const d = c.getContext('2d').getImageData(0, 0, 13, 1).data;
    return [0, 6, 12].map((x) => Array.from(d.slice(x * 4, x * 4 + 4)));
  });
  assert.deepEqual(preview, [[0xDB, 0xDB, 0xDB, 255], [255, 255, 255, 255], [0xDB, 0xDB, 0xDB, 255]]);

  let [{ png }] = await save(page);
  assert.deepEqual([png.width, png.height], [32, 22]);
  assert.equal(png.at(0, 0)[3], 0, 'no checkerboard in the saved image');
  assert.equal(png.at(6, 6)[3], 0, 'the corner is rounded away');
  assert.equal(png.at(16, 17)[3], 0, 'no shadow');
  assert.deepEqual(png.at(16, 11), e.QUAD[3], 'image centre');
  assert.deepEqual(png.at(11, 6), e.QUAD[0], 'top edge, away from the corner');

  await h.emit(page, 'editor:load');
  await e.ready(page);
  await page.evaluate(() => { window.__fake.calls = []; });
  await style(4);
  [{ png }] = await save(page);
  const below = png.at(16, 17);
  assert.ok(below[3] > 0 && below[0] < 10 && below[1] < 10, `shadow below the image: ${below}`);
  assert.equal(png.at(16, 0)[3], 0, 'no shadow above');
  assert.equal(png.at(31, 0)[3], 0);
  await page.close();
});

test('a see-through picture casts the shadow of its own shape: its clear area shows the background', async () => {
  // A 60 % blue circle on nothing, with the default style (silk, margin 16, corners 5, shadow 6).
  const circle = h.encodePng(200, 200, (x, y) => (Math.hypot(x - 99.5, y - 99.5) < 40 ? [40, 60, 220, 153] : [0, 0, 0, 0]));
  const page = await bgPage(['logo.png'], 200, 200, { bytes: circle.toString('base64') });
  const preview = () => page.evaluate(() => {
    const c = document.getElementById('bgCanvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const at = (x, y) => Array.from(d.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4));
    // The picture's top-left area, away from the circle, and just below the circle.
    return { corner: at(50, 50), below: at(159, 218), size: [c.width, c.height] };
  });
  const shadowed = await preview();
  let [{ png }] = await save(page);
  const saved = { corner: png.at(40, 40), inside: png.at(30, 190), below: png.at(116, 159) };

  await h.emit(page, 'editor:load');
  await e.ready(page);
  await page.evaluate(() => { window.__fake.calls = []; });
  await setSlider(page, 'shadow', 0);
  const plain = await preview();
  [{ png }] = await save(page);
  const bare = { corner: png.at(40, 40), inside: png.at(30, 190), below: png.at(116, 159) };

  assert.deepEqual(shadowed.size, plain.size);
  assert.ok(close(shadowed.corner, plain.corner, 2), `preview: background, not grey: ${shadowed.corner} vs ${plain.corner}`);
  assert.ok(close(saved.corner, bare.corner, 2), `saved: background, not grey: ${saved.corner} vs ${bare.corner}`);
  assert.ok(close(saved.inside, bare.inside, 2), `saved, lower left: ${saved.inside} vs ${bare.inside}`);
  // The circle still casts its shadow below itself.
  assert.ok(saved.below[0] < bare.below[0] - 10, `saved: shadow below the circle: ${saved.below} vs ${bare.below}`);
  assert.ok(shadowed.below[0] < plain.below[0] - 10, `preview: shadow below the circle: ${shadowed.below} vs ${plain.below}`);
  await page.close();
});

test('gradients run from bottom-left to top-right and backdrops stay upright', async () => {
  const page = await bgPage(['a.png'], 40, 20, { bytes: e.quadPng(40, 20) });
  await setSlider(page, 'shadow', 0);
  await clickSwatch(page, { gradient: [0x0F2027, 0x2C5364] });
  let [{ png }] = await save(page);
  const w = png.width, hh = png.height;
  assert.ok(close(png.at(0, hh - 1), [0x0F, 0x20, 0x27, 255], 3), `bottom-left ${png.at(0, hh - 1)}`);
  assert.ok(close(png.at(w - 1, 0), [0x2C, 0x53, 0x64, 255], 3), `top-right ${png.at(w - 1, 0)}`);

  await h.emit(page, 'editor:load');
  await e.ready(page);
  await page.evaluate(() => { window.__fake.calls = []; });
  await setSlider(page, 'shadow', 0);
  await clickSwatch(page, { blurred: true });
  [{ png }] = await save(page);
  const top = png.at(0, 0), bottom = png.at(0, png.height - 1);
  assert.ok(top[0] > top[2] && bottom[2] > bottom[0], `blurred copy upright: top ${top}, bottom ${bottom}`);
  await page.close();
});

test('the colour input, the solid swatches and the photo light the right swatch', async () => {
  const page = await bgPage(['a.png'], 20, 10, { bytes: e.quadPng(20, 10) });
  const lit = () => page.evaluate(() =>
    Array.from(document.querySelectorAll('#bgControls .swatch.on')).map((s) => s.dataset.fill || s.className));
  await setColour(page, '#3b5bdb');
  assert.deepEqual(await lit(), [JSON.stringify({ solid: 0x3B5BDB })]);
  await setColour(page, '#123456');
  assert.deepEqual(await lit(), ['swatch picker on']);

  await page.setInputFiles('#photo', { name: 'bad.png', mimeType: 'image/png', buffer: Buffer.from('nope') });
  await h.frames(page);
  assert.deepEqual(await lit(), ['swatch picker on'], 'an undecodable photo changes nothing');
  assert.equal(await page.evaluate(() => document.getElementById('photo').value), '');

  await page.setInputFiles('#photo', { name: 'p.png', mimeType: 'image/png', buffer: h.encodePng(4, 4, () => [10, 200, 220, 255]) });
  await page.waitForFunction(() => document.querySelector('.swatch.photo').classList.contains('on'));
  assert.deepEqual(await lit(), ['swatch photo on']);
  await setSlider(page, 'shadow', 0);
  const [{ png }] = await save(page);
  assert.deepEqual(png.at(0, 0), [10, 200, 220, 255], 'the photo is the background');
  await page.close();
});

test('every image is saved in order with the first image\'s style, then done', async () => {
  const images = [{ bytes: e.quadPng(20, 10) }, { bytes: e.quadPng(40, 40) }, { bytes: e.quadPng(20, 10) }];
  const page = await bgPage(['a.png', 'b.png', 'c.png'], 20, 10, [images[0]], {
    editor_save_background: { hold: true }
  });
  assert.equal((await e.look(page)).apply, 'Lưu 3 ảnh có nền');
  await h.setAnswer(page, 'editor_image', images.slice(1));
  await page.click('#apply');
  const labels = [];
  for (let i = 0; i < 3; i++) {
    await page.waitForFunction((n) => window.__fake.held.length === n, i + 1);
    const l = await e.look(page);
    labels.push([l.apply, l.applyDisabled]);
    await h.settle(page, i, null);
  }
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'editor_done'));
  assert.deepEqual(labels, [['Đang lưu 1/3…', true], ['Đang lưu 2/3…', true], ['Đang lưu 3/3…', true]]);
  const calls = await h.calls(page);
  assert.deepEqual(calls.slice(2).map((c) => [c.cmd, c.args, c.headers]), [
    ['editor_saving', { running: true }, null],
    ['editor_save_background', null, { 'x-index': '0' }],
    ['editor_image', { index: 1, full: true }, null],
    ['editor_save_background', null, { 'x-index': '1' }],
    ['editor_image', { index: 2, full: true }, null],
    ['editor_save_background', null, { 'x-index': '2' }],
    ['editor_done', {}, null]
  ]);
  const sizes = calls.filter((c) => c.cmd === 'editor_save_background')
    .map((c) => { const p = h.decodePng(Buffer.from(c.raw, 'base64')); return [p.width, p.height]; });
  assert.deepEqual(sizes, [[24, 14], [44, 44], [24, 14]], 'margin 2 from the first image for all');
  await page.close();
});

test('a single image reads Đang lưu… while saving', async () => {
  const page = await bgPage(['a.png'], 20, 10, { bytes: e.quadPng(20, 10) }, { editor_save_background: { hold: true } });
  await page.click('#apply');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  assert.equal((await e.look(page)).apply, 'Đang lưu…');
  await page.close();
});

// The display clock WebKit shares between the pages runs while some page asks for frames: a save
// keeps it running, so the wheel opened meanwhile does not wait for it to start, and stops once it ends.
test('a save asks for every animation frame until it has ended: saved, failed or cancelled', async () => {
  const cases = [
    { name: 'saved', end: (page) => h.settle(page, 0, null) },
    { name: 'failed', end: (page) => h.settle(page, 0, { error: 'No such file' }) },
    { name: 'cancelled', end: async (page) => { await page.keyboard.press('Escape'); await h.settle(page, 0, null); } }
  ];
  for (const c of cases) {
    const page = await bgPage(['a.png'], 20, 10, { bytes: e.quadPng(20, 10) }, { editor_save_background: { hold: true } });
    await page.evaluate(() => {
      const ask = window.requestAnimationFrame.bind(window);
      window.__asked = 0;
      window.requestAnimationFrame = (f) => { window.__asked++; return ask(f); };
    });
    // How many frames the page asks for in the next quarter second.
    const asked = () => page.evaluate(() => {
      window.__asked = 0;
      return new Promise((r) => setTimeout(() => r(window.__asked), 250));
    });
    await page.click('#apply');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    assert.ok(await asked() >= 5, c.name + ': frames asked for while saving');
    await c.end(page);
    await h.frames(page);
    assert.equal(await asked(), 0, c.name + ': no frame asked for once the save has ended');
    await page.close();
  }
});

test('a failed save or decode ends in the failed state, and Enter saves again from the first image', async () => {
  const cases = [
    { name: 'save refused', answers: { editor_save_background: [null, { error: 'No such file' }, null] },
      status: 'No such file', first: ['0', '1'] },
    { name: 'second image undecodable', answers: { editor_image: [{ bytes: e.quadPng(20, 10) }, { bytes: 'eHl6' }, { bytes: e.quadPng(20, 10) }] },
      status: 'Error: Không đọc được ảnh', first: ['0'] }
  ];
  for (const c of cases) {
    const page = await bgPage(['a.png', 'b.png'], 20, 10, { bytes: e.quadPng(20, 10) }, c.answers);
    await page.click('#apply');
    await e.failed(page);
    const got = await e.look(page);
    assert.equal(got.status, c.status, c.name);
    assert.equal(got.applyDisabled, true);
    assert.equal(got.bgShown, false);
    assert.equal(got.apply, 'Đang lưu 2/2…', 'the label keeps its last progress');
    const saves = async () => (await h.calls(page, 'editor_save_background')).map((x) => x.headers['x-index']);
    assert.deepEqual(await saves(), c.first);
    assert.equal((await h.calls(page, 'editor_done')).length, 0);
    // The shell hears the save has stopped (a quit waiting for it goes on), and again when it restarts.
    await page.waitForFunction(() => window.__fake.calls.filter((x) => x.cmd === 'editor_saving').length === 2);
    assert.deepEqual((await h.calls(page, 'editor_saving')).map((x) => x.args), [{ running: true }, { running: false }]);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls.some((x) => x.cmd === 'editor_done'));
    assert.deepEqual(await saves(), c.first.concat(['0', '1']), c.name);
    await page.close();
  }
});

test('a long thin image keeps its corner radius above the slider maximum', async () => {
  const page = await bgPage(['a.png'], 4000, 100, { bytes: e.solidPng(4000, 100, [90, 90, 90, 255]) });
  const got = await page.evaluate(() => ({
    max: document.getElementById('corners').max,
    slider: document.getElementById('corners').value,
    text: document.getElementById('cornersValue').textContent
  }));
  assert.deepEqual(got, { max: '50', slider: '50', text: '100 px' });
  await page.close();
});

// The streak generator, written out here on its own with exact 64-bit arithmetic.
function expectedStreaks(W, H) {
  let state = 0x9E3779B97F4A7C15n;
  const rand = () => {
    state = (state * 6364136223846793005n + 1442695040888963407n) % (1n << 64n);
    return Number(state >> 33n) / 2147483647;
  };
  const out = [];
  for (let i = 0; i < 34; i++) {
    const x = -0.4 * W + (i / 33) * 1.5 * W;
    const r = [rand(), rand(), rand(), rand(), rand(), rand(), rand(), rand()];
    const ex = x + (0.35 + 0.3 * r[0]) * W;
    out.push({
      move: [x, -0.1 * H],
      curve: [x + (0.45 + 0.25 * r[1]) * W, (0.25 + 0.2 * r[2]) * H,
        x - (0.05 + 0.25 * r[3]) * W, (0.65 + 0.2 * r[4]) * H, ex, 1.1 * H],
      width: Math.max(W, H) * (0.0015 + 0.006 * r[6] * r[7])
    });
  }
  return out;
}

test('silk streaks come from the exact 64-bit generator and repeat on every drawing', async () => {
  const page = await session.browser.context.newPage();
  await page.setViewportSize({ width: 500, height: 720 });
  await page.addInitScript(h.installFakeBridge, {
    editor_info: { value: e.backgroundInfo(['a.png'], 1000, 1000) },
    editor_image: { bytes: e.solidPng(1000, 1000, [120, 120, 120, 255]) }
  });
  await page.addInitScript(() => {
    window.__streaks = null;
    const P = CanvasRenderingContext2D.prototype;
    const moveTo = P.moveTo, curve = P.bezierCurveTo;
    P.moveTo = function (...a) { if (window.__streaks) window.__streaks.push({ move: a, width: this.lineWidth }); return moveTo.apply(this, a); };
    P.bezierCurveTo = function (...a) { if (window.__streaks) window.__streaks[window.__streaks.length - 1].curve = a; return curve.apply(this, a); };
  });
  await page.goto(session.server.base + 'editor.html');
  await e.ready(page);
  const record = () => page.evaluate(() => {
    window.__streaks = [];
    const s = document.getElementById('padding');
    s.value = '0';
    s.dispatchEvent(new Event('input', { bubbles: true }));
    const got = window.__streaks.filter((x) => x.curve);
    window.__streaks = null;
    return got;
  });
  const first = await record();
  const second = await record();
  const want = expectedStreaks(1000, 1000);
  assert.equal(first.length, 34);
  assert.deepEqual(first[0].move, [-400, -100]);
  first.forEach((s, i) => {
    assert.ok(close(s.move, want[i].move, 1e-9), `streak ${i} start`);
    assert.ok(close(s.curve, want[i].curve, 1e-9), `streak ${i} curve ${s.curve} vs ${want[i].curve}`);
    // The context keeps line widths in single precision.
    assert.ok(Math.abs(s.width - want[i].width) < 1e-6, `streak ${i} width ${s.width} vs ${want[i].width}`);
  });
  assert.deepEqual(second, first);

  // Plain double arithmetic loses the low bits of the 64-bit product and draws other streaks.
  let approx = Number(0x9E3779B97F4A7C15n);
  approx = (approx * 6364136223846793005 + 1442695040888963407) % 2 ** 64;
  const plainFirst = Math.floor(approx / 2 ** 33) / 2147483647;
  const exactFirst = Number(((0x9E3779B97F4A7C15n * 6364136223846793005n + 1442695040888963407n) % (1n << 64n)) >> 33n) / 2147483647;
  assert.notEqual(plainFirst, exactFirst);
  await page.close();
});
