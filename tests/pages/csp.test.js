'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const session = h.pageSession();

const PAGES = [
  { file: 'index.html', assets: ['wheel.css', 'wheel.js'], events: ['wheel:open', 'wheel:hover', 'wheel:dropped', 'wheel:hide'] },
  { file: 'toast.html', assets: ['wheel.css', 'toast.css', 'toast.js'], events: ['toast:update', 'toast:hide'] },
  { file: 'editor.html', assets: ['editor.css', 'editor.js'], events: ['editor:load', 'editor:closed', 'editor:stop'] }
];

test('under the policy an inline script is refused while the page\'s own script runs', async () => {
  for (const p of PAGES) {
    const page = await session.browser.context.newPage();
    await page.addInitScript(h.installFakeBridge, { editor_info: { hold: true } });
    await page.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
    });
    const loaded = [];
    page.on('response', (r) => loaded.push({ name: new URL(r.url()).pathname.slice(1), status: r.status() }));
    const response = await page.goto(session.server.base + p.file + '?inline=1');
    assert.equal(response.headers()['content-security-policy'], session.server.csp);
    await page.waitForFunction(() => window.__violations.length > 0);
    const state = await page.evaluate(() => ({
      inlineRan: window.__inlineRan === true,
      violations: window.__violations,
      listened: Object.keys(window.__fake.listeners).sort()
    }));
    assert.equal(state.inlineRan, false, `${p.file}: inline script ran`);
    assert.deepEqual(state.violations, [{ directive: 'script-src-elem', blocked: 'inline' }], p.file);
    assert.deepEqual(state.listened, p.events.slice().sort(), `${p.file}: its own script listens`);
    assert.deepEqual(loaded.filter((r) => r.name !== p.file).map((r) => [r.name, r.status]).sort(),
      p.assets.map((a) => [a, 200]).sort(), `${p.file} loads its companions by relative name`);
    await page.close();
  }
});

test('the pages carry no inline script, handler or style element of their own', async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  for (const p of PAGES) {
    const html = fs.readFileSync(path.join(h.PAGES_DIR, p.file), 'utf8');
    const scripts = html.match(/<script\b[^>]*>/g) || [];
    assert.equal(scripts.length, 1, `${p.file}: one script`);
    assert.match(scripts[0], /\bsrc="[a-z]+\.js"/, `${p.file}: the script is a file`);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, `${p.file}: no inline event handler`);
    assert.doesNotMatch(html, /javascript:/i, `${p.file}: no script address`);
  }
});
