// Injected at document start into every page: the page's only way to the native side.
// window.__KOV__.core.invoke(cmd, args, options) -> Promise of the answer (JSON value or ArrayBuffer);
//   rejects with the error text. args: an object (sent as JSON) or an ArrayBuffer / typed array
//   (sent raw, with options.headers).
// window.__KOV__.event.listen(name, handler) -> Promise of an unlisten function; handler({event, payload}).
// window.__KOV__.window.showAfter(promise): the next time the window is shown, it appears only once
//   the promise has settled (or a moment has passed), e.g. for what the page does on an event sent
//   just before the show.
// window.__KOV__.window.busyWith(promise): the page has work under way until the promise settles; a
//   window whose web process is renewed (to give its memory back) keeps it until then.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KOV__')) return;

  var listeners = new Map();  // event name -> Map(id -> handler)
  var nextId = 1;

  function invoke(cmd, args, options) {
    var headers = {};
    var given = options && options.headers;
    if (given) {
      if (typeof Headers !== 'undefined' && given instanceof Headers) {
        given.forEach(function (v, k) { headers[k.toLowerCase()] = v; });
      } else {
        Object.keys(given).forEach(function (k) { headers[k.toLowerCase()] = String(given[k]); });
      }
    }
    var body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers['content-type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    return fetch('app://localhost/__kov_ipc/' + encodeURIComponent(String(cmd)),
                 { method: 'POST', body: body, headers: headers })
      .catch(function (e) { throw String((e && e.message) || e); })
      .then(function (r) {
        if (!r.ok) return r.text().then(function (t) { throw t; });
        var type = r.headers.get('content-type') || '';
        return type.indexOf('application/json') === 0 ? r.json() : r.arrayBuffer();
      });
  }

  function listen(event, handler) {
    var name = String(event);
    var id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      var set = listeners.get(name);
      if (set) set.delete(id);
    });
  }

  function emit(event, payloadText) {
    var set = listeners.get(event);
    if (!set) return;
    var payload = JSON.parse(payloadText);
    Array.from(set.values()).forEach(function (handler) {
      try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  var holds = [];  // what the next show waits for

  function showAfter(promise) {
    holds.push(Promise.resolve(promise).then(function () {}, function () {}));
  }

  // For the native side, when the window is shown: what it waits for, once.
  function takeHolds() {
    var taken = holds;
    holds = [];
    return Promise.all(taken);
  }

  var busy = new Set();  // work the page has under way

  function busyWith(promise) {
    var settled = Promise.resolve(promise).then(function () {}, function () {});
    busy.add(settled);
    settled.then(function () { busy.delete(settled); });
  }

  // For the native side, before it ends the page's process: settles once no work is under way.
  async function idle() {
    while (busy.size) await Promise.all(Array.from(busy));
  }

  Object.defineProperty(window, '__KOV_EMIT__', { value: emit, enumerable: false });
  Object.defineProperty(window, '__KOV_IDLE__', { value: idle, enumerable: false });
  Object.defineProperty(window, '__KOV_TAKE_HOLDS__', { value: takeHolds, enumerable: false });
  Object.defineProperty(window, '__KOV__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
      window: Object.freeze({ showAfter: showAfter, busyWith: busyWith }),
    }),
    enumerable: false,
  });
})();
