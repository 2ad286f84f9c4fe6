// Progress toast: renders each ToastPayload and turns the two buttons into commands.
(function () {
  'use strict';

  var api = window.__KOV__;
  // last_output of the latest update; the folder button reveals it.
  var output = null;

  function el(id) {
    return document.getElementById(id);
  }

  function isText(v) {
    return typeof v === 'string' && v !== '';
  }

  function secondLine(s, message) {
    if (message) return s.error || s.note || '';
    if (s.error != null) return String(s.error);
    var count = s.completed + ' / ' + s.total;
    if (s.running) return count;
    var line = s.total > 1 ? count + ' xong' : 'Xong';
    if (isText(s.note)) line += ' · ' + s.note;
    return line;
  }

  function update(s) {
    var card = el('toast');
    var sub = el('sub');
    var message = s.total === 0 && !s.running;

    card.classList.add('shown');
    card.classList.toggle('error', isText(s.error));
    el('title').textContent = s.title == null ? '' : String(s.title);
    sub.classList.toggle('ok', !message && !s.running && !isText(s.error) && s.completed > 0);
    sub.textContent = secondLine(s, message);
    el('fill').parentNode.hidden = message;
    var pct = Math.round(Number(s.progress) * 100);
    el('fill').style.width = (isFinite(pct) ? pct : 0) + '%';

    output = s.last_output == null ? null : s.last_output;
    el('reveal').hidden = !!s.running || output === null;
    el('cancel').hidden = !s.running;
  }

  el('reveal').addEventListener('click', function () {
    if (output !== null) api.core.invoke('reveal', { path: output });
  });
  el('cancel').addEventListener('click', function () {
    api.core.invoke('cancel_jobs');
  });

  api.event.listen('toast:update', function (e) { update(e.payload); });
  api.event.listen('toast:hide', function () { el('toast').classList.remove('shown'); });
})();
