'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const session = h.pageSession();

const open = () => h.openPage(session.browser, session.server.base, 'index.html', {}, { width: 320, height: 320 });

// Everything the tests read back about the drawn wheel.
const snapshot = (page) => page.evaluate(() => {
  const segs = Array.from(document.querySelectorAll('#segments > g'));
  return {
    wheelClass: document.getElementById('wheel').getAttribute('class') || '',
    caption: document.getElementById('caption').textContent,
    ring: document.getElementById('ring').textContent,
    segments: segs.map((g) => ({
      cls: g.getAttribute('class'),
      children: Array.from(g.children).map((c) => c.tagName),
      title: g.querySelector('title') ? g.querySelector('title').textContent : null,
      d: g.querySelector('path').getAttribute('d'),
      x: Number(g.querySelector('text').getAttribute('x')),
      y: Number(g.querySelector('text').getAttribute('y')),
      // A label drawn on two lines holds one line per tspan.
      label: g.querySelector('text tspan')
        ? Array.from(g.querySelectorAll('text tspan')).map((t) => t.textContent).join(' ')
        : g.querySelector('text').textContent
    }))
  };
});

// Is the point at radius r and angle deg (clockwise from 12 o'clock) inside segment i's fill?
const inFill = (page, i, r, deg) => page.evaluate(([i, r, deg]) => {
  const path = document.querySelectorAll('#segments path')[i];
  const a = deg * Math.PI / 180;
  const p = new DOMPoint(160 + r * Math.sin(a), 160 - r * Math.cos(a));
  return path.isPointInFill(p);
}, [i, r, deg]);

const near = (actual, expected, msg) =>
  assert.ok(Math.abs(actual - expected) < 0.01, `${msg}: ${actual} is not ${expected}`);

const payload = (labels, extra) => Object.assign({ ring: 'formats', labels, caption: 'HEIC', reasons: labels.map(() => null) }, extra);

test('an empty wheel draws no segment, only the hub texts', async () => {
  const page = await open();
  await h.emit(page, 'wheel:open', payload([], { caption: '3 FILES', ring: 'actions' }));
  const s = await snapshot(page);
  assert.equal(s.segments.length, 0);
  assert.equal(s.caption, '3 FILES');
  assert.equal(s.ring, 'ACTIONS');
  assert.match(s.wheelClass, /\bshown\b/);
  await page.close();
});

test('one label is a full ring without gap, its label straight up', async () => {
  const page = await open();
  await h.emit(page, 'wheel:open', payload(['PNG']));
  const s = await snapshot(page);
  assert.equal(s.segments.length, 1);
  near(s.segments[0].x, 160, 'label x');
  near(s.segments[0].y, 56, 'label y');
  assert.equal(s.ring, 'CONVERT');
  for (const deg of [0, 0.2, 359.8, 90, 180, 270]) {
    assert.ok(await inFill(page, 0, 104, deg), `ring covers ${deg}°`);
  }
  assert.equal(await inFill(page, 0, 30, 0), false, 'the hub is a hole');
  assert.equal(await inFill(page, 0, 58, 45), false, 'nothing inside radius 62');
  assert.equal(await inFill(page, 0, 148, 45), false, 'nothing outside radius 146');
  await page.close();
});

test('label centres follow the slots clockwise from 12 o\'clock', async () => {
  const cases = [
    { n: 2, centres: [[160, 56], [160, 264]] },
    { n: 6, centres: [[160, 56], [250.07, 108], [250.07, 212], [160, 264], [69.93, 212], [69.93, 108]] }
  ];
  const page = await open();
  for (const { n, centres } of cases) {
    const labels = Array.from({ length: n }, (_, i) => `L${i}`);
    await h.emit(page, 'wheel:open', payload(labels));
    const s = await snapshot(page);
    assert.deepEqual(s.segments.map((g) => g.label), labels);
    centres.forEach(([x, y], i) => {
      near(s.segments[i].x, x, `n=${n} slot ${i} x`);
      near(s.segments[i].y, y, `n=${n} slot ${i} y`);
    });
  }
  await page.close();
});

