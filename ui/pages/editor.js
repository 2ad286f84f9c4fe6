// Image editor: crop mode and background composition. The page asks the shell what is
// being edited, lets the user choose, and hands back a crop rectangle or composed PNGs.
(function () {
  'use strict';

  function invoke(cmd, args, options) {
    return api.core.invoke(cmd, args, options);
  }

  function el(id) {
    return document.getElementById(id);
  }

  // ---- presets ----

  function ratio(label, a, b) {
    return { label: label, ratio: a / b };
  }

  var FREE = { label: 'Free', ratio: null };
  var AUTO = { label: 'Auto', ratio: null };

  var STANDARD = [
    FREE,
    ratio('1:1', 1, 1),
    ratio('4:5', 4, 5),
    ratio('16:9', 16, 9),
    ratio('9:16', 9, 16),
    ratio('4:3', 4, 3),
    ratio('3:4', 3, 4)
  ];

  var SOCIAL = [
    ratio('Instagram Post 1:1', 1, 1),
    ratio('Instagram Portrait 4:5', 4, 5),
    ratio('Story · Reels · TikTok 9:16', 9, 16),
    ratio('YouTube Thumbnail 16:9', 16, 9),
    ratio('Facebook Post 1.91:1', 191, 100),
    ratio('Facebook Cover', 820, 312),
    ratio('X Header 3:1', 3, 1),
    ratio('LinkedIn Banner 4:1', 4, 1),
    ratio('Zalo Cover', 1500, 1000),
    ratio('Shopee Product 1:1', 1, 1)
  ];

  var CANVAS = [
    AUTO,
    ratio('1:1', 1, 1),
    ratio('16:9', 16, 9),
    ratio('4:5', 4, 5),
    ratio('9:16', 9, 16)
  ];

  // Name, shape class and anchor on the box (fractions of its width and height).
  var HANDLES = [
    { name: 'tl', shape: 'corner', fx: 0, fy: 0 },
    { name: 't', shape: 'h', fx: 0.5, fy: 0 },
    { name: 'tr', shape: 'corner', fx: 1, fy: 0 },
    { name: 'r', shape: 'v', fx: 1, fy: 0.5 },
    { name: 'br', shape: 'corner', fx: 1, fy: 1 },
    { name: 'b', shape: 'h', fx: 0.5, fy: 1 },
    { name: 'bl', shape: 'corner', fx: 0, fy: 1 },
    { name: 'l', shape: 'v', fx: 0, fy: 0.5 }
  ];

  var MIN_SIDE = 8;

  // ---- background tables ----

  var BACKDROPS = [
    { silk: 0 }, { silk: 1 }, { silk: 2 },
    { mesh: 0 }, { mesh: 1 }, { mesh: 2 }, { mesh: 3 }, { mesh: 4 },
    { blurred: true }
  ];

  var GRADIENTS = [
    { gradient: [0xFF4F1F, 0xFFA826] },
    { gradient: [0xFF6A88, 0xFFD3A5] },
    { gradient: [0x7F7FD5, 0x91EAE4] },
    { gradient: [0xF8CDDA, 0x9D50BB] },
    { gradient: [0x43E97B, 0x38F9D7] },
    { gradient: [0x4FACFE, 0x00F2FE] },
    { gradient: [0xFDFCFB, 0xE2D1C3] },
    { gradient: [0x0F2027, 0x2C5364] }
  ];

  var SOLIDS = [
    { clear: true },
    { solid: 0xFFFFFF }, { solid: 0xF4EFE8 }, { solid: 0xF6C744 }, { solid: 0x8FD14F },
    { solid: 0x2F9E6A }, { solid: 0x3FC6C6 }, { solid: 0x3B5BDB }, { solid: 0x1F2A44 },
    { solid: 0x1C1814 }
  ];

  var MESH = [
    [0xFF7A3D, 0xFF4F1F, 0xFFA826, 0xFFD3A5, 0xFF6A88],
    [0xC9D6FF, 0x7F7FD5, 0x91EAE4, 0xF8CDDA, 0x86A8E7],
    [0xFDEBEB, 0xA8EDEA, 0xFED6E3, 0xFFF1EB, 0xACE0F9],
    [0x1B1036, 0x6A3093, 0xA044FF, 0x2C5364, 0xFF4F7B],
    [0xE8FFF3, 0x43E97B, 0x38F9D7, 0xF9F586, 0x4FACFE]
  ];

  // Blob centres as fractions of the area, y measured upwards.
  var MESH_CENTRES = [[0.1, 0.15], [0.9, 0.85], [0.85, 0.1], [0.15, 0.9]];

  var SILK = [
    { bottom: 0xD9DEE7, top: 0xEEF1F6, streak: 0xFFFFFF, opacity: 0.85 },
    { bottom: 0xF3DCCB, top: 0xFCEFE4, streak: 0xFFFFFF, opacity: 0.80 },
    { bottom: 0x151A24, top: 0x283041, streak: 0xFFFFFF, opacity: 0.22 }
  ];

  // Saving runs the composition in a worker of this same script, so the page's own thread stays free
  // for Escape, "Huỷ" and the next edit while a large picture is composed and encoded.
  if (typeof document === 'undefined') {
    serveCompositions();
    return;
  }

  // ---- page state ----

  var api = window.__KOV__;

  var info = null;
  var picture = null;
  var pictureBytes = null; // the first image's file, for the saving worker (background mode)
  var rect = null;
  var aspect = FREE;
  var style = null;
  var fillPicture = null;
  var fillBytes = null; // fillPicture's file, for the saving worker
  var busy = false;
  var mode = null; // 'crop' or 'background', from the current info
  var view = { scale: 1, width: 0, height: 0 };
  var drag = null;
  var blurCache = null;
  var handleEls = [];

  // Raised by every load and by cancel. Answers that arrive for an older value belong to
  // an edit the shell has already replaced, so they are dropped.
  var generation = 0;

  // The shell's number of the edit shown (from editor_info), named in every command about it, so a
  // command of an earlier edit never acts on a later one; and whether the page has ended it (cancel,
  // crop, or a save that now owns it). The shell keeps an edit the page left until the page ends it.
  var editId = null;
  var ended = true;

  // Saves, oldest first; one runs at a time, each in a worker of its own. A save goes on when the
  // next edit loads: its pictures are written and its toast shown. `saving` is the save of the edit
  // shown, which Escape and "Huỷ" stop.
  var saves = [];
  var saving = null;

  var stage = el('stage');
  var statusEl = el('status');
  var cropView = el('crop');
  var cropImage = el('cropImage');
  var shadePath = el('cropShade').firstElementChild;
  var box = el('box');
  var bgCanvas = el('bgCanvas');
  var applyBtn = el('apply');
  var wField = el('w');
  var hField = el('h');
  var social = el('social');

  // ---- loading ----

  function loadImage(bytes) {
    return new Promise(function (resolve, reject) {
      var url = URL.createObjectURL(new Blob([bytes]));
      var img = new Image();
      img.onload = function () { resolve(img); };
      img.onerror = function () { reject(new Error('Không đọc được ảnh')); };
      img.src = url;
    });
  }

  function showViews(cropShown, bgShown) {
    cropView.hidden = !cropShown;
    bgCanvas.hidden = !bgShown;
  }

  function fail(message) {
    statusEl.textContent = String(message);
    statusEl.classList.add('error');
    statusEl.hidden = false;
    showViews(false, false);
    applyBtn.disabled = true;
  }

  function applyLabel() {
    if (mode === 'crop') return 'Áp dụng';
    var n = info.names.length;
    return n > 1 ? 'Lưu ' + n + ' ảnh có nền' : 'Lưu ảnh có nền';
  }

  // The look of a page that has not yet heard what it edits: nothing of an earlier edit's mode.
  function opening() {
    el('title').textContent = '';
    el('name').textContent = '';
    el('cropControls').hidden = true;
    el('bgControls').hidden = true;
    applyBtn.textContent = 'Áp dụng';
    // Nothing of the earlier picture may show again, and its decoded pixels can go.
    cropImage.removeAttribute('src');
  }

  async function load() {
    // A reused window is shown right after "editor:load": it waits (a moment at most) until the page
    // shows the new edit, loaded or failed, instead of the previous one or the steps in between.
    var loaded;
    api.window.showAfter(new Promise(function (done) { loaded = done; }));
    try {
      await loadEdit();
    } finally {
      loaded();
    }
  }

  async function loadEdit() {
    var gen = ++generation;
    leaveEdit();
    busy = false;
    info = null;
    picture = null;
    pictureBytes = null;
    fillPicture = null;
    fillBytes = null;
    statusEl.textContent = 'Đang mở…';
    statusEl.classList.remove('error');
    statusEl.hidden = false;
    showViews(false, false);
    applyBtn.disabled = true;
    opening();

    var asked = invoke('editor_info');
    var got;
    try {
      got = await asked;
    } catch (e) {
      if (gen === generation) fail(e);
      return;
    }
    if (gen !== generation) return;

    info = got;
    editId = typeof info.edit === 'number' ? info.edit : null;
    ended = false;
    if (!Array.isArray(info.names)) info.names = [];
    mode = info.kind === 'crop' ? 'crop' : 'background';
    document.body.classList.toggle('background', mode === 'background');
    el('title').textContent = mode === 'crop' ? 'Crop' : 'Add Background';
    el('name').textContent = info.names.length > 1 ? info.names.length + ' ảnh' : (info.names[0] || '');
    el('cropControls').hidden = mode !== 'crop';
    el('bgControls').hidden = mode !== 'background';
    el('reset').textContent = 'Đặt lại';
    applyBtn.textContent = applyLabel();

    var img;
    try {
      var bytes = await invoke('editor_image', named({ index: 0, full: mode === 'background' }));
      if (gen !== generation) return;
      img = await loadImage(bytes);
      if (mode === 'background') pictureBytes = bytes;
    } catch (e) {
      if (gen === generation) fail(e);
      return;
    }
    if (gen !== generation) return;

    picture = img;
    statusEl.hidden = true;
    applyBtn.disabled = false;
    reset();
    // The crop view shows the picture through an element of its own, which decodes it again: the show
    // waits for that too, or its first frame would have the new title around an empty (or earlier) picture.
    if (mode === 'crop') await cropImage.decode().catch(function () {});
  }

  function reset() {
    if (!info || !picture) return;
    if (mode === 'crop') {
      aspect = FREE;
      rect = { x: 0, y: 0, w: info.width, h: info.height };
      showViews(true, false);
      layoutCrop();
    } else {
      var size = natural(picture);
      var side = Math.max(size.w, size.h);
      style = {
        fill: BACKDROPS[0],
        padding: Math.round(side * 0.08),
        corners: Math.round(side * 0.025),
        shadow: Math.round(side * 0.03),
        aspect: AUTO
      };
      showViews(false, true);
      setupSliders();
      drawSwatches();
      renderPreview();
    }
    drawPills();
  }

  // ---- crop geometry (source units of the first item) ----

  function clamp(r) {
    var W = info.width, H = info.height;
    var x = Math.min(Math.max(r.x, 0), W - 1);
    var y = Math.min(Math.max(r.y, 0), H - 1);
    return {
      x: x,
      y: y,
      w: Math.max(1, Math.min(r.w, W - x)),
      h: Math.max(1, Math.min(r.h, H - y))
    };
  }

  // Both edges are rounded, not the size, so a box never drifts by half a unit.
  function rounded(x0, y0, x1, y1) {
    var x = Math.round(x0), y = Math.round(y0);
    return clamp({ x: x, y: y, w: Math.round(x1) - x, h: Math.round(y1) - y });
  }

  function centred(w, h, cx, cy) {
    var W = info.width, H = info.height;
    var x = Math.min(Math.max(cx - w / 2, 0), W - w);
    var y = Math.min(Math.max(cy - h / 2, 0), H - h);
    return rounded(x, y, x + w, y + h);
  }

  function fitted(preset) {
    var W = info.width, H = info.height;
    if (!preset.ratio) return rounded(0, 0, W, H);
    var r = preset.ratio;
    var w, h;
    if (W / H > r) { w = H * r; h = H; } else { w = W; h = W / r; }
    return centred(w, h, W / 2, H / 2);
  }

  function dragged(handle, from, dx, dy) {
    var W = info.width, H = info.height;
    var x0 = from.x, y0 = from.y, x1 = from.x + from.w, y1 = from.y + from.h;
    var m = Math.min(MIN_SIDE, W, H);

    if (handle === 'body') {
      var bw = x1 - x0, bh = y1 - y0;
      var nx = Math.min(Math.max(x0 + dx, 0), W - bw);
      var ny = Math.min(Math.max(y0 + dy, 0), H - bh);
      return rounded(nx, ny, nx + bw, ny + bh);
    }

    var L = handle.indexOf('l') >= 0, R = handle.indexOf('r') >= 0;
    var T = handle.indexOf('t') >= 0, B = handle.indexOf('b') >= 0;
    var r = aspect.ratio;

    if (!r) {
      if (L) x0 = Math.min(Math.max(x0 + dx, 0), x1 - m);
      if (R) x1 = Math.max(Math.min(x1 + dx, W), x0 + m);
      if (T) y0 = Math.min(Math.max(y0 + dy, 0), y1 - m);
      if (B) y1 = Math.max(Math.min(y1 + dy, H), y0 + m);
      return rounded(x0, y0, x1, y1);
    }

    var cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, w = x1 - x0, h = y1 - y0;
    var horizontal = L || R, vertical = T || B;
    var nw;
    if (horizontal && vertical) {
      var pw = L ? w - dx : w + dx;
      var ph = T ? h - dy : h + dy;
      // The larger movement, measured in width, wins; a tie goes to the horizontal one.
      nw = Math.abs(pw - w) >= Math.abs(ph - h) * r ? pw : ph * r;
    } else if (horizontal) {
      nw = L ? w - dx : w + dx;
    } else {
      nw = (T ? h - dy : h + dy) * r;
    }
    var maxW = L ? x1 : R ? W - x0 : 2 * Math.min(cx, W - cx);
    var maxH = T ? y1 : B ? H - y0 : 2 * Math.min(cy, H - cy);
    nw = Math.min(Math.max(nw, Math.max(m, m * r)), maxW, maxH * r);
    var nh = nw / r;
    var left = L ? x1 - nw : R ? x0 : cx - nw / 2;
    var top = T ? y1 - nh : B ? y0 : cy - nh / 2;
    return rounded(left, top, left + nw, top + nh);
  }

  function resized(which, value) {
    var W = info.width, H = info.height;
    var r = aspect.ratio;
    var w, h;
    if (which === 'w') {
      w = value;
      h = r ? w / r : rect.h;
    } else {
      h = value;
      w = r ? h * r : rect.w;
    }
    if (r) {
      var k = Math.min(1, W / w, H / h);
      w *= k;
      h *= k;
    }
    w = Math.min(Math.max(w, 1), W);
    h = Math.min(Math.max(h, 1), H);
    return centred(w, h, rect.x + rect.w / 2, rect.y + rect.h / 2);
  }

  // ---- crop view ----

  function layoutCrop() {
    var W = info.width, H = info.height;
    var sw = stage.clientWidth, sh = stage.clientHeight;
    var scale = Math.min(sw / W, sh / H);
    view.scale = scale;
    view.width = W * scale;
    view.height = H * scale;
    cropView.style.left = (sw - view.width) / 2 + 'px';
    cropView.style.top = (sh - view.height) / 2 + 'px';
    cropView.style.width = view.width + 'px';
    cropView.style.height = view.height + 'px';
    cropImage.src = picture.src;
    if (!handleEls.length) {
      HANDLES.forEach(function (hd) {
        var h = document.createElement('div');
        h.className = 'handle ' + hd.shape + ' ' + hd.name;
        h.dataset.name = hd.name;
        cropView.appendChild(h);
        handleEls.push(h);
      });
    }
    drawCrop();
  }

  function drawCrop() {
    if (!rect) return;
    var s = view.scale;
    var bx = rect.x * s, by = rect.y * s, bw = rect.w * s, bh = rect.h * s;
    box.style.left = bx + 'px';
    box.style.top = by + 'px';
    box.style.width = bw + 'px';
    box.style.height = bh + 'px';
    shadePath.setAttribute('d',
      'M0 0H' + view.width + 'V' + view.height + 'H0Z' +
      'M' + bx + ' ' + by + 'H' + (bx + bw) + 'V' + (by + bh) + 'H' + bx + 'Z');
    HANDLES.forEach(function (hd, i) {
      if (!handleEls[i]) return;
      handleEls[i].style.left = bx + hd.fx * bw + 'px';
      handleEls[i].style.top = by + hd.fy * bh + 'px';
    });
    if (document.activeElement !== wField) wField.value = String(rect.w);
    if (document.activeElement !== hField) hField.value = String(rect.h);
    el('unit').textContent = info ? info.unit : '';
    el('socialNote').textContent = SOCIAL.indexOf(aspect) >= 0 ? aspect.label : '';
  }

  cropView.addEventListener('pointerdown', function (e) {
    var target = e.target instanceof Element ? e.target.closest('.handle, .box') : null;
    if (!target || !rect || !info) return;
    drag = {
      handle: target.classList.contains('handle') ? target.dataset.name : 'body',
      startX: e.clientX,
      startY: e.clientY,
      from: { x: rect.x, y: rect.y, w: rect.w, h: rect.h },
      moved: false,
      target: target
    };
    try { target.setPointerCapture(e.pointerId); } catch (err) { /* capture is a convenience */ }
    e.preventDefault();
  });

  window.addEventListener('pointermove', function (e) {
    if (!drag || !info) return;
    var px = e.clientX - drag.startX, py = e.clientY - drag.startY;
    // A plain click must never move the box.
    if (!drag.moved && Math.hypot(px, py) < 1) return;
    drag.moved = true;
    box.classList.add('dragging');
    rect = dragged(drag.handle, drag.from, px / view.scale, py / view.scale);
    drawCrop();
  });

  function endDrag() {
    if (!drag) return;
    drag = null;
    box.classList.remove('dragging');
  }

  window.addEventListener('pointerup', endDrag);
  window.addEventListener('pointercancel', endDrag);
  window.addEventListener('lostpointercapture', endDrag, true);

  function numberField(input, which) {
    function commit() {
      var digits = input.value.replace(/[^0-9]/g, '');
      var n = digits === '' ? 0 : Number(digits);
      if (n > 0 && rect && info) {
        rect = resized(which, n);
        drawCrop();
      }
      if (rect) input.value = String(which === 'w' ? rect.w : rect.h);
    }
    input.addEventListener('change', commit);
    input.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      commit();
      input.blur();
    });
  }

  numberField(wField, 'w');
  numberField(hField, 'h');

  SOCIAL.forEach(function (p, i) {
    var opt = document.createElement('option');
    opt.value = String(i);
    opt.textContent = p.label;
    social.appendChild(opt);
  });

  social.addEventListener('change', function () {
    if (social.value === '') return;
    var preset = SOCIAL[Number(social.value)];
    // The list always reads as its prompt; the choice shows in the note instead.
    social.selectedIndex = 0;
    if (preset) choose(preset);
  });

  function choose(preset) {
    if (!info) return;
    if (mode === 'crop' ? preset === aspect : (!style || preset === style.aspect)) return;
    if (mode === 'crop') {
      if (!rect) return;
      aspect = preset;
      if (preset.ratio) rect = fitted(preset);
      drawCrop();
    } else {
      style.aspect = preset;
      renderPreview();
    }
    drawPills();
  }

  function drawPills() {
    var crop = mode === 'crop';
    var bar = el(crop ? 'cropPills' : 'bgPills');
    var list = crop ? STANDARD : CANVAS;
    var chosen = crop ? aspect : (style ? style.aspect : AUTO);
    bar.textContent = '';
    list.forEach(function (p) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = p.label === chosen.label ? 'pill on' : 'pill';
      b.textContent = p.label;
      b.addEventListener('click', function () { choose(p); });
      bar.appendChild(b);
    });
  }

  // ---- background composition ----

  function rgba(c, a) {
    return 'rgba(' + ((c >> 16) & 255) + ', ' + ((c >> 8) & 255) + ', ' + (c & 255) + ', ' +
      (a === undefined ? 1 : a) + ')';
  }

  function sameFill(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }

  function palette(list, n) {
    var k = list.length;
    return list[((Math.trunc(n) % k) + k) % k];
  }

  // An image element's own size; a canvas's or a decoded bitmap's pixels.
  function natural(img) {
    if (img.naturalWidth !== undefined) return { w: img.naturalWidth, h: img.naturalHeight };
    return { w: img.width, h: img.height };
  }

  // A canvas of the page, or of the worker (which has no document).
  function newCanvas(w, h) {
    if (typeof document === 'undefined') return new OffscreenCanvas(w, h);
    var c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }

  function layout(iw, ih, st) {
    var p = Math.max(st.padding, 0);
    var w = iw + 2 * p, h = ih + 2 * p;
    var r = st.aspect && st.aspect.ratio;
    // Only the short side grows, so the margin stays a minimum.
    if (r) {
      if (w / h > r) h = w / r; else w = h * r;
    }
    var cw = Math.round(w), ch = Math.round(h);
    return { cw: cw, ch: ch, x: Math.floor((cw - iw) / 2), y: Math.floor((ch - ih) / 2) };
  }

  function smooth(ctx) {
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
  }

  function cover(ctx, img, w, h) {
    var size = natural(img);
    var s = Math.max(w / size.w, h / size.h);
    ctx.drawImage(img, (w - size.w * s) / 2, (h - size.h * s) / 2, size.w * s, size.h * s);
  }

  // A tiny colour-boosted thumbnail; stretching it with smoothing gives the blur.
  function blurredBackdrop(src) {
    if (blurCache && blurCache.src === src) return blurCache.canvas;
    var size = natural(src);
    var c = newCanvas(24, Math.max(1, Math.round(24 * size.h / size.w)));
    var ctx = c.getContext('2d');
    ctx.filter = 'saturate(1.35) brightness(1.04)';
    smooth(ctx);
    ctx.drawImage(src, 0, 0, c.width, c.height);
    blurCache = { src: src, canvas: c };
    return c;
  }

  function drawStreaks(ctx, W, H, colour, opacity) {
    // 64-bit LCG in BigInt: the product overflows 2^53, so plain numbers would lose bits
    // and the streaks would differ from one drawing to the next size.
    var LCG_MUL = 6364136223846793005n;
    var LCG_INC = 1442695040888963407n;
    var MASK64 = (1n << 64n) - 1n;
    var unit = Math.max(W, H);
    var state = 0x9E3779B97F4A7C15n;
    function rand() {
      state = (state * LCG_MUL + LCG_INC) & MASK64;
      return Number(state >> 33n) / 2147483647;
    }
    ctx.lineCap = 'round';
    for (var i = 0; i < 34; i++) {
      var t = i / 33;
      var x = -0.4 * W + t * 1.5 * W;
      var ex = x + (0.35 + 0.3 * rand()) * W;
      var c1x = x + (0.45 + 0.25 * rand()) * W;
      var c1y = (0.25 + 0.2 * rand()) * H;
      var c2x = x - (0.05 + 0.25 * rand()) * W;
      var c2y = (0.65 + 0.2 * rand()) * H;
      var alpha = opacity * (0.35 + 0.65 * rand());
      var width = unit * (0.0015 + 0.006 * rand() * rand());
      ctx.shadowBlur = unit * 0.006;
      ctx.shadowColor = rgba(colour, alpha * 0.8);
      ctx.strokeStyle = rgba(colour, alpha);
      ctx.lineWidth = width;
      ctx.beginPath();
      ctx.moveTo(x, -0.1 * H);
      ctx.bezierCurveTo(c1x, c1y, c2x, c2y, ex, 1.1 * H);
      ctx.stroke();
    }
  }

  function drawBackground(ctx, fill, w, h, src) {
    if (fill.clear) return;
    ctx.save();
    // y-up: origin at the bottom-left corner.
    ctx.translate(0, h);
    ctx.scale(1, -1);
    if (fill.solid !== undefined) {
      ctx.fillStyle = rgba(fill.solid);
      ctx.fillRect(0, 0, w, h);
    } else if (fill.gradient) {
      var g = ctx.createLinearGradient(0, 0, w, h);
      g.addColorStop(0, rgba(fill.gradient[0]));
      g.addColorStop(1, rgba(fill.gradient[1]));
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, w, h);
    } else if (fill.mesh !== undefined) {
      var pal = palette(MESH, fill.mesh);
      ctx.fillStyle = rgba(pal[0]);
      ctx.fillRect(0, 0, w, h);
      for (var k = 0; k < 4; k++) {
        var cx = MESH_CENTRES[k][0] * w, cy = MESH_CENTRES[k][1] * h;
        var rg = ctx.createRadialGradient(cx, cy, 0, cx, cy, 0.75 * Math.max(w, h));
        rg.addColorStop(0, rgba(pal[k + 1], 1));
        rg.addColorStop(1, rgba(pal[k + 1], 0));
        ctx.fillStyle = rg;
        ctx.fillRect(0, 0, w, h);
      }
    } else if (fill.silk !== undefined) {
      var silk = palette(SILK, fill.silk);
      var sg = ctx.createLinearGradient(0, 0, 0, h);
      sg.addColorStop(0, rgba(silk.bottom));
      sg.addColorStop(1, rgba(silk.top));
      ctx.fillStyle = sg;
      ctx.fillRect(0, 0, w, h);
      drawStreaks(ctx, w, h, silk.streak, silk.opacity);
    } else if (fill.blurred || fill.picture) {
      var img = fill.blurred ? blurredBackdrop(src) : fillPicture;
      if (!img) {
        ctx.fillStyle = rgba(0xF4EFE8);
        ctx.fillRect(0, 0, w, h);
      } else {
        // Undo the flip so the picture stands upright.
        ctx.scale(1, -1);
        ctx.translate(0, -h);
        smooth(ctx);
        cover(ctx, img, w, h);
      }
    }
    ctx.restore();
  }

  function roundRect(ctx, x, y, w, h, r) {
    r = Math.min(Math.max(r, 0), Math.min(w / 2, h / 2));
    ctx.beginPath();
    ctx.moveTo(x + r, y);
    ctx.arc(x + w - r, y + r, r, -Math.PI / 2, 0);
    ctx.arc(x + w - r, y + h - r, r, 0, Math.PI / 2);
    ctx.arc(x + r, y + h - r, r, Math.PI / 2, Math.PI);
    ctx.arc(x + r, y + r, r, Math.PI, Math.PI * 1.5);
    ctx.closePath();
  }

  // Whether every pixel of the canvas is opaque; read in bands, so a large picture needs no second
  // full copy, and stopped at the first see-through pixel.
  function opaque(ctx, w, h) {
    var band = Math.max(1, Math.floor(4194304 / w));
    for (var y = 0; y < h; y += band) {
      var d = ctx.getImageData(0, y, w, Math.min(band, h - y)).data;
      for (var i = 3; i < d.length; i += 4) if (d[i] !== 255) return false;
    }
    return true;
  }

  // The picture at the drawing's scale, cut to its rounded corners, and whether it was opaque before
  // the cut.
  function cutOut(img, iw, ih, corners, scale) {
    var w = Math.max(1, Math.round(iw * scale)), h = Math.max(1, Math.round(ih * scale));
    var c = newCanvas(w, h);
    var ctx = c.getContext('2d', { willReadFrequently: true });
    smooth(ctx);
    ctx.drawImage(img, 0, 0, w, h);
    var solid = opaque(ctx, w, h);
    ctx.globalCompositeOperation = 'destination-in';
    ctx.scale(w / iw, h / ih);
    roundRect(ctx, 0, 0, iw, ih, corners);
    ctx.fill();
    return { canvas: c, opaque: solid };
  }

  // Whether a file is a JPEG, which has no transparency to look for.
  function isJpeg(bytes) {
    var head = bytes ? new Uint8Array(bytes, 0, Math.min(3, bytes.byteLength)) : [];
    return head.length === 3 && head[0] === 0xFF && head[1] === 0xD8 && head[2] === 0xFF;
  }

  // `preview`: the page's own preview, which shows a clear fill as a checkerboard. `solid`: the
  // picture is known to be opaque, so it needs no look at its pixels.
  function compose(canvas, img, st, scale, preview, solid) {
    var size = natural(img);
    var iw = size.w, ih = size.h;
    var L = layout(iw, ih, st);
    canvas.width = Math.max(1, Math.round(L.cw * scale));
    canvas.height = Math.max(1, Math.round(L.ch * scale));
    var ctx = canvas.getContext('2d');
    smooth(ctx);
    ctx.setTransform(scale, 0, 0, scale, 0, 0);

    if (st.fill.clear && preview) {
      var cell = 6 / scale;
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, L.cw, L.ch);
      ctx.fillStyle = rgba(0xDBDBDB);
      for (var row = 0; row * cell < L.ch; row++) {
        for (var col = 0; col * cell < L.cw; col++) {
          if ((row + col) % 2 === 0) ctx.fillRect(col * cell, row * cell, cell, cell);
        }
      }
    }

    drawBackground(ctx, st.fill, L.cw, L.ch, img);

    var cut = solid ? null : cutOut(img, iw, ih, st.corners, scale);
    if (st.shadow > 0) {
      // The shape sits far off to the left; only its shadow lands behind the image.
      // Shadow measures ignore the transform, hence the scale.
      var far = 4 * L.cw;
      ctx.save();
      ctx.shadowColor = 'rgba(0, 0, 0, .35)';
      ctx.shadowBlur = st.shadow * scale;
      ctx.shadowOffsetX = far * scale;
      ctx.shadowOffsetY = st.shadow * 0.4 * scale;
      if (!cut || cut.opaque) {
        ctx.fillStyle = '#000';
        roundRect(ctx, L.x - far, L.y, iw, ih, st.corners);
        ctx.fill();
      } else {
        // A see-through picture (a cut-out, a logo) casts the shadow of its own shape: the
        // background shows through where the picture is clear, not a grey box.
        ctx.drawImage(cut.canvas, L.x - far, L.y, iw, ih);
      }
      ctx.restore();
    }
    if (cut) {
      ctx.drawImage(cut.canvas, L.x, L.y, iw, ih);
      cut.canvas.width = 0; // gives its pixels back now, not whenever the collector runs
      return;
    }
    ctx.save();
    roundRect(ctx, L.x, L.y, iw, ih, st.corners);
    ctx.clip();
    ctx.drawImage(img, L.x, L.y, iw, ih);
    ctx.restore();
  }

  var sliders = ['padding', 'corners', 'shadow'];

  function renderPreview() {
    if (!picture || !style || mode !== 'background') return;
    var size = natural(picture);
    var L = layout(size.w, size.h, style);
    var dpr = window.devicePixelRatio || 1;
    var scale = Math.min(stage.clientWidth / L.cw, stage.clientHeight / L.ch) * dpr;
    compose(bgCanvas, picture, style, scale, true, isJpeg(pictureBytes));
    bgCanvas.style.width = bgCanvas.width / dpr + 'px';
    bgCanvas.style.height = bgCanvas.height / dpr + 'px';
    sliders.forEach(function (key) {
      el(key + 'Value').textContent = style[key] + ' px';
    });
    var generated = document.querySelectorAll('#bgControls .swatch[data-fill]');
    var current = JSON.stringify(style.fill);
    for (var i = 0; i < generated.length; i++) {
      generated[i].classList.toggle('on', generated[i].dataset.fill === current);
    }
    var customSolid = style.fill.solid !== undefined &&
      !SOLIDS.some(function (f) { return sameFill(f, style.fill); });
    el('color').parentNode.classList.toggle('on', customSolid);
    el('photo').parentNode.classList.toggle('on', !!style.fill.picture);
  }

  function setupSliders() {
    var size = natural(picture);
    var W = size.w, H = size.h;
    var max = {
      padding: Math.max(16, Math.floor(Math.max(W, H) / 3)),
      corners: Math.max(4, Math.floor(Math.min(W, H) / 2)),
      shadow: Math.max(4, Math.floor(Math.max(W, H) / 10))
    };
    sliders.forEach(function (key) {
      var input = el(key);
      input.max = String(max[key]);
      input.value = String(style[key]);
    });
  }

  sliders.forEach(function (key) {
    el(key).addEventListener('input', function () {
      if (!style) return;
      style[key] = Number(el(key).value);
      renderPreview();
    });
  });

  function checkerboard(ctx, size, cell) {
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, size, size);
    ctx.fillStyle = rgba(0xDBDBDB);
    for (var row = 0; row * cell < size; row++) {
      for (var col = 0; col * cell < size; col++) {
        if ((row + col) % 2 === 0) ctx.fillRect(col * cell, row * cell, cell, cell);
      }
    }
  }

  function drawSwatches() {
    [['backdrops', BACKDROPS], ['gradients', GRADIENTS], ['solids', SOLIDS]].forEach(function (entry) {
      var row = el(entry[0]);
      var old = row.querySelectorAll('.swatch[data-fill]');
      for (var i = 0; i < old.length; i++) row.removeChild(old[i]);
      var before = row.querySelector('.picker');
      entry[1].forEach(function (fill) {
        var sw = document.createElement('div');
        sw.className = 'swatch';
        sw.dataset.fill = JSON.stringify(fill);
        var c = document.createElement('canvas');
        c.width = 36;
        c.height = 36;
        var ctx = c.getContext('2d');
        if (fill.clear) checkerboard(ctx, 36, 6);
        else drawBackground(ctx, fill, 36, 36, picture);
        sw.appendChild(c);
        sw.addEventListener('click', function () {
          if (!style) return;
          style.fill = fill;
          renderPreview();
        });
        row.insertBefore(sw, before);
      });
    });
  }

  el('color').addEventListener('input', function () {
    if (!style) return;
    style.fill = { solid: parseInt(el('color').value.slice(1), 16) };
    renderPreview();
  });

  el('photo').addEventListener('change', function () {
    var input = el('photo');
    var file = input.files && input.files[0];
    if (!file) return;
    var gen = generation;
    input.value = '';
    file.arrayBuffer().then(function (bytes) {
      return loadImage(bytes).then(function (img) {
        if (gen !== generation || !style) return;
        fillPicture = img;
        fillBytes = bytes;
        if (saving) saving.photo = bytes;
        style.fill = { picture: true };
        renderPreview();
      });
    }).catch(function () { /* an undecodable photo leaves the fill as it was */ });
  });

  // ---- saving ----

  // The arguments of a command about the edit shown, with its number when the shell gave one.
  function named(args, edit) {
    var id = edit === undefined ? editId : edit;
    if (id !== null) args.edit = id;
    return args;
  }

  // A new load leaves the edit shown: the shell keeps it until the page ends it, so one that was
  // neither saved, cropped nor cancelled is cancelled now; a save under way goes on for its own edit.
  function leaveEdit() {
    saving = null;
    if (editId !== null && !ended) invoke('editor_cancel', named({}));
    // Until the shell names the next edit, a command acts on whichever edit is current.
    editId = null;
    ended = true;
  }

  function pngBytes(canvas) {
    return new Promise(function (resolve, reject) {
      canvas.toBlob(function (blob) {
        if (!blob) {
          reject(new Error('Không tạo được ảnh PNG'));
          return;
        }
        blob.arrayBuffer().then(function (buf) { resolve(new Uint8Array(buf)); }, reject);
      }, 'image/png');
    });
  }

  var workers = typeof Worker !== 'undefined' && typeof OffscreenCanvas !== 'undefined' &&
    typeof OffscreenCanvas.prototype.convertToBlob === 'function';

  // The PNG bytes of one image composed at full size: in the save's worker, or here where the web
  // view has no canvas for workers. A stopped save rejects at once.
  function composed(job, bytes, img) {
    if (!workers) {
      var canvas = document.createElement('canvas');
      compose(canvas, img, job.style, 1, false, isJpeg(bytes));
      return pngBytes(canvas);
    }
    return new Promise(function (resolve, reject) {
      if (!job.worker) job.worker = new Worker('editor.js');
      job.stop = reject;
      job.worker.onmessage = function (e) {
        job.stop = null;
        if (e.data.png) resolve(new Uint8Array(e.data.png));
        else reject(new Error(e.data.error));
      };
      job.worker.onerror = function (e) {
        job.stop = null;
        e.preventDefault();
        reject(new Error(e.message || 'Không tạo được ảnh PNG'));
      };
      job.worker.postMessage({ image: bytes.slice(0), style: job.style, photo: job.style.fill.picture ? job.photo : null });
    });
  }

  function stopSave(job) {
    job.cancelled = true;
    if (job.worker) job.worker.terminate();
    job.worker = null;
    if (job.stop) job.stop(new Error('cancelled'));
  }

  function showProgress(job, i) {
    if (job !== saving) return;
    applyBtn.textContent = job.n > 1 ? 'Đang lưu ' + (i + 1) + '/' + job.n + '…' : 'Đang lưu…';
  }

  async function runSave(job) {
    try {
      for (var i = 0; i < job.n; i++) {
        showProgress(job, i);
        var bytes = job.first, img = job.picture;
        if (i > 0) {
          bytes = await invoke('editor_image', named({ index: i, full: true }, job.edit));
          if (job.cancelled) return;
          img = workers ? null : await loadImage(bytes);
        }
        if (job.cancelled) return;
        var png = await composed(job, bytes, img);
        if (job.cancelled) return;
        var headers = { 'x-index': String(i) };
        if (job.edit !== null) headers['x-edit'] = String(job.edit);
        await invoke('editor_save_background', png, { headers: headers });
        if (job.cancelled) return;
      }
      await invoke('editor_done', named({}, job.edit));
    } catch (e) {
      if (job.cancelled) return;
      if (job === saving) {
        saving = null;
        busy = false;
        applyBtn.disabled = false;
        ended = false; // a failed save leaves the edit open: Enter saves it again
        fail(e);
        invoke('editor_saving', named({ running: false }, job.edit)).catch(function () {});
      } else {
        // Nobody sees this edit any more: the shell forgets it (what was saved stays saved) and tells
        // the user in the toast why the rest was not. Part of the save's work: a closed window waits for it.
        await invoke('editor_cancel', named({ error: e instanceof Error ? e.message : String(e) }, job.edit))
          .catch(function () {});
      }
    } finally {
      if (job.worker) job.worker.terminate();
      job.worker = null;
    }
  }

  // The saves still to run, one at a time; settles once none is left. Saves started while it runs join it.
  var savesRunning = null;

  // While saves run, the page asks for every animation frame. WebKit times all pages' frames by one
  // display clock in the program's process, which sleeps while no page asks: a wheel opened during a
  // save would wait for it to wake, up to a frame longer. A save is seconds of full load anyway.
  function keepFrames() {
    if (savesRunning) requestAnimationFrame(keepFrames);
  }

  function runSaves() {
    if (!savesRunning) {
      savesRunning = (async function () {
        while (saves.length) {
          var job = saves[0];
          if (!job.cancelled) await runSave(job);
          saves.shift();
        }
      })().finally(function () { savesRunning = null; });
      requestAnimationFrame(keepFrames);
    }
    return savesRunning;
  }

  function saveAll() {
    busy = true;
    applyBtn.disabled = true;
    ended = true; // the save owns the edit now, also once the next edit loads
    saving = {
      edit: editId,
      n: info.names.length,
      first: pictureBytes,
      picture: picture,
      style: style, // the live style: a change made while saving applies to the images after it
      photo: fillBytes,
      cancelled: false,
      worker: null,
      stop: null
    };
    saves.push(saving);
    showProgress(saving, 0);
    // The shell counts the saves under way: a quit waits for them, and one out of sight is in the toast.
    invoke('editor_saving', named({ running: true }, saving.edit)).catch(function () {});
    return runSaves();
  }

  async function apply() {
    if (busy || !info || !picture) return;
    if (mode !== 'crop') {
      // When the edit ends, the window's process is renewed for its memory: not before a save has ended.
      api.window.busyWith(saveAll());
      return;
    }
    var gen = generation;
    busy = true;
    ended = true;
    try {
      await invoke('editor_crop', named({ x: rect.x, y: rect.y, width: rect.w, height: rect.h }));
    } catch (e) {
      // Show the refusal like any other command error instead of leaving the page stuck.
      if (gen !== generation) return;
      busy = false;
      ended = false;
      fail(e);
    }
  }

  function cancel() {
    // The edit is gone once the shell hears this: stop whatever is still running for it.
    generation++;
    if (saving) stopSave(saving);
    saving = null;
    ended = true;
    invoke('editor_cancel', named({}));
  }

  // ---- the saving worker ----

  function decoded(bytes) {
    var blob = new Blob([bytes]);
    // Turned upright by the file's orientation, as the page's image elements are.
    return createImageBitmap(blob, { imageOrientation: 'from-image' })
      .catch(function (e) {
        if (e instanceof TypeError) return createImageBitmap(blob);
        throw e;
      })
      .catch(function () { throw new Error('Không đọc được ảnh'); });
  }

  // Each message: an image file, the style and the photo of a photo fill; the answer: the composed
  // picture as PNG bytes, or the error's text.
  function serveCompositions() {
    self.onmessage = async function (e) {
      var img = null;
      var canvas = null;
      try {
        img = await decoded(e.data.image);
        fillPicture = e.data.photo ? await decoded(e.data.photo) : null;
        canvas = new OffscreenCanvas(1, 1);
        compose(canvas, img, e.data.style, 1, false, isJpeg(e.data.image));
        img.close();
        img = null;
        var blob = await canvas.convertToBlob({ type: 'image/png' }).catch(function () {
          throw new Error('Không tạo được ảnh PNG');
        });
        canvas.width = 0;
        var png = await blob.arrayBuffer();
        self.postMessage({ png: png }, [png]);
      } catch (err) {
        self.postMessage({ error: err && err.message ? err.message : String(err) });
      } finally {
        if (img) img.close();
        if (fillPicture) fillPicture.close();
        fillPicture = null;
        if (canvas) canvas.width = 0;
      }
    };
  }

  el('reset').addEventListener('click', reset);
  el('cancel').addEventListener('click', cancel);
  applyBtn.addEventListener('click', apply);

  window.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') {
      // Taken, not passed on: WebKit hands a key the page leaves unused back to the window once the
      // page is done with it, and by then this window is hidden; that lost hand-back cost the reused
      // editor the next key pressed in it (its first Escape did nothing).
      e.preventDefault();
      cancel();
      return;
    }
    if (e.key === 'Enter') {
      var a = document.activeElement;
      if (a && a.tagName === 'INPUT') return;
      // Keep a focused button from also acting on the same key.
      e.preventDefault();
      apply();
    }
  });

  api.event.listen('editor:load', function () { load(); });
  // The user closed the window: the edit shown ends, but a save already under way goes on out of sight
  // (the window goes once it has ended).
  api.event.listen('editor:closed', function () {
    generation++;
    if (saving) {
      saving = null;
      return;
    }
    if (editId !== null && !ended) {
      ended = true;
      api.window.busyWith(invoke('editor_cancel', named({})).catch(function () {}));
    }
  });
  // The toast's cancel: the saves of these edits stop; what they wrote stays.
  api.event.listen('editor:stop', function (e) {
    var edits = Array.isArray(e.payload) ? e.payload : [];
    saves.forEach(function (job) {
      if (job.cancelled || edits.indexOf(job.edit) < 0) return;
      stopSave(job);
      if (job === saving) saving = null;
      invoke('editor_cancel', named({}, job.edit)).catch(function () {});
    });
  });
  load();
})();
