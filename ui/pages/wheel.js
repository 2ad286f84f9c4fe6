// Drop wheel: draws the segments the shell sends and reports the first painted frame.
// The shell owns hit testing, showing and hiding; this page only draws.
(function () {
  'use strict';

  var C = 160;
  var INNER = 62;
  var OUTER = 146;
  var LABEL_R = 104;
  var GAP = 2;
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
      text.textContent = shorten(String(labels[i]));
      g.appendChild(text);
      group.appendChild(g);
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