test('segment paths are annular sectors with a 2 px gap on both arcs', async () => {
  const page = await open();
  for (const n of [2, 3, 6, 9]) {
    const labels = Array.from({ length: n }, (_, i) => `L${i}`);
    await h.emit(page, 'wheel:open', payload(labels));
    const s = await snapshot(page);
    const w = 360 / n;
    for (let i = 0; i < n; i++) {
      const d = s.segments[i].d;
      const num = '(-?\\d+(?:\\.\\d+)?)';
      const re = new RegExp(`^M ${num} ${num} A 146 146 0 ([01]) 1 ${num} ${num} L ${num} ${num} ` +
        `A 62 62 0 ([01]) 0 ${num} ${num} Z$`);
      const m = d.match(re);
      assert.ok(m, `plain path data for slot ${i} of ${n}: ${d}`);
      assert.equal(m[3], '0', 'no sector is wider than half a turn');
      assert.equal(m[8], '0');
      const pts = [[m[1], m[2]], [m[4], m[5]], [m[6], m[7]], [m[9], m[10]]].map(([x, y]) => [Number(x), Number(y)]);
      const radius = ([x, y]) => Math.hypot(x - 160, y - 160);
      const angle = ([x, y]) => (Math.atan2(x - 160, 160 - y) * 180 / Math.PI + 360) % 360;
      [146, 146, 62, 62].forEach((r, k) => near(radius(pts[k]), r, `radius of point ${k}`));
      const mid = i * w;
      const go = 2 / 146 * 180 / Math.PI, gi = 2 / 62 * 180 / Math.PI;
      const expected = [mid - w / 2 + go / 2, mid + w / 2 - go / 2, mid + w / 2 - gi / 2, mid - w / 2 + gi / 2];
      expected.forEach((a, k) => {
        const diff = ((angle(pts[k]) - a) % 360 + 540) % 360 - 180;
        assert.ok(Math.abs(diff) < 1e-6, `angle of point ${k} of slot ${i}/${n}`);
      });
    }
    // Neighbours are 2 px apart along the outer arc: the boundary ray belongs to neither.
    assert.equal(await inFill(page, 0, 140, w / 2), false);
    assert.equal(await inFill(page, 1, 140, w / 2), false);
    assert.ok(await inFill(page, 0, 104, 0));
    assert.ok(await inFill(page, 1, 104, w));
  }
  await page.close();
});

test('long labels are shortened, others are drawn as given', async () => {
  const page = await open();
  const labels = ['Compress for Sharing', 'Remove Metadata', 'Add Background', 'Transcribe', 'Split PDF'];
  await h.emit(page, 'wheel:open', payload(labels, { ring: 'actions' }));
  const s = await snapshot(page);
  assert.deepEqual(s.segments.map((g) => g.label), ['Share', 'Clean', 'Add Background', 'Transcribe', 'Split PDF']);
  assert.equal(s.ring, 'ACTIONS');
  await page.close();
});

// Every label the shell can send (action titles and the target formats' names), as the page draws
// them after shortening.
const ALL_LABELS = ['Compress', 'Compress for Sharing', 'Split PDF', 'Remove Metadata', 'Crop', 'Speak', 'Zip',
  'Transcribe', 'Add Background', 'JPG', 'PNG', 'WEBP', 'AVIF', 'TIFF', 'BMP', 'PDF', 'TXT', 'DOCX', 'RTF', 'HTML',
  'MP4', 'MOV', 'WEBM', 'GIF', 'MP3', 'M4A', 'WAV', 'FLAC', 'OGG', 'AIFF'];
// The largest ring: a GIF's conversion targets (eight of them).
const MOST_SLOTS = 8;

