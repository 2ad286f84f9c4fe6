// Shared fixture for the page tests: a loopback server for ui/pages/ that sends the pages' real
// content security policy, Debian's Chromium driven by playwright-core, and a fake of the
// native bridge injected before any page script runs.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { chromium } = require('playwright-core');

const UI = path.resolve(__dirname, '..', '..', 'ui');
const PAGES_DIR = path.join(UI, 'pages');
const PAGES = ['index.html', 'wheel.css', 'wheel.js', 'toast.html', 'toast.css', 'toast.js',
  'editor.html', 'editor.css', 'editor.js'];

// The one source of the policy is the application configuration's header; the pages are
// served here with exactly the text the program sends.
const CONFIG_HEADER = path.join(UI, 'include', 'kov', 'ui', 'app_config.hpp');

function contentSecurityPolicy() {
  const text = fs.readFileSync(CONFIG_HEADER, 'utf8');
  const m = text.match(/kContentSecurityPolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/);
  if (!m) throw new Error(`no kContentSecurityPolicy in ${CONFIG_HEADER}`);
  // Adjacent C++ string literals join into one.
  return Array.from(m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g), (x) => x[1]).join('');
}

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8'
};

// Serves the nine pages only. `?inline=1` on a page adds an inline script before its
// own script, to show that the policy refuses it.
function startServer() {
  const csp = contentSecurityPolicy();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = url.pathname.replace(/^\//, '');
    if (!PAGES.includes(name)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    let body = fs.readFileSync(path.join(PAGES_DIR, name));
    const headers = { 'Content-Type': MIME[path.extname(name)], 'Cache-Control': 'no-store' };
    if (name.endsWith('.html')) {
      headers['Content-Security-Policy'] = csp;
      if (url.searchParams.get('inline') === '1') {
        body = Buffer.from(body.toString('utf8').replace('<script src=',
          '<script>window.__inlineRan = true;</script>\n<script src='));
      }
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, base: `http://127.0.0.1:${server.address().port}/`, csp });
    });
  });
}

const CHROMIUM = process.env.KOV_CHROMIUM || '/usr/bin/chromium';

async function startBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kov-pages-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 500, height: 640 },
    deviceScaleFactor: 1
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    }
  };
}

// The server and browser of one test file: registers hooks that start them before the file's
// tests and close them after. `server` and `browser` are set once the tests run.
function pageSession() {
  const { before, after } = require('node:test');
  const session = { server: null, browser: null };
  before(async () => {
    session.server = await startServer();
    session.browser = await startBrowser();
  });
  after(async () => {
    if (session.browser) await session.browser.close();
    if (session.server) session.server.server.close();
  });
  return session;
}

