'use strict';

// Helpers shared by the editor tests.
const h = require('./harness');

const solidPng = (w, h2, rgba) => h.encodePng(w, h2, () => rgba).toString('base64');

// A small picture with four coloured quadrants, so placement errors show in the pixels.
const QUAD = [[200, 30, 30, 255], [30, 200, 30, 255], [30, 30, 200, 255], [220, 220, 40, 255]];
const quadPixel = (w, hh) => (x, y) => QUAD[(y < hh / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
const quadPng = (w, hh) => h.encodePng(w, hh, quadPixel(w, hh)).toString('base64');

const cropInfo = (width, height, extra) =>
  Object.assign({ kind: 'crop', names: ['a.jpg'], unit: 'px', width, height }, extra);
const backgroundInfo = (names, width, height) =>
  ({ kind: 'background', names, unit: 'px', width, height });

// `session` is the test file's h.pageSession().
async function openEditor(session, answers, height) {
  const page = await h.openPage(session.browser, session.server.base, 'editor.html', answers,
    { width: 500, height: height || 640 });
  return page;
}

const ready = (page) => page.waitForFunction(() =>
  document.getElementById('status').hidden && !document.getElementById('apply').disabled);

const failed = (page) => page.waitForFunction(() =>
  document.getElementById('status').classList.contains('error'));

// What the user sees of the page's state.
const look = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    title: $('title').textContent,
    name: $('name').textContent,
    status: $('status').hidden ? null : $('status').textContent,
    statusError: $('status').classList.contains('error'),
    cropShown: !$('crop').hidden,
    bgShown: !$('bgCanvas').hidden,
    cropControls: !$('cropControls').hidden,
    bgControls: !$('bgControls').hidden,
    background: document.body.classList.contains('background'),
    apply: $('apply').textContent,
    applyDisabled: $('apply').disabled,
    reset: $('reset').textContent,
    w: $('w').value,
    h: $('h').value,
    unit: $('unit').textContent,
    note: $('socialNote').textContent,
    social: $('social').value,
    socialText: $('social').selectedOptions[0].textContent,
    pills: Array.from(document.querySelectorAll('#cropPills .pill, #bgPills .pill'))
      .filter((b) => !b.closest('[hidden]'))
      .map((b) => (b.classList.contains('on') ? '[' + b.textContent + ']' : b.textContent))
  };
});

const clickPill = (page, label) => page.evaluate((l) => {
  const b = Array.from(document.querySelectorAll('.pill')).find((x) => x.textContent === l && !x.closest('[hidden]'));
  b.click();
}, label);

module.exports = { h, solidPng, quadPng, quadPixel, QUAD, cropInfo, backgroundInfo, openEditor, ready, failed, look, clickPill };
