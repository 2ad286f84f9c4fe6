// Drop wheel: draws the segments the shell sends and reports the first painted frame.
// The shell owns hit testing, showing and hiding; this page only draws.
(function () {
  'use strict';

  var C = 160;
  var INNER = 62;
  var OUTER = 146;
  var LABEL_R = 104;
  var GAP = 2;
  // Labels are drawn at the style sheet's size when they fit their segment, else on two lines, else
  // smaller: never beyond the segment (a long label near the rim would be cut by the wheel's edge).
  var MIN_LABEL_SIZE = 7;
  var LABEL_PAD = 2;      // kept clear between a label's box and its segment's edges
  var LINE_HEIGHT = 1.2;  // of two lines, in font sizes
  var SVG_NS = 'http://www.w3.org/2000/svg';

  var api = window.__KOV__;
  var wheel = document.getElementById('wheel');
  var group = document.getElementById('segments');
  var captionText = document.getElementById('caption');
  var ringText = document.getElementById('ring');

  // Segment groups of the open wheel in slot order, with each slot's reason (or null).
  var segments = [];
  var reasons = [];
  var currentCaption = '';

  // Angle in radians, clockwise from 12 o'clock.
  function polar(r, a) {
    return { x: C + r * Math.sin(a), y: C - r * Math.cos(a) };
  }

  function pt(p) {
    return p.x + ' ' + p.y;
  }

  function segmentPath(i, n) {
    var w = 2 * Math.PI / n;
    var a0 = i * w - w / 2;
    var a1 = i * w + w / 2;
    // The gap is an arc length, so it is a larger angle at the inner edge.
    var go = GAP / OUTER;
    var gi = GAP / INNER;
    var p0 = polar(OUTER, a0 + go / 2);
    var p1 = polar(OUTER, a1 - go / 2);
    var p2 = polar(INNER, a1 - gi / 2);
    var p3 = polar(INNER, a0 + gi / 2);
    var large = w > Math.PI ? 1 : 0;
    return 'M ' + pt(p0) +
      ' A ' + OUTER + ' ' + OUTER + ' 0 ' + large + ' 1 ' + pt(p1) +
      ' L ' + pt(p2) +
      ' A ' + INNER + ' ' + INNER + ' 0 ' + large + ' 0 ' + pt(p3) +
      ' Z';
  }

  // One slot: a whole annulus, the inner disc left as a hole by the opposite winding.
  var FULL_RING = 'M 160 14 A 146 146 0 1 1 159.99 14 Z M 160 98 A 62 62 0 1 0 160.01 98 Z';

  function shorten(label) {
    if (Array.from(label).length <= 10) return label;
    return label.replace('Compress for Sharing', 'Share').replace('Remove Metadata', 'Clean');
  }

  // Does a box (left, top, right, bottom) lie inside slot i of n, LABEL_PAD clear of its edges?
  // The slot is convex but for its inner arc: every corner within the outer circle and on the slot's
  // side of both side edges, and the box's nearest point no nearer the centre than the inner arc.
  function boxFits(box, i, n) {
    var corners = [[box[0], box[1]], [box[2], box[1]], [box[0], box[3]], [box[2], box[3]]];
    var w = 2 * Math.PI / n;
    // Side edges run from the inner arc's ends (the wider angular gap) outwards: a point at least
    // that far into the slot by angle is inside.
    var a0 = i * w - w / 2 + GAP / INNER / 2;
    var a1 = i * w + w / 2 - GAP / INNER / 2;
    for (var k = 0; k < corners.length; k++) {
      var dx = corners[k][0] - C;
      var dy = corners[k][1] - C;
      if (Math.hypot(dx, dy) > OUTER - LABEL_PAD) return false;
      // Distances on the clockwise side of the first edge and the counter-clockwise side of the last.
      if (n > 1 && dx * Math.cos(a0) + dy * Math.sin(a0) < LABEL_PAD) return false;
      if (n > 1 && -(dx * Math.cos(a1) + dy * Math.sin(a1)) < LABEL_PAD) return false;
    }
    var nx = Math.min(Math.max(C, box[0]), box[2]);
    var ny = Math.min(Math.max(C, box[1]), box[3]);
    return Math.hypot(nx - C, ny - C) >= INNER + LABEL_PAD;
  }

  // The label's lines, as one text element centred on its point: one line, or two (the words split
  // where the lines come out most even), at a font size in pixels: the style sheet's (full) or smaller.
  function setLines(text, at, lines, size, full) {
    while (text.firstChild) text.removeChild(text.firstChild);
    text.style.fontSize = size === full ? '' : size + 'px';
    if (lines.length === 1) {
      text.textContent = lines[0];
      return;
    }
    lines.forEach(function (line, k) {
      var span = document.createElementNS(SVG_NS, 'tspan');
      span.setAttribute('x', String(at.x));
      span.setAttribute('y', String(at.y + (k - (lines.length - 1) / 2) * LINE_HEIGHT * size));
      span.textContent = line;
      text.appendChild(span);
    });
  }

  function twoLines(label) {
    var words = label.split(' ');
    if (words.length < 2) return null;
    var best = null;
    for (var k = 1; k < words.length; k++) {
      var split = [words.slice(0, k).join(' '), words.slice(k).join(' ')];
      var longest = Math.max(split[0].length, split[1].length);
      if (!best || longest < best.longest) best = { lines: split, longest: longest };
    }
    return best.lines;
  }

  // The largest form of the label that fits its slot: boxes are measured once at the style sheet's
  // size and scale with the font size (letter spacing is in em).
  function bestForm(text, at, label, i, n, full) {
    var layouts = [[label]];
    var split = twoLines(label);
    if (split) layouts.push(split);
    var measured = layouts.map(function (lines) {
      setLines(text, at, lines, full, full);
      var b = text.getBBox();
      return { lines: lines, box: [b.x - at.x, b.y - at.y, b.x + b.width - at.x, b.y + b.height - at.y] };
    });
    for (var size = full; size >= MIN_LABEL_SIZE; size -= 0.5) {
      for (var k = 0; k < measured.length; k++) {
        var m = measured[k];
        var f = size / full;
        if (boxFits([at.x + m.box[0] * f, at.y + m.box[1] * f, at.x + m.box[2] * f, at.y + m.box[3] * f], i, n)) {
          return { lines: m.lines, size: size };
        }
      }
    }
    return { lines: [label], size: MIN_LABEL_SIZE };
  }

  // The form each label took, by font size, slot count, slot and text. The wheel opens with the same
  // few labels again and again, and measuring one lays the page out anew on the way to the first frame.
  var forms = new Map();

  // The style sheet's label size in the wheel's units (the SVG's user units, which the segments and
  // label boxes are measured in too). Not the computed font size: WebKit gives that divided by the
  // page's zoom, which follows the desktop's text scale (half the size at Xft.dpi 192, double with
  // GDK_DPI_SCALE=0.5), while the text is drawn at the style sheet's size in user units at every zoom.
  function fullLabelSize(text) {
    return parseFloat(getComputedStyle(text).getPropertyValue('--label-size'));
  }

  function fitLabel(text, at, label, i, n) {
    var full = fullLabelSize(text);
    var key = [full, n, i, label].join('\n');
    var form = forms.get(key);
    if (!form) {
      form = bestForm(text, at, label, i, n, full);
      forms.set(key, form);
    }
    setLines(text, at, form.lines, form.size, full);
  }

  function render(payload) {
    var labels = (payload && payload.labels) || [];
    var given = (payload && payload.reasons) || [];
    var n = labels.length;
    while (group.firstChild) group.removeChild(group.firstChild);
    segments = [];
    reasons = [];
    for (var i = 0; i < n; i++) {
      var reason = given[i];
      var dimmed = typeof reason === 'string' && reason !== '';
      var g = document.createElementNS(SVG_NS, 'g');
      g.setAttribute('class', dimmed ? 'seg dimmed' : 'seg');
      if (dimmed) {
        var title = document.createElementNS(SVG_NS, 'title');
        title.textContent = reason;
        g.appendChild(title);
      }
      var path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', n === 1 ? FULL_RING : segmentPath(i, n));
      g.appendChild(path);
      var at = polar(LABEL_R, 2 * Math.PI * i / n);
      var text = document.createElementNS(SVG_NS, 'text');
      text.setAttribute('x', String(at.x));
      text.setAttribute('y', String(at.y));
      g.appendChild(text);
      group.appendChild(g);
      fitLabel(text, at, shorten(String(labels[i])), i, n);
      segments.push(g);
      reasons.push(dimmed ? reason : null);
    }
    currentCaption = payload && payload.caption != null ? String(payload.caption) : '';
    captionText.textContent = currentCaption;
    ringText.textContent = payload && payload.ring === 'actions' ? 'ACTIONS' : 'CONVERT';
  }

  function onOpen(payload) {
    render(payload);
    wheel.classList.remove('leaving');
    wheel.classList.add('shown');
    // Two frames: the second callback runs once the frame showing the new wheel is on screen.
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        api.core.invoke('wheel_painted');
      });
    });
  }

  function onHover(index) {
    for (var i = 0; i < segments.length; i++) {
      var g = segments[i];
      g.classList.toggle('hover', i === index && !g.classList.contains('dimmed'));
    }
    var reason = typeof index === 'number' ? reasons[index] : null;
    captionText.textContent = reason ? reason : currentCaption;
  }

  function onDropped(index) {
    var g = typeof index === 'number' ? segments[index] : null;
    if (g) g.classList.add('stamped');
  }

  function onHide() {
    wheel.classList.remove('shown');
    wheel.classList.add('leaving');
  }

  api.event.listen('wheel:open', function (e) { onOpen(e.payload); });
  api.event.listen('wheel:hover', function (e) { onHover(e.payload); });
  api.event.listen('wheel:dropped', function (e) { onDropped(e.payload); });
  api.event.listen('wheel:hide', function () { onHide(); });
})();