// Opens the wheel with `labels` and returns, per slot, the parts of its label's box (as the page lays it
// out) that leave the slot's drawn fill, its font size and its lines. The box's outline is walked a pixel
// at a time against the segment path itself.
const labelBoxes = (page, labels) => page.evaluate((labels) => {
  window.__fake.emit('wheel:open', { ring: 'actions', labels, caption: 'X', reasons: labels.map(() => null) });
  return Array.from(document.querySelectorAll('#segments > g')).map((g) => {
    const path = g.querySelector('path');
    const text = g.querySelector('text');
    const b = text.getBBox();
    const outside = [];
    const probe = (x, y) => {
      if (!path.isPointInFill(new DOMPoint(x, y))) outside.push([Math.round(x), Math.round(y)]);
    };
    const steps = Math.ceil(Math.max(b.width, b.height));
    for (let k = 0; k <= steps; k++) {
      const t = k / steps;
      probe(b.x + t * b.width, b.y);
      probe(b.x + t * b.width, b.y + b.height);
      probe(b.x, b.y + t * b.height);
      probe(b.x + b.width, b.y + t * b.height);
    }
    const spans = Array.from(text.querySelectorAll('tspan'));
    return {
      box: [b.x, b.y, b.width, b.height].map((v) => Math.round(v * 10) / 10),
      outside: outside.slice(0, 3),
      size: parseFloat(getComputedStyle(text).fontSize),
      lines: spans.length ? spans.map((t) => t.textContent) : [text.textContent]
    };
  });
}, labels);

test('every label lies inside its segment at every ring size and scale', async () => {
  const page = await open();
  const cdp = await page.context().newCDPSession(page);
  for (const scale of [1, 1.25, 1.5, 2]) {
    await cdp.send('Emulation.setDeviceMetricsOverride', { width: 320, height: 320, deviceScaleFactor: scale, mobile: false });
    for (let n = 1; n <= MOST_SLOTS; n++) {
      for (const label of ALL_LABELS) {
        const drawn = await labelBoxes(page, Array(n).fill(label));
        drawn.forEach((d, i) => {
          assert.deepEqual(d.outside, [], `"${label}" in slot ${i} of ${n} at scale ${scale}: box ${d.box} leaves ` +
            `the segment at ${JSON.stringify(d.outside)} (${d.size} px, ${JSON.stringify(d.lines)})`);
          assert.equal(d.lines.join(' ').replace(/^Share$/, 'Compress for Sharing').replace(/^Clean$/, 'Remove Metadata'),
            label, 'the whole label is drawn');
        });
      }
    }
  }
  await cdp.send('Emulation.clearDeviceMetricsOverride');
  await page.close();
});

test('labels keep the full size where they fit; a long one is wrapped, and made smaller only as it must', async () => {
  const page = await open();
  // The action ring of several images (no Crop): Add Background sits beside the rim, where one line
  // of it was cut by the wheel's edge.
  const several = await labelBoxes(page, ['Compress', 'Compress for Sharing', 'Add Background', 'Remove Metadata', 'Zip']);
  assert.deepEqual(several.map((d) => d.size).filter((_, i) => i !== 2), [13, 13, 13, 13]);
  assert.deepEqual(several[2].lines, ['Add', 'Background']);
  assert.ok(several[2].size >= 10, `Add Background at ${several[2].size} px`);
  // One image's action ring: every other label at full size on one line.
  const one = await labelBoxes(page, ['Compress', 'Compress for Sharing', 'Crop', 'Add Background', 'Remove Metadata', 'Zip']);
  assert.ok(one.every((d, i) => i === 3 || (d.size === 13 && d.lines.length === 1)), JSON.stringify(one));
  // The largest conversion ring: everything on one line at full size.
  const formats = await labelBoxes(page, ['JPG', 'PNG', 'WEBP', 'AVIF', 'TIFF', 'BMP', 'PDF', 'MP4']);
  assert.ok(formats.every((d) => d.size === 13 && d.lines.length === 1), JSON.stringify(formats));
  await page.close();
});

test('slots with a reason are dimmed and carry the reason as tooltip', async () => {
  const page = await open();
  await h.emit(page, 'wheel:open', payload(['MP4', 'JPG', 'WEBM'], { reasons: [null, 'Needs libvips', ''] }));
  let s = await snapshot(page);
  assert.deepEqual(s.segments.map((g) => g.cls), ['seg', 'seg dimmed', 'seg']);
  assert.deepEqual(s.segments[1].children, ['title', 'path', 'text']);
  assert.equal(s.segments[1].title, 'Needs libvips');
  assert.deepEqual(s.segments[0].children, ['path', 'text']);

  // Without reasons every slot is available.
  await h.emit(page, 'wheel:open', { ring: 'formats', labels: ['A', 'B'], caption: 'X' });
  s = await snapshot(page);
  assert.deepEqual(s.segments.map((g) => g.cls), ['seg', 'seg']);
  await page.close();
});

