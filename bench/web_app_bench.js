// The browser half of bench/web-app: ROOT holds app/ (build/web-app), world/ (the largest
// map and its libraries) and pyramid/ (the --web page of the same map).
//   node web_app_bench.js NODE_MODULES ROOT PYRAMID_SECONDS
'use strict';
const path = require('path');

const [nodeModules, root, pyramidSeconds] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, 'playwright-core'));
const { serve } = require(path.join(__dirname, '..', 'tests', 'support', 'page_checks.js'));


const median = (a) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[s.length >> 1] : NaN; };

// Opens url in a fresh context; gives the seconds to `done` and the bytes transferred.
async function visit(browser, url, done, after) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  let bytes = 0;
  page.on('requestfinished', async (r) => {
    const s = await r.sizes();
    bytes += s.responseBodySize + s.responseHeadersSize;
  });
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForFunction(done, null, { timeout: 120000, polling: 10 });
  const seconds = (Date.now() - t0) / 1000;
  const extra = after ? await page.evaluate(after) : null;
  await page.waitForTimeout(200); // the last sizes come in
  await context.close();
  return { seconds, bytes, extra };
}

async function best(n, f) {
  let b = null;
  for (let i = 0; i < n; ++i) {
    const r = await f();
    if (!b || r.seconds < b.seconds) b = r;
  }
  return b;
}

async function main() {
  const server = await serve(root);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true, chromiumSandbox: process.geteuid() !== 0,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  });
  try {
    const base = `http://127.0.0.1:${server.port}`;
    const appReady = () => ['ready', 'error'].includes(document.documentElement.dataset.state);
    const appStats = () => {
      const a = window.tarnmapApp;
      return {
        state: document.documentElement.dataset.state, message: document.getElementById('message').textContent,
        times: a ? a.pool.drawTimes : [], heap: a ? a.pool.heapBytes : 0, top: a ? a.top : 0,
        workers: a ? a.pool.workers.length : 0,
        // The page's marks: the module compiled, the map opened, every tile it names decoded.
        marks: performance.getEntriesByType('mark').filter((m) => m.name.startsWith('tarnmap-'))
          .map((m) => `${m.name.slice(8)} ${(m.startTime / 1000).toFixed(3)} s`).join(', ')
      };
    };
    // The 6 x 4 tiles around pixel (8288, 4208) at 1:1, as build/bench/bench_webapp draws them
    // natively, asked of one worker ten times over into a buffer handed back each time; the
    // first round, with code not yet optimised, is left out. The workers' clock has a tenth
    // of a millisecond's steps, so the figure is the mean.
    const warmTiles = async () => {
      const a = window.tarnmapApp;
      const w = a.pool.workers[0];
      const ms = [], draw = [];
      let into = null;
      for (let round = 0; round < 10; ++round)
        for (let i = 0; i < 24; ++i) {
          const r = await w.ask({ type: 'tile', z: a.top, x: 29 + i % 6, y: 14 + Math.floor(i / 6), layers: 127, into }, into ? [into] : []);
          into = r.rgba;
          if (round) {
            ms.push(r.ms);
            draw.push(r.drawMs);
          }
        }
      const mean = (v) => v.reduce((x, y) => x + y, 0) / v.length;
      return { ms: mean(ms), draw: mean(draw) };
    };
    const whole = await best(3, () => visit(browser, `${base}/app/index.html?map=../world/largest.tkz`, appReady, appStats));
    if (whole.extra.state !== 'ready') throw new Error('the app did not open the map: ' + whole.extra.message);
    const top = whole.extra.top;
    const one = await best(3, () => visit(browser, `${base}/app/index.html?map=../world/largest.tkz#8288,4208,${top}`, appReady, appStats));
    const warm = await visit(browser, `${base}/app/index.html?map=../world/largest.tkz#8288,4208,${top}`, appReady, warmTiles);
    const pyramidReady = () => window.tarnmapPage && !window.tarnmapPage.tiles.isLoading() &&
      Array.from(document.images).every((i) => i.complete);
    const pyramid = await best(3, () => visit(browser, `${base}/pyramid/index.html`, pyramidReady));
    const pyramidOne = await best(3, () => visit(browser, `${base}/pyramid/index.html#8288,4208,${top}`, pyramidReady));
    const ms = one.extra.times;
    console.log(`app whole map: ${whole.seconds.toFixed(2)} s to ready, ${whole.bytes} bytes, ${whole.extra.workers} workers`);
    console.log(`app whole map marks: ${whole.extra.marks}`);
    console.log(`app 1:1 view: ${one.seconds.toFixed(2)} s to ready, ${one.bytes} bytes`);
    console.log(`app 1:1 tile: median ${median(ms).toFixed(2)} ms, max ${Math.max(...ms).toFixed(2)} ms, ${ms.length} tiles`);
    console.log(`app 1:1 tile warm: mean ${warm.extra.draw.toFixed(3)} ms drawn, ${warm.extra.ms.toFixed(3)} ms with its copy out, 216 tiles`);
    console.log(`app heap: ${(Math.max(whole.extra.heap, one.extra.heap) / 1048576).toFixed(0)} MiB per worker`);
    console.log(`pyramid whole map: ${pyramid.seconds.toFixed(2)} s to first view, ${pyramid.bytes} bytes, made in ${pyramidSeconds} s`);
    console.log(`pyramid 1:1 view: ${pyramidOne.seconds.toFixed(2)} s to first view, ${pyramidOne.bytes} bytes`);
    console.log(`app ready against the pyramid's first view: whole map ${(whole.seconds / pyramid.seconds).toFixed(2)}x, ` +
      `1:1 view ${(one.seconds / pyramidOne.seconds).toFixed(2)}x`);
  } finally {
    await browser.close();
    server.stop();
  }
}

main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
