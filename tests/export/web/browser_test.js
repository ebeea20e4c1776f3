// The page of the fixture map in Debian's Chromium, headless, driven over the DevTools
// protocol: what it shows against the BMP tarnmap-render writes, the readout under the
// pointer, the scale, and the address that reopens a view; from file:// and from a
// static server.
//   node browser_test.js TARNMAP_RENDER MAKE_WEB_FIXTURE NODE_MODULES WORK_DIR
'use strict';

const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const [renderProgram, fixtureProgram, nodeModules, work] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, 'playwright-core'));
// The page's script as the build assembles it, the view helpers of web/view.js written in.
const geometry = require(process.env.TARNMAP_PAGE_SCRIPT);

const { check, finish, rgbOf, half, differences, launchChromium } = require(path.join(__dirname, '..', '..', 'support', 'page_checks.js'));

async function settled(page) {
  await page.waitForFunction(() => window.tarnmapPage && !window.tarnmapPage.tiles.isLoading() &&
    Array.from(document.images).every((i) => i.complete));
}

async function shot(page) {
  // The controls float over the map; the comparison is of the map alone.
  await page.addStyleTag({ content: '.leaflet-control-container { display: none !important; }' });
  const png = await page.screenshot({ type: 'png' });
  await page.addStyleTag({ content: '.leaflet-control-container { display: block !important; }' });
  return rgbOf(['png:-'], png);
}

// Where picture pixel (px, py) of the 1:1 level is on the page at the current zoom.
function screenPoint(page, px, py) {
  return page.evaluate(([x, y]) => {
    const p = window.tarnmapPage;
    const c = p.map.latLngToContainerPoint(p.toLatLng(x, y));
    return { x: c.x, y: c.y };
  }, [px, py]);
}

// The fixture world, its picture at 1:1 and halved, and its page, which the browser
// shows against them.
function makePage() {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const expected = JSON.parse(execFileSync(fixtureProgram, [work]).toString());
  const run = (args) => execFileSync(renderProgram, args, { cwd: work, stdio: ['ignore', 'ignore', 'inherit'] });
  run(['fixture.tkz', 'whole.bmp']);
  run(['fixture.tkz', 'half.bmp', '--scale', '1/2']);
  run(['fixture.tkz', '--web', 'page', '--quiet']);
  const whole = rgbOf([path.join(work, 'whole.bmp')]);
  const info = { maxX: expected.maxX, maxY: expected.maxY };
  check('picture size from the projection',
    whole.width === geometry.pictureWidth(info.maxX, info.maxY) && whole.height === geometry.pictureHeight(info.maxX, info.maxY),
    `${whole.width} x ${whole.height}`);
  return { expected, whole, info };
}

// The view at 1:1, every pixel against the BMP, then one zoom out.
async function views({ page, url, top, whole }) {
  await page.goto(`${url}#600,400,${top}`);
  await settled(page);
  check('title is the map file name', (await page.title()) === 'fixture.tkz', await page.title());
  let origin = await screenPoint(page, 0, 0);
  let s = await shot(page);
  let d = differences(s, whole, Math.round(origin.x), Math.round(origin.y));
  if (d.wrong) execFileSync('convert', ['-size', `${s.width}x${s.height}`, '-depth', '8', 'rgb:-', path.join(work, 'shot-1to1.png')], { input: s.rgb });
  check('1:1 view equals the rendered picture', d.wrong === 0, `${d.wrong} pixels differ, first at ${d.first}`);

  // One zoom out: the picture halved.
  await page.goto(`${url}#900,500,${top - 1}`);
  await page.reload();
  await settled(page);
  origin = await screenPoint(page, 0, 0);
  s = await shot(page);
  d = differences(s, half(whole), Math.round(origin.x), Math.round(origin.y));
  check('zoom 2 view equals the picture halved', d.wrong === 0, `${d.wrong} pixels differ, first at ${d.first}`);
  // And the exporter's own reduction of the same map agrees with both.
  const scaled = rgbOf([path.join(work, 'half.bmp')]);
  d = differences(s, scaled, Math.round(origin.x), Math.round(origin.y));
  check('zoom 2 view equals tarnmap-render --scale 1/2', d.wrong === 0, `${d.wrong} pixels differ, first at ${d.first}`);
}