test('hover highlights available slots and explains dimmed ones in the caption', async () => {
  const page = await open();
  await h.emit(page, 'wheel:open', payload(['MP4', 'JPG', 'WEBM'], { caption: 'MOV', reasons: [null, 'Needs ffmpeg', null] }));
  const hovered = async () => (await snapshot(page)).segments.map((g) => /\bhover\b/.test(g.cls));
  const cases = [
    { index: 0, hover: [true, false, false], caption: 'MOV' },
    { index: 2, hover: [false, false, true], caption: 'MOV' },
    { index: 1, hover: [false, false, false], caption: 'Needs ffmpeg' },
    { index: null, hover: [false, false, false], caption: 'MOV' },
    { index: 7, hover: [false, false, false], caption: 'MOV' }
  ];
  for (const c of cases) {
    await h.emit(page, 'wheel:hover', c.index);
    assert.deepEqual(await hovered(), c.hover, `hover ${c.index}`);
    assert.equal((await snapshot(page)).caption, c.caption, `caption at hover ${c.index}`);
  }
  await page.close();
});

test('a dropped slot is stamped in the accent over its hover fill until the next open', async () => {
  const page = await open();
  await h.emit(page, 'wheel:open', payload(['JPG', 'PNG', 'WEBP']));
  await h.emit(page, 'wheel:hover', 1);
  await h.emit(page, 'wheel:dropped', 1);
  await h.emit(page, 'wheel:dropped', 5);
  const s = await snapshot(page);
  assert.deepEqual(s.segments.map((g) => g.cls), ['seg', 'seg hover stamped', 'seg']);
  const fill = await page.evaluate(async () => {
    await Promise.all(document.getAnimations().map((a) => a.finished));
    return getComputedStyle(document.querySelectorAll('#segments path')[1]).fill;
  });
  assert.equal(fill, 'rgb(232, 69, 44)');

  await h.emit(page, 'wheel:open', payload(['JPG', 'PNG', 'WEBP']));
  assert.deepEqual((await snapshot(page)).segments.map((g) => g.cls), ['seg', 'seg', 'seg']);
  await page.close();
});

test('open, hide and reopen switch the shown and leaving states', async () => {
  const page = await open();
  const cls = async () => (await snapshot(page)).wheelClass.split(/\s+/).filter(Boolean).sort();
  assert.deepEqual(await cls(), [], 'invisible at rest');
  await h.emit(page, 'wheel:hide');
  assert.deepEqual(await cls(), ['leaving'], 'a hide without an open stays invisible');
  await h.emit(page, 'wheel:open', payload(['A']));
  assert.deepEqual(await cls(), ['shown']);
  await h.emit(page, 'wheel:hide');
  assert.deepEqual(await cls(), ['leaving']);
  await h.emit(page, 'wheel:open', payload(['A']));
  assert.deepEqual(await cls(), ['shown']);
  await page.close();
});

test('wheel_painted is sent once per opening, after the new wheel is painted', async () => {
  const page = await open();
  await h.frames(page);
  assert.equal((await h.calls(page, 'wheel_painted')).length, 0, 'nothing before an open');
  await h.emit(page, 'wheel:open', payload(['A', 'B']));
  await page.waitForFunction(() => window.__fake.calls.length === 1);
  await h.frames(page);
  await h.frames(page);
  const first = await h.calls(page);
  assert.deepEqual(first.map((c) => [c.cmd, c.args]), [['wheel_painted', null]]);

  // Switching the ring reopens: one more call.
  await h.emit(page, 'wheel:open', payload(['C'], { ring: 'actions' }));
  await page.waitForFunction(() => window.__fake.calls.length === 2);
  await h.emit(page, 'wheel:hover', 0);
  await h.emit(page, 'wheel:hide');
  await h.frames(page);
  await h.frames(page);
  assert.equal((await h.calls(page, 'wheel_painted')).length, 2);
  assert.deepEqual(await h.pageErrors(page), []);
  await page.close();
});