// Runs in the page before its scripts. Records every command and answers it from a table
// the test sets; an answer can also be held back and settled later by the test.
// Answer forms: {value}, {bytes: base64}, {error: text}, {hold: true}.
function installFakeBridge(initial) {
  const fromBase64 = (b64) => {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  };
  const toBase64 = (u8) => {
    let s = '';
    for (let i = 0; i < u8.length; i++) s += String.fromCharCode(u8[i]);
    return btoa(s);
  };
  const fake = {
    calls: [],
    answers: Object.assign({}, initial || {}),
    listeners: {},
    held: [],
    shows: [],
    errors: [],
    emit(name, payload) {
      (fake.listeners[name] || []).slice().forEach((h) => h({ event: name, payload }));
    },
    settle(n, answer) {
      const h = fake.held[n];
      fake.held[n] = null;
      fake.reply(answer, h.resolve, h.reject);
    },
    reply(answer, resolve, reject) {
      if (!answer) resolve(null);
      else if ('error' in answer) reject(answer.error);
      else if ('bytes' in answer) resolve(fromBase64(answer.bytes));
      else resolve(answer.value === undefined ? null : answer.value);
    }
  };
  window.addEventListener('error', (e) => fake.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => fake.errors.push(String(e.reason)));
  window.__fake = fake;
  window.__KOV__ = {
    core: {
      invoke(cmd, args, options) {
        const call = { cmd, args: args === undefined ? null : args, headers: null, raw: null };
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          const u8 = args instanceof ArrayBuffer ? new Uint8Array(args)
            : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          call.args = null;
          call.raw = toBase64(u8);
        } else if (args !== undefined) {
          call.args = JSON.parse(JSON.stringify(args));
        }
        if (options && options.headers) call.headers = Object.assign({}, options.headers);
        fake.calls.push(call);
        return new Promise((resolve, reject) => {
          let answer = fake.answers[cmd];
          if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
          if (answer && answer.hold) {
            fake.held.push({ cmd, resolve, reject });
            call.held = fake.held.length - 1;
          } else {
            fake.reply(answer, resolve, reject);
          }
        });
      }
    },
    event: {
      listen(name, handler) {
        (fake.listeners[name] = fake.listeners[name] || []).push(handler);
        return Promise.resolve(() => {
          fake.listeners[name] = fake.listeners[name].filter((h) => h !== handler);
        });
      }
    },
    // Records, per call, the text of the page's first frame after the promise settled: what the
    // window would show first (null while the promise is pending).
    window: {
      showAfter(promise) {
        const n = fake.shows.length;
        fake.shows.push(null);
        Promise.resolve(promise).then(() => {}, () => {}).then(() => requestAnimationFrame(() => {
          fake.shows[n] = document.body.innerText;
        }));
      },
      busyWith() {}
    }
  };
}

// Opens one page with the fake bridge; `answers` maps command names to answers.
async function openPage(browser, base, file, answers, viewport) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript(installFakeBridge, answers || {});
  await page.goto(base + file);
  return page;
}

const emit = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload === undefined ? null : payload]);
const calls = (page, cmd) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd || null);
const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => { window.__fake.answers[c] = a; }, [cmd, answer]);
const settle = (page, n, answer) =>
  page.evaluate(([i, a]) => window.__fake.settle(i, a), [n, answer]);
// Waits for two animation frames so that every queued microtask and paint has run.
const frames = (page) => page.evaluate(() => new Promise((r) =>
  requestAnimationFrame(() => requestAnimationFrame(() => r()))));
const pageErrors = (page) => page.evaluate(() => window.__fake.errors);

// ---- PNG: a tiny encoder for fixtures and a decoder for the saved bytes ----

const zlib = require('node:zlib');

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xFFFFFFFF;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// pixel(x, y) -> [r, g, b, a]
function encodePng(width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const p = pixel(x, y);
      raw.set(p, row + 1 + x * 4);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))
  ]);
}

// Decodes 8-bit, non-interlaced greyscale, RGB and RGBA PNGs into RGBA rows.
function decodePng(buf) {
  const sig = '89504e470d0a1a0a';
  if (buf.subarray(0, 8).toString('hex') !== sig) throw new Error('not a PNG');
  let off = 8, width = 0, height = 0, depth = 0, ctype = 0, interlace = 0;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('ascii', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4);
      depth = data[8]; ctype = data[9]; interlace = data[12];
    } else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    off += 12 + len;
  }
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[ctype];
  if (depth !== 8 || !channels || interlace) throw new Error(`unsupported PNG ${depth}/${ctype}/${interlace}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let v = line[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = v & 0xFF;
    }
    for (let x = 0; x < width; x++) {
      const s = x * channels, d = (y * width + x) * 4;
      if (channels === 1 || channels === 2) {
        out[d] = out[d + 1] = out[d + 2] = line[s];
        out[d + 3] = channels === 2 ? line[s + 1] : 255;
      } else {
        out[d] = line[s]; out[d + 1] = line[s + 1]; out[d + 2] = line[s + 2];
        out[d + 3] = channels === 4 ? line[s + 3] : 255;
      }
    }
    prev = line;
  }
  return { width, height, at: (x, y) => Array.from(out.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)) };
}

module.exports = {
  UI, PAGES_DIR, contentSecurityPolicy, startServer, startBrowser, pageSession, openPage, installFakeBridge,
  emit, calls, setAnswer, settle, frames, pageErrors, encodePng, decodePng
};