// The readout under the pointer, at the middle of cells and near their corners.
async function readouts({ page, url, top, expected, info }) {
  await page.goto(`${url}#700,400,${top}`);
  await page.reload();
  await settled(page);
  for (const cell of expected.cells) {
    const cx = geometry.cellOriginX(cell.x, cell.y, info.maxY) + 32;
    const cy = geometry.cellOriginY(cell.x, cell.y) + 16;
    const want = `cell (${cell.x}, ${cell.y})  ` + cell.tiles.map((id, l) => `L${l} ${id}`).join('  ');
    // The middle, and a pixel just inside the left and the bottom corners of its diamond.
    for (const [dx, dy] of [[0, 0], [-30, 0], [0, 14]]) {
      await page.evaluate(([x, y]) => window.tarnmapPage.map.panTo(window.tarnmapPage.toLatLng(x, y), { animate: false }), [cx, cy]);
      const p = await screenPoint(page, cx + dx, cy + dy);
      await page.mouse.move(p.x + 0.5, p.y + 0.5);
      const text = await page.textContent('#readout');
      check(`readout at cell ${cell.x},${cell.y} offset ${dx},${dy}`, text === want, `"${text}"`);
    }
  }
  const p = await screenPoint(page, 0, 0);
  await page.evaluate(() => window.tarnmapPage.map.panTo(window.tarnmapPage.toLatLng(100, 60), { animate: false }));
  const q = await screenPoint(page, 10, 10);
  await page.mouse.move(q.x, q.y);
  const text = await page.textContent('#readout');
  check('readout off the map', text === 'outside the map', `"${text}" (origin ${p.x},${p.y})`);
}

// The scale: a whole number of cells, its bar as long as they are at this zoom.
async function scaleBar({ page, top }) {
  const label = await page.textContent('#scale');
  const width = await page.$eval('.tarnmap-scale-bar', (e) => e.clientWidth);
  const n = parseInt(label, 10);
  check('scale of cells at 1:1', /^\d+ cells?$/.test(label) && Math.abs(width - n * 64) <= 1, `"${label}" ${width}px`);
  await page.click('.leaflet-control-zoom-out');
  await page.waitForFunction((z) => window.tarnmapPage.map.getZoom() === z && document.querySelector('#scale').textContent !== '1 cell', top - 1);
  const label2 = await page.textContent('#scale');
  const width2 = await page.$eval('.tarnmap-scale-bar', (e) => e.clientWidth);
  check('scale follows the zoom', Math.abs(width2 - parseInt(label2, 10) * 32) <= 1, `"${label2}" ${width2}px`);
}

// Pan by dragging and zoom with the wheel, then take the address to a new tab.
async function addressView({ page, context, url, top }) {
  await page.goto(`${url}#640,380,${top}`);
  await page.reload();
  await settled(page);
  await page.mouse.move(350, 250);
  await page.mouse.down();
  await page.mouse.move(250, 190, { steps: 5 });
  await page.mouse.up();
  await page.mouse.wheel(0, -100);
  await page.waitForFunction((z) => {
    const zoom = window.tarnmapPage.map.getZoom();
    return zoom > z && /^#\d+,\d+,\d+$/.test(location.hash) && location.hash.endsWith(',' + zoom);
  }, top);
  const hash = await page.evaluate(() => location.hash);
  const view = geometry.parseView(hash);
  check('the address follows the drag and the wheel', view && view.zoom > top && !(view.x === 640 && view.y === 380), hash);
  await settled(page);
  const before = await shot(page);
  const other = await context.newPage();
  await other.goto(url + hash);
  await settled(other);
  const after = await shot(other);
  check('the address reopens the same view', Buffer.compare(before.rgb, after.rgb) === 0);
  const centre = await other.evaluate(() => {
    const p = window.tarnmapPage;
    const c = p.toPixel(p.map.getCenter());
    return [Math.round(c.x), Math.round(c.y), p.map.getZoom()];
  });
  check('its centre and zoom are those of the address', centre.join(',') === `${view.x},${view.y},${view.zoom}`, centre.join(','));
}

// The same page from a static server.
async function servedPage({ context, top, whole }) {
  // Unbuffered, so that its "Serving HTTP on … port N" line comes through the pipe at once.
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'], { cwd: path.join(work, 'page') });
  try {
    const port = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('http.server did not start')), 10000);
      const seen = (chunk) => {
        text += chunk;
        const m = /port (\d+)/.exec(text);
        if (m) { clearTimeout(timer); resolve(Number(m[1])); }
      };
      server.stdout.on('data', seen);
      server.stderr.on('data', seen);
    });
    const served = await context.newPage();
    await served.goto(`http://127.0.0.1:${port}/index.html#600,400,${top}`);
    await settled(served);
    const o = await screenPoint(served, 0, 0);
    const sv = await shot(served);
    const dv = differences(sv, whole, Math.round(o.x), Math.round(o.y));
    check('served over http, the view equals the picture', dv.wrong === 0, `${dv.wrong} pixels differ`);
  } finally {
    server.kill();
  }
}

async function main() {
  const { expected, whole, info } = makePage();

  const browser = await launchChromium(chromium);
  try {
    const context = await browser.newContext({ viewport: { width: 700, height: 500 }, deviceScaleFactor: 1 });
    // No network: anything but the page's own files is refused, and counted.
    const foreign = [];
    await context.route(/^(?!file:|http:\/\/127\.0\.0\.1)/, (route) => {
      foreign.push(route.request().url());
      route.abort();
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const url = 'file://' + path.join(work, 'page', 'index.html');
    const top = 3;
    const s = { page, context, url, top, expected, whole, info };
    await views(s);
    await readouts(s);
    await scaleBar(s);
    await addressView(s);
    await servedPage(s);

    check('no script errors', errors.length === 0, errors.join('; '));
    check('no request leaves the machine', foreign.length === 0, foreign.join(' '));
  } finally {
    await browser.close();
  }
}

// The projection against the plain definition: the cell whose diamond holds the
// pixel's centre; on an edge between two diamonds either one.
function projection() {
  let wrong = 0, first = '';
  for (const [maxX, maxY] of [[0, 0], [3, 5], [7, 2]]) {
    const w = geometry.pictureWidth(maxX, maxY), h = geometry.pictureHeight(maxX, maxY);
    for (let py = 0; py < h; ++py)
      for (let px = 0; px < w; ++px) {
        const holders = [];
        for (let y = 0; y <= maxY; ++y)
          for (let x = 0; x <= maxX; ++x) {
            const u = px + 0.5 - (geometry.cellOriginX(x, y, maxY) + 32);
            const v = py + 0.5 - (geometry.cellOriginY(x, y) + 16);
            const r = Math.abs(u) / 32 + Math.abs(v) / 16;
            if (r <= 1) holders.push({ x, y, edge: r === 1 });
          }
        const got = geometry.cellAt(px, py, maxX, maxY);
        const inner = holders.filter((c) => !c.edge);
        let ok;
        if (inner.length === 1) ok = got && got.x === inner[0].x && got.y === inner[0].y;
        else if (holders.length === 0) ok = got === null;
        else ok = got === null ? holders.every((c) => c.edge) : holders.some((c) => c.x === got.x && c.y === got.y);
        if (!ok && ++wrong === 1) first = `${maxX}x${maxY} pixel ${px},${py}: ${JSON.stringify(got)} of ${JSON.stringify(holders)}`;
      }
  }
  check('cellAt finds the diamond holding each pixel', wrong === 0, `${wrong} pixels, first ${first}`);

  // And exactly the renderer's own cell_at, pixel for pixel.
  let differ = 0, firstDiffer = '';
  for (const [maxX, maxY] of [[0, 0], [3, 5], [7, 2], [30, 1]]) {
    const rows = execFileSync(fixtureProgram, ['--cell-at', String(maxX), String(maxY)], { maxBuffer: 1 << 26 })
      .toString().trimEnd().split('\n');
    check(`cell_at rows for ${maxX}x${maxY}`, rows.length === geometry.pictureHeight(maxX, maxY), rows.length);
    rows.forEach((line, py) => line.split(' ').forEach((want, px) => {
      const c = geometry.cellAt(px, py, maxX, maxY);
      const got = c ? `${c.x},${c.y}` : '-';
      if (got !== want && ++differ === 1) firstDiffer = `${maxX}x${maxY} pixel ${px},${py}: ${got} where cell_at gives ${want}`;
    }));
  }
  check('cellAt agrees with the renderer\'s cell_at', differ === 0, `${differ} pixels, first ${firstDiffer}`);
}

projection();
finish(main);
