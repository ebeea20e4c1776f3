// The map app of build/web-app/ in Debian's Chromium, headless, through playwright-core:
// the fixture map opened from the address over a server on 127.0.0.1 and from the file
// input on file://, its views against the pictures tarnmap-render draws (1:1, every
// zoom out, layers hidden), the readout against the native engine's, the saved view,
// the tile sheet, and the messages for files it cannot use against the program's own.
//   node app_test.js TARNMAP_RENDER MAKE_WEB_FIXTURE READOUT_ORACLE PERF_MAKE_FIXTURE EARLY_FIXTURE NODE_MODULES APP_DIR WORK_DIR
'use strict';

const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const [renderProgram, fixtureProgram, oracleProgram, perfFixtureProgram, earlyFixtureProgram, nodeModules, appDir, work] = process.argv.slice(2);
const { chromium } = require(path.join(nodeModules, 'playwright-core'));
// The scripts as the build assembles them, the view helpers of web/view.js written in.
const logic = require(path.join(appDir, 'app.js'));
const geometry = require(process.env.TARNMAP_PAGE_SCRIPT);

const { check, finish, rgbOf, half, differences, serve, launchChromium } = require(path.join(__dirname, '..', 'support', 'page_checks.js'));

async function ready(page) {
  await page.waitForFunction(() => ['ready', 'error'].includes(document.documentElement.dataset.state), null, { timeout: 60000 });
  return page.evaluate(() => document.documentElement.dataset.state);
}

async function shot(page) {
  // The tools float over the map; the comparison is of the map alone.
  const style = await page.addStyleTag({ content: '.tarnmap-ui, .leaflet-control-container { display: none !important; }' });
  const png = await page.screenshot({ type: 'png' });
  await style.evaluate((e) => e.remove());
  return rgbOf(['png:-'], png);
}

// Where picture pixel (px, py) of the 1:1 level is on the page at the current zoom.
function screenPoint(page, px, py) {
  return page.evaluate(([x, y]) => {
    const a = window.tarnmapApp;
    const c = a.map.latLngToContainerPoint(a.toLatLng(x, y));
    return { x: c.x, y: c.y };
  }, [px, py]);
}

// Tile (x, y) of zoom z with that layer mask, RGBA, straight from the page's first tile
// worker; as base64, which crosses to the test far faster than an array of numbers.
async function workerTile(page, z, x, y, layers) {
  const b64 = await page.evaluate(async ([tz, tx, ty, m]) => {
    const t = new Uint8Array((await window.tarnmapApp.pool.workers[0].ask({ type: 'tile', z: tz, x: tx, y: ty, layers: m })).rgba);
    let text = '';
    for (let i = 0; i < t.length; i += 0x8000) text += String.fromCharCode.apply(null, t.subarray(i, i + 0x8000));
    return btoa(text);
  }, [z, x, y, layers]);
  return Buffer.from(b64, 'base64');
}

// The view against a picture: every pixel of the screenshot.
async function viewEquals(page, name, picture, scale) {
  const o = await screenPoint(page, 0, 0);
  const s = await shot(page);
  const d = differences(s, picture, Math.round(o.x), Math.round(o.y));
  if (d.wrong) execFileSync('convert', ['-size', `${s.width}x${s.height}`, '-depth', '8', 'rgb:-', path.join(work, name.replace(/\W+/g, '-') + '.png')], { input: s.rgb });
  check(name, d.wrong === 0, `${d.wrong} pixels differ, first at ${d.first}` + (scale ? '' : ''));
}

// The tiles of the page drawn before the map was complete, each against the same tile
// from a tile worker, which starts from the complete map: every byte, and how many.
async function earlyTilesEqual(page, name) {
  const tiles = await page.$$eval('canvas.leaflet-tile', (all) => all.filter((c) => c.dataset.early === '1').map((c) => {
    const a = window.tarnmapApp;
    const t = Object.values(a.grid._tiles).find((x) => x.el === c);
    return { z: t.coords.z, x: t.coords.x, y: t.coords.y };
  }));
  let wrong = 0, first = '';
  for (const t of tiles) {
    const [got, want] = await page.evaluate(async ({ z, x, y }) => {
      const a = window.tarnmapApp;
      const c = Object.values(a.grid._tiles).find((e) => e.coords.z === z && e.coords.x === x && e.coords.y === y).el;
      const shown = c.getContext('2d').getImageData(0, 0, 256, 256).data;
      const drawn = new Uint8Array((await a.pool.workers[0].ask({ type: 'tile', z, x, y, layers: a.layers() })).rgba);
      let differ = 0;
      for (let i = 0; i < drawn.length; ++i) if (shown[i] !== drawn[i]) ++differ;
      return [differ, drawn.length];
    }, t);
    if ((got !== 0 || want !== 256 * 256 * 4) && ++wrong === 1) first = `${t.z}/${t.x}/${t.y}: ${got} bytes differ`;
  }
  check(`${name}: ${tiles.length} tiles drawn before the map was complete equal the complete map's`, tiles.length > 0 && wrong === 0,
    first || `${tiles.length} tiles`);
}

// The pool's time limit with workers that never answer a tile: the tile is marked, the
// worker ended and a new one started, and the next tile goes to the new one.
async function timeLimit() {
  const made = [];
  const engine = {
    module: null,
    makeWorker() {
      const w = {
        terminated: false, onmessage: null, onerror: null,
        postMessage(m) {
          // Every worker opens; only the first one hangs on its first tile.
          if (m.type === 'open' || made.indexOf(w) > 0) setTimeout(() => w.onmessage({ data: { id: m.id, type: m.type, ms: 1, heap: 0, rgba: new ArrayBuffer(4) } }), 1);
        },
        terminate() { w.terminated = true; }
      };
      made.push(w);
      return w;
    }
  };
  const pool = new logic.Pool(engine, { map: {}, libraries: [] }, 1, { tileMemoryMb: 1, tileTimeLimitMs: 50 });
  await pool.ready();
  const outcome = (z) => new Promise((resolve) => pool.draw({ key: String(z), z, x: 0, y: 0, layers: 127, drawn: () => resolve('drawn'), fail: (why) => resolve(why) }));
  const first = await outcome(0);
  check('a tile past the time limit is marked with the reason', first === 'Tile 0/0/0 took longer than 50 ms', first);
  check('its worker is ended and another started', made.length === 2 && made[0].terminated && !made[1].terminated, made.length);
  check('the next tile is drawn by the new worker', (await outcome(1)) === 'drawn');
  pool.close();
}

// The pool's order: of the tiles waiting, the one drawn from the most of the picture
// goes first, so that a view's small tiles at the picture's edges fill in after the rest.
async function largestFirst() {
  const asked = [];
  const engine = {
    module: null,
    makeWorker() {
      const w = {
        onmessage: null, onerror: null,
        postMessage(m) {
          if (m.type === 'tile') asked.push(`${m.z}/${m.x}/${m.y}`);
          if (m.type === 'open' || m.type === 'tile') setTimeout(() => w.onmessage({ data: { id: m.id, type: m.type, ms: 1, heap: 0, rgba: new ArrayBuffer(4) } }), 1);
        },
        terminate() {}
      };
      return w;
    }
  };
  const pool = new logic.Pool(engine, { map: {}, libraries: [] }, 1, { tileMemoryMb: 1, tileTimeLimitMs: 5000 });
  // A picture of 1000 x 600 at 1:1, zoom 2; tiles of zoom 1 are 512 pixels of it a side.
  pool.picture = { width: 1000, height: 600, top: 2 };
  const drawn = ['1/1/1', '1/0/1', '1/5/0', '1/1/0', '1/0/0'].map((key) => new Promise((resolve) => {
    const [z, x, y] = key.split('/').map(Number);
    pool.draw({ key, z, x, y, layers: 127, drawn: resolve, fail: resolve });
  }));
  await Promise.all(drawn);
  check('the waiting tile drawn from the most of the picture goes first', asked.join(' ') === '1/0/0 1/1/0 1/0/1 1/1/1 1/5/0', asked.join(' '));
  check('a tile\'s pixels of the picture', logic.tileArea({ z: 1, x: 1, y: 1 }, 1000, 600, 2) === 488 * 88 &&
    logic.tileArea({ z: 2, x: 3, y: 2 }, 1000, 600, 2) === 232 * 88 && logic.tileArea({ z: 0, x: 0, y: 0 }, 1000, 600, 2) === 1000 * 600 &&
    logic.tileArea({ z: 2, x: 4, y: 0 }, 1000, 600, 2) === 0 && logic.tileArea({ z: 3, x: 0, y: 0 }, 1000, 600, 2) === 256 * 256);
  pool.close();
}

function pureLogic() {
  const cases = [['0-2,5', 0x27], ['', 0], ['6', 0x40], ['0-6', 0x7f], ['7', null], ['2-1', null], ['a', null], ['0,,1', null]];
  for (const [text, mask] of cases) check(`layers "${text}"`, logic.parseLayers(text) === mask, logic.parseLayers(text));
  for (let mask = 0; mask < 128; ++mask)
    if (logic.parseLayers(logic.formatLayers(mask)) !== mask) check(`layer list of ${mask} reads back`, false, logic.formatLayers(mask));
  check('every layer list reads back', true);
  const sorted = logic.sortFiles([
    { name: 'readme.txt' }, { name: 'GFX003.TKX', webkitRelativePath: 'w/gfx/GFX003.TKX' },
    { name: 'gfx004.tkx', webkitRelativePath: 'w/old/gfx/gfx004.tkx' }, { name: 'Gfx004.Tkx', webkitRelativePath: 'w/gfx/Gfx004.Tkx' },
    { name: 'World.TKZ', webkitRelativePath: 'w/World.TKZ' }, { name: 'gfx008.tkx' }]);
  check('files sorted without regard to case, the shallowest first',
    sorted.map && sorted.map.name === 'World.TKZ' && sorted.libraries.map((f) => f.name).sort().join() === 'GFX003.TKX,Gfx004.Tkx',
    JSON.stringify(sorted));
  const o = logic.readOptions('?map=a/b.tkz&layers=1,3&tile_memory_mb=64&tile_time_limit_ms=900&workers=3');
  check('page options from the query', o.map === 'a/b.tkz' && o.layers === 0x0a && o.tileMemoryMb === 64 &&
    o.tileTimeLimitMs === 900 && o.workers === 3, JSON.stringify(o));
  check('tile_memory_mb is 1024 by default', logic.readOptions('').tileMemoryMb === 1024);
  check('a library missing among chosen files is named as a file to choose',
    logic.forChosenFiles('Failed to load library: ./gfx/gfx005.tkx\nno such file; looked in ./gfx/') ===
    'Failed to load library: gfx005.tkx\nit is not among the files chosen: choose it with the map, or choose the folder that holds the map and its gfx/');
  check('other failures of chosen files stay as the engine says them',
    logic.forChosenFiles('Failed to load tile: 3/4\n./gfx/gfx003.tkx has no bitmap resource 104') ===
    'Failed to load tile: 3/4\n./gfx/gfx003.tkx has no bitmap resource 104');
  check('a refused fetch over http keeps its reason', logic.fetchRefusal('http:', 'Failed to fetch') === 'Failed to fetch');
  check('a sheet of as many tiles as asked says the count alone', logic.sheetNote(40, '', 40) === '40 tiles');

  const views = [
    ['#999999999999999999999,-99999999999,99999', { x: 1000, y: 0, zoom: 5 }],
    ['#99999999,224,2', { x: 1000, y: 224, zoom: 2 }],
    ['#-5,600,-3', { x: 0, y: 500, zoom: 0 }],
    ['#' + '9'.repeat(400) + ',' + '9'.repeat(400) + '.5,' + '9'.repeat(400), { x: 1000, y: 500, zoom: 5 }],
    ['#12.6,7,3', { x: 12.6, y: 7, zoom: 3 }]];
  for (const [hash, want] of views) {
    const v = logic.clampView(logic.parseView(hash), 1000, 500, 5);
    check(`view ${hash.slice(0, 40)} clamped to the picture and the zoom levels`, JSON.stringify(v) === JSON.stringify(want), JSON.stringify(v));
  }
  // The first view's zoom, by which the page tells whether the tool draws it: the
  // address's, clamped, or the highest at which the picture fits the view.
  const zooms = [['#10,10,4', 1000, 500, 5, 700, 500, 4], ['#10,10,99', 1000, 500, 5, 700, 500, 8], ['', 1000, 500, 5, 1000, 500, 5],
    ['', 1000, 500, 5, 999, 500, 4], ['', 1000, 500, 5, 2000, 1000, 6], ['', 16576, 8416, 7, 1280, 800, 3], ['', 100, 50, 0, 800, 600, 3],
    ['', 5000, 4000, 5, 1, 1, 0]];
  for (const [hash, w, h, top, vw, vh, want] of zooms)
    check(`first zoom of ${w} x ${h} in ${vw} x ${vh} ${hash || 'fitted'}`, logic.firstZoom(hash, w, h, top, vw, vh) === want,
      logic.firstZoom(hash, w, h, top, vw, vh));
  const page = 'http://127.0.0.1:8000/app/index.html?map=x';
  const allowed = [['../world/fixture.tkz', 'http://127.0.0.1:8000/world/fixture.tkz'], ['/w.tkz', 'http://127.0.0.1:8000/w.tkz'],
    ['http://127.0.0.1:8000/w.tkz', 'http://127.0.0.1:8000/w.tkz'], ['HTTP://127.0.0.1:8000/a/../w.tkz', 'http://127.0.0.1:8000/w.tkz']];
  for (const [text, url] of allowed) check(`?map=${text} is opened`, logic.mapAddress(text, page).url === url, JSON.stringify(logic.mapAddress(text, page)));
  for (const text of ['http://example.invalid/w.tkz', 'https://127.0.0.1:8000/w.tkz', 'http://localhost:8000/w.tkz', '//example.invalid/w.tkz',
    '\\\\example.invalid\\w.tkz', '/\\example.invalid/w.tkz', 'data:application/octet-stream;base64,VEta', 'javascript:alert(1)',
    'file:///etc/passwd', 'blob:http://127.0.0.1:8000/x', 'ftp://127.0.0.1:8000/w.tkz']) {
    const a = logic.mapAddress(text, page);
    check(`?map=${text} is refused in two lines`, !a.url && a.error === `Can't open the map: ${text}\n` +
      'the map must be a path on this page\'s server (http://127.0.0.1:8000), or an http or https address there', JSON.stringify(a));
  }
  const disk = 'file:///maps/app/index.html';
  check('from the disk a relative path is opened', logic.mapAddress('../w/w.tkz', disk).url === 'file:///maps/w/w.tkz');
  check('from the disk an absolute path is refused', logic.mapAddress('/etc/w.tkz', disk).error ===
    'Can\'t open the map: /etc/w.tkz\nthe map must be a path relative to this page');
}

// Hostile addresses: a view of any size or place ends ready, clamped to the picture; a
// map from anywhere but the page's own server ends in the error state with two lines,
// and nothing is asked of any other origin.
async function hostileAddresses({ newPage, port, top, whole }) {
  const own = `http://127.0.0.1:${port}`;
  for (const hash of ['#999999999999999999999,-99999999999,99999', '#99999999,224,2', '#-1,-1,-1', `#${'7'.repeat(500)},1,${top}`]) {
    const p = await newPage();
    await p.goto(`${own}/app/index.html?map=../world/fixture.tkz${hash}`);
    const s = await ready(p);
    const v = logic.parseView(await p.evaluate(() => location.hash));
    check(`${hash.slice(0, 30)} comes to ready inside the picture`, s === 'ready' && v && v.x >= 0 && v.x <= whole.width &&
      v.y >= 0 && v.y <= whole.height && v.zoom >= 0 && v.zoom <= top + 3, `${s} ${JSON.stringify(v)}`);
    await p.close();
  }
  for (const map of ['http://example.invalid/world.tkz', `http://localhost:${port}/world/fixture.tkz`, '//example.invalid/world.tkz',
    'data:application/octet-stream;base64,VEta', 'javascript:alert(1)', 'file:///etc/passwd']) {
    const p = await newPage();
    const elsewhere = [];
    p.on('request', (r) => { if (!r.url().startsWith(own) && !/^(blob|data):/.test(r.url())) elsewhere.push(r.url()); });
    await p.goto(`${own}/app/index.html?map=${encodeURIComponent(map)}`);
    const s = await ready(p);
    const text = await p.textContent('#message');
    check(`?map=${map} ends in the error state with two lines`, s === 'error' &&
      text === `Can't open the map: ${map}\nthe map must be a path on this page's server (${own}), or an http or https address there`,
      `${s}: "${text}"`);
    check(`?map=${map} asks nothing of another origin`, elsewhere.length === 0, elsewhere.join(' '));
    await p.close();
  }
  // A name no decoder takes (a cut escape) is no reason to stop short of the error state.
  const p = await newPage();
  await p.goto(`${own}/app/index.html?map=${encodeURIComponent('../world/%E0%A4%A.tkz')}`);
  const s = await ready(p);
  const text = await p.textContent('#message');
  check('a map name that cannot be decoded ends in the error state with the reason', s === 'error' &&
    text.startsWith('Failed to load map: ../world/%E0%A4%A.tkz\nthe server answered 404'), `${s}: "${text}"`);
  await p.close();
}


// What tarnmap-render says about the world in dir: its message on standard error.
function programMessage(dir, map = 'fixture.tkz') {
  const r = spawnSync(renderProgram, [map, 'out.bmp'], { cwd: dir });
  return r.stderr.toString().trimEnd();
}

// The fixture world and the pictures tarnmap-render draws of it, against which the
// page is held.
function makeWorld() {
  fs.rmSync(work, { recursive: true, force: true });
  const world = path.join(work, 'world');
  fs.mkdirSync(world, { recursive: true });
  const expected = JSON.parse(execFileSync(fixtureProgram, [world]).toString());
  const run = (args) => execFileSync(renderProgram, args, { cwd: world, stdio: ['ignore', 'ignore', 'inherit'] });
  run(['fixture.tkz', 'whole.bmp']);
  run(['fixture.tkz', 'half.bmp', '--scale', '1/2']);
  run(['fixture.tkz', 'some-layers.bmp', '--layers', '0-2,5']);
  run(['fixture.tkz', 'no-l4.bmp', '--layers', '0-3,5,6']);
  const whole = rgbOf([path.join(world, 'whole.bmp')]);
  const top = 3;
  check('the fixture\'s picture needs three halvings', Math.max(whole.width, whole.height) > 1024 && Math.max(whole.width, whole.height) <= 2048);
  return { world, expected, run, whole, top };
}

// The same world twice more, each with one file broken, and what the program says.
function brokenWorlds(world) {
  const broken = {};
  for (const [name, breakIt] of [
    ['truncated-map', (dir) => { const f = path.join(dir, 'fixture.tkz'); fs.truncateSync(f, Math.floor(fs.statSync(f).size / 2)); }],
    ['broken-library', (dir) => { const f = path.join(dir, 'gfx', 'gfx004.tkx'); const b = fs.readFileSync(f); b.fill(0x41, 0x40, b.length); fs.writeFileSync(f, b); }],
    ['missing-library', (dir) => fs.unlinkSync(path.join(dir, 'gfx', 'gfx005.tkx'))]]) {
    const dir = path.join(work, name);
    fs.cpSync(world, dir, { recursive: true });
    breakIt(dir);
    broken[name] = programMessage(dir);
    check(`tarnmap-render refuses the ${name} in two lines`, broken[name].split('\n').length === 2, broken[name]);
  }
  return broken;
}

// The benchmarks' world, whose tiles take more than 1 MiB, under a budget of 1 MiB; what
// the program says of it.
function budgetWorld() {
  const budget = path.join(work, 'budget');
  execFileSync(perfFixtureProgram, [budget]);
  fs.writeFileSync(path.join(budget, 'tarnmap.ini'), '[tarnmap]\ndepth = 32\ntile_memory_mb = 1\n');
  const budgetMessage = { small: programMessage(budget, 'small.tkz'), largest: programMessage(budget, 'largest.tkz') };
  fs.writeFileSync(path.join(budget, 'tarnmap.ini'), '[tarnmap]\ndepth = 32\ntile_memory_mb = 3\n');
  budgetMessage.largest3 = programMessage(budget, 'largest.tkz');
  fs.writeFileSync(path.join(budget, 'tarnmap.ini'), '[tarnmap]\ndepth = 32\ntile_memory_mb = 1\n');
  check('tarnmap-render stops at the tile budget', budgetMessage.small.startsWith('Out of tile memory: ') &&
    budgetMessage.largest.startsWith('Out of tile memory: '), JSON.stringify(budgetMessage));
  return budgetMessage;
}

// The address form, at 1:1 and at every zoom out.
async function addressViews({ page, base, top, whole, world }) {
  await page.goto(`${base}#600,400,${top}`);
  check('over http the map opens', (await ready(page)) === 'ready', await page.textContent('#message'));
  check('title is the map file name', (await page.title()) === 'fixture.tkz', await page.title());
  await viewEquals(page, '1:1 view equals tarnmap-render\'s picture', whole);
  await earlyTilesEqual(page, 'the 1:1 view');
  let level = whole;
  for (let z = top - 1; z >= 0; --z) {
    level = half(level);
    await page.goto(`${base}#${whole.width >> 1},${whole.height >> 1},${z}`);
    await page.reload();
    await ready(page);
    await viewEquals(page, `zoom ${z} equals the picture halved ${top - z} times`, level);
    if (z === 0) {
      // With no view in the address, the zoom Leaflet fits the picture at is the one the
      // page expects before it makes the map.
      await page.goto(base);
      await ready(page);
      const fitted = await page.evaluate(() => ({ zoom: window.tarnmapApp.map.getZoom(), w: document.getElementById('map').clientWidth,
        h: document.getElementById('map').clientHeight }));
      check('the first zoom expected is the one Leaflet fits the picture at',
        fitted.zoom === logic.firstZoom('', whole.width, whole.height, top, fitted.w, fitted.h), JSON.stringify(fitted));
    }
    if (z === top - 1) {
      await viewEquals(page, `zoom ${z} equals tarnmap-render --scale 1/2`, rgbOf([path.join(world, 'half.bmp')]));
      await earlyTilesEqual(page, `zoom ${z}`);
    }
  }
}

// Layers from the address, then from the check boxes.
async function layerViews({ page, base, top, world }) {
  await page.goto(`${base}&layers=0-2,5#600,400,${top}`);
  await page.reload();
  await ready(page);
  check('layer boxes follow the address', (await page.$$eval('#layers input', (b) => b.map((i) => i.checked ? 1 : 0).join(''))) === '1110010');
  await viewEquals(page, 'layers 0-2,5 equal tarnmap-render --layers 0-2,5', rgbOf([path.join(world, 'some-layers.bmp')]));
  await page.goto(`${base}#600,400,${top}`);
  await page.reload();
  await ready(page);
  await page.uncheck('#layer-4');
  await page.waitForFunction(() => /layers=0-3,5-6$/.test(location.search));
  await ready(page);
  await viewEquals(page, 'layer 4 unticked equals tarnmap-render --layers 0-3,5,6', rgbOf([path.join(world, 'no-l4.bmp')]));
}

// Every layer alone and two mixes: each 1:1 tile straight from a worker, the tiles
// put together, against tarnmap-render --layers.
async function workerLayers({ page, top, whole, world, run }) {
  for (const mask of [1, 2, 4, 8, 16, 32, 64, 0x55, 0x2a]) {
    const list = logic.formatLayers(mask);
    run(['fixture.tkz', 'mask.bmp', '--layers', list]);
    const want = rgbOf([path.join(world, 'mask.bmp')]);
    const w = whole.width, h = whole.height;
    const got = Buffer.alloc(w * h * 3);
    for (let ty = 0; ty * 256 < h; ++ty)
      for (let tx = 0; tx * 256 < w; ++tx) {
        const t = await workerTile(page, top, tx, ty, mask);
        for (let y = 0; y < 256 && ty * 256 + y < h; ++y)
          for (let x = 0; x < 256 && tx * 256 + x < w; ++x)
            for (let c = 0; c < 3; ++c) got[((ty * 256 + y) * w + tx * 256 + x) * 3 + c] = t[(y * 256 + x) * 4 + c];
      }
    let wrong = 0;
    for (let i = 0; i < got.length; ++i) if (got[i] !== want.rgb[i]) ++wrong;
    check(`layers "${list}" equal tarnmap-render --layers`, wrong === 0 && want.width === w && want.height === h, `${wrong} bytes differ`);
  }
}

// Every tile of every zoom against the --web pyramid's tile of the same place: the
// PNG, or wholly black where the pyramid leaves the tile out.
async function pyramidTiles({ page, top, whole, world, run }) {
  run(['fixture.tkz', '--web', 'pyramid', '--quiet']);
  let tiles = 0, wrong = 0, first = '';
  for (let z = 0; z <= top; ++z) {
    const columns = Math.ceil(Math.ceil(whole.width / 2 ** (top - z)) / 256), rows = Math.ceil(Math.ceil(whole.height / 2 ** (top - z)) / 256);
    for (let x = 0; x < columns; ++x)
      for (let y = 0; y < rows; ++y) {
        const file = path.join(world, 'pyramid', 'tiles', String(z), String(x), `${y}.png`);
        const want = fs.existsSync(file) ? rgbOf([file]).rgb : Buffer.alloc(256 * 256 * 3);
        const got = await workerTile(page, z, x, y, 127);
        ++tiles;
        for (let i = 0; i < 256 * 256; ++i)
          if (got[4 * i] !== want[3 * i] || got[4 * i + 1] !== want[3 * i + 1] || got[4 * i + 2] !== want[3 * i + 2]) {
            if (++wrong === 1) first = `${z}/${x}/${y} pixel ${i % 256},${Math.floor(i / 256)}`;
            break;
          }
      }
  }
  check(`all ${tiles} tiles of every zoom equal the --web pyramid's`, wrong === 0 && tiles > 20, `${wrong} tiles differ, first ${first}`);
}

// The points the readout is checked at: two in each of the fixture's cells, and the
// picture's corners.
function readoutPoints(expected, whole) {
  const points = [];
  for (const cell of expected.cells) {
    const cx = geometry.cellOriginX(cell.x, cell.y, expected.maxY) + 32, cy = geometry.cellOriginY(cell.x, cell.y) + 16;
    points.push([cx, cy], [cx - 30, cy]);
  }
  points.push([5, 5], [whole.width - 3, whole.height - 3]);
  return points;
}

// The readout at a dozen points against the native engine, with a layer hidden.
async function readouts({ page, world }, points) {
  for (const mask of [0x6f, 0x7f]) {
    const want = execFileSync(oracleProgram, [world, String(mask), ...points.map((p) => p.join(','))]).toString().trimEnd().split('\n');
    if (mask === 0x7f) {
      await page.check('#layer-4');
      await ready(page);
    }
    let wrong = 0, first = '';
    for (let i = 0; i < points.length; ++i) {
      const [px, py] = points[i];
      await page.evaluate(([x, y]) => window.tarnmapApp.map.panTo(window.tarnmapApp.toLatLng(x, y), { animate: false }), [px, py]);
      const p = await screenPoint(page, px, py);
      await page.mouse.move(p.x + 0.5, p.y + 0.5);
      await page.waitForFunction((at) => document.getElementById('readout').dataset.at === at, `${px},${py}`);
      const text = await page.textContent('#readout');
      if (text !== want[i] && ++wrong === 1) first = `at ${px},${py}: "${text}" where the engine says "${want[i]}"`;
    }
    check(`readout at ${points.length} points equals the native pick (layers ${mask})`, wrong === 0, first);
  }
}

// One zoom out a screen pixel stands for a 2 x 2 block: the readout is of the block's
// middle, (2X + 1, 2Y + 1), as the viewer reads it.
async function blockReadouts({ page, base, top, world }, points) {
  await page.goto(`${base}#600,400,${top - 1}`);
  await page.reload();
  await ready(page);
  const blocks = points.slice(0, 6).map(([px, py]) => [Math.floor(px / 2), Math.floor(py / 2)]);
  const want = execFileSync(oracleProgram, [world, '127', ...blocks.map(([x, y]) => `${2 * x + 1},${2 * y + 1}`)]).toString().trimEnd().split('\n');
  let wrong = 0, first = '';
  for (let i = 0; i < blocks.length; ++i) {
    const [bx, by] = blocks[i];
    await page.evaluate(([x, y]) => window.tarnmapApp.map.panTo(window.tarnmapApp.toLatLng(x, y), { animate: false }), [2 * bx, 2 * by]);
    const p = await screenPoint(page, 2 * bx, 2 * by);
    await page.mouse.move(p.x + 0.5, p.y + 0.5);
    await page.waitForFunction((at) => document.getElementById('readout').dataset.at === at, `${2 * bx + 1},${2 * by + 1}`);
    const text = await page.textContent('#readout');
    if (text !== want[i] && ++wrong === 1) first = `block ${bx},${by}: "${text}" where the engine says "${want[i]}"`;
  }
  check('one zoom out the readout is of each 2 x 2 block\'s middle', wrong === 0, first);
}

// The scale in cells, and the saved view against tarnmap-render --region.
async function scaleAndSavedView({ page, base, top, world, run }) {
  await page.goto(`${base}#640,380,${top}`);
  await page.reload();
  await ready(page);
  const label = await page.textContent('#scale-label');
  const barWidth = await page.$eval('#scale-bar', (e) => e.clientWidth);
  check('scale of cells at 1:1', /^\d+ cells?$/.test(label) && Math.abs(barWidth - parseInt(label, 10) * 64) <= 1, `"${label}" ${barWidth}px`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  const saved = path.join(work, 'saved.png');
  await download.saveAs(saved);
  const o = await screenPoint(page, 0, 0);
  const region = [-Math.round(o.x), -Math.round(o.y), 700, 500];
  run(['fixture.tkz', 'region.bmp', '--region', region.join(',')]);
  const savedRgb = rgbOf([saved]);
  const regionRgb = rgbOf([path.join(world, 'region.bmp')]);
  check('Save view as PNG holds the view as tarnmap-render --region draws it',
    savedRgb.width === 700 && savedRgb.height === 500 && Buffer.compare(savedRgb.rgb, regionRgb.rgb) === 0,
    `${savedRgb.width}x${savedRgb.height} against ${region}`);
}

// The tile sheet against tarnmap-render --palette at the panel's width. Without
// tiles003 it holds the blank tile 0 and the fixture's tiles 1 to 3, and says why it
// ends at 4.
async function tileSheet({ page, world, run }) {
  await page.check('#sheet-toggle');
  await page.waitForFunction(() => document.getElementById('sheet').dataset.drawn === '1');
  const sheetNote = await page.textContent('#sheet-message');
  check('the sheet says how many tiles the library holds, as no failure', sheetNote === '4 tiles, 0 to 3: gfx003.tkx holds no tile 4', sheetNote);
  // The panel leaves the tools alone: each of them still takes a click.
  const controls = await page.$$eval('#tools input, #tools button', (all) => all.map((e) => '#' + e.id));
  const covered = [];
  for (const c of controls) {
    try {
      await page.click(c, { trial: true, timeout: 3000 });
    } catch (e) {
      covered.push(c);
    }
  }
  check('with the sheet open every tool can be clicked', controls.length >= 10 && covered.length === 0,
    `${controls.length} tools, covered: ${covered.join(' ')}`);
  const sheetRgba = await page.$eval('#sheet', (c) => Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data));
  const sheetSize = await page.$eval('#sheet', (c) => [c.width, c.height]);
  fs.writeFileSync(path.join(world, 'tarnmap.ini'), `[tarnmap]\ndepth = 32\ntiles003 = 4\nwidth = ${sheetSize[0]}\nmap_view_w = ${sheetSize[0]}\n`);
  run(['fixture.tkz', 'sheet.bmp', '--palette']);
  const sheet = rgbOf([path.join(world, 'sheet.bmp')]);
  let sheetWrong = sheet.width === sheetSize[0] && sheet.height === sheetSize[1] ? 0 : -1;
  for (let i = 0; sheetWrong >= 0 && i < sheet.width * sheet.height; ++i)
    for (let c = 0; c < 3; ++c) if (sheetRgba[4 * i + c] !== sheet.rgb[3 * i + c]) { ++sheetWrong; break; }
  check('the tile sheet equals tarnmap-render --palette', sheetWrong === 0, `${sheetWrong} pixels, ${sheetSize} against ${sheet.width}x${sheet.height}`);
}

// A world whose first view, at its bottom corner, is drawn before the map is complete,
// and whose tile at the top corner then fails: the view's tiles as the program draws them
// from the same world with the bad tile left out, the program's message, never ready.
async function failsAfterItsFirstView({ newPage, port }) {
  const dir = path.join(work, 'late-failure');
  execFileSync(earlyFixtureProgram, [dir]);
  fs.writeFileSync(path.join(dir, 'tarnmap.ini'), '[tarnmap]\ndepth = 32\n');
  const want = programMessage(dir, 'world.tkz');
  check('tarnmap-render refuses the late-failure world', want.startsWith('Failed to convert HBITMAP to BITMAP for tile 4/2'), want);
  const p = await newPage();
  await p.goto(`http://127.0.0.1:${port}/app/index.html?map=../late-failure/world.tkz#2048,1900,4`);
  const s = await ready(p);
  const text = await p.textContent('#message');
  const early = await p.$$eval('canvas.leaflet-tile', (all) => all.filter((c) => c.dataset.early === '1' && !c.dataset.failed).length);
  check('a map failing after its first view is drawn gives the error state and the program\'s message',
    s === 'error' && text === want && early > 0, `${s}: "${text}", ${early} tiles drawn first`);
  await neverReady(p, 'a map failing after its first view is drawn');
  await p.close();
}

// A page that ends in the error state never said it was ready on the way: every state it
// took, as the page's own script recorded them from the start.
async function neverReady(p, name) {
  const states = await p.evaluate(() => window.statesSeen || []);
  check(`${name} is never ready on the way to the error`, states.length > 0 && !states.includes('ready'), states.join(' '));
}

// Files it cannot use: the program's two lines, and the error state.
async function unusableWorlds({ newPage, port, broken, budgetMessage }) {
  // Whole, and at 1:1 past the top zoom, where the first view's tiles are drawn before the
  // map is complete from the tiles they need alone.
  for (const [view, where] of [['', 'whole'], ['#600,400,20', 'at 1:1']])
    for (const name of Object.keys(broken)) {
      const p = await newPage();
      await p.goto(`http://127.0.0.1:${port}/app/index.html?map=../${name}/fixture.tkz${view}`);
      const s = await ready(p);
      const text = await p.textContent('#message');
      check(`the ${name} ${where} gives the error state and the program's message`, s === 'error' && text === broken[name], `${s}: "${text}"`);
      await neverReady(p, `the ${name} ${where}`);
      // Only the message: no empty scale or readout box beside it.
      const boxes = await p.$$eval('#scale, #readout', (all) => all.filter((e) => e.getClientRects().length > 0).map((e) => e.id));
      check(`the ${name}'s error page ${where} shows no empty box`, boxes.length === 0, boxes.join(' '));
      await p.close();
    }

  // The largest map's first view at 1:1 decodes tiles from the middle of the drawing's
  // order first; the tile past the budget is still the one the program names. Under 3 MiB
  // the first view's tiles fit, and are drawn, before the map fails.
  for (const [map, mb, view, where, want] of [['small', 1, '', '', budgetMessage.small],
    ['small', 1, '#300,200,20', ', its first view at 1:1', budgetMessage.small],
    ['largest', 1, '#8288,4208,7', ', the largest map at 1:1', budgetMessage.largest],
    ['largest', 3, '#8288,4208,7', ', the largest map at 1:1', budgetMessage.largest3]]) {
    const p = await newPage();
    await p.goto(`http://127.0.0.1:${port}/app/index.html?map=../budget/${map}.tkz&tile_memory_mb=${mb}${view}`);
    const s = await ready(p);
    const text = await p.textContent('#message');
    check(`tile_memory_mb=${mb}${where} gives the program's message at the same tile`, s === 'error' && text === want, `${s}: "${text}"`);
    await neverReady(p, `tile_memory_mb=${mb}${where}`);
    await p.close();
  }
}

// A real worker past the time limit: the largest map's zoom 0 tile draws every pixel
// of the map, far more than a millisecond. It is crossed out, the page still comes to
// ready, and the worker that takes the place of the ended one answers.
async function timeLimitInBrowser({ newPage, port }) {
  const p = await newPage();
  await p.goto(`http://127.0.0.1:${port}/app/index.html?map=../budget/largest.tkz&workers=1&tile_time_limit_ms=1#8288,4208,0`);
  const s = await ready(p);
  const marks = await p.$$eval('canvas.leaflet-tile', (t) => t.map((c) => c.dataset.failed || ''));
  check('a tile past tile_time_limit_ms is crossed out with the reason', s === 'ready' && marks.length === 1 &&
    marks[0] === 'Tile 0/0/0 took longer than 1 ms', `${s}: ${JSON.stringify(marks)}`);
  // The opener drew that tile while the tile worker took its copy: it is not ended for it,
  // and still answers; the tile drawn again goes to the tile worker, which is.
  const opener = await p.evaluate(async () => {
    const a = window.tarnmapApp;
    return (await a.tool.ask({ type: 'readout', x: 8288, y: 4208, layers: 127 })).text + ' | ' + (a.pool.workers[0].restarts || 0);
  });
  check('the opener past the time limit is not ended and answers', /^Cell \(\d+, \d+\): .* \| 0$/.test(opener), opener);
  await p.evaluate(() => window.tarnmapApp.grid.redraw());
  const again = await ready(p);
  const marksAgain = await p.$$eval('canvas.leaflet-tile', (t) => t.map((c) => c.dataset.failed || ''));
  check('drawn again by the tile worker, it is crossed out as well', again === 'ready' && marksAgain.length === 1 &&
    marksAgain[0] === 'Tile 0/0/0 took longer than 1 ms', `${again}: ${JSON.stringify(marksAgain)}`);
  const answer = await p.evaluate(async () => {
    const w = window.tarnmapApp.pool.workers[0];
    await w.opened;
    return w.restarts + ' ' + (await w.ask({ type: 'readout', x: 8288, y: 4208, layers: 127 })).text;
  });
  check('the worker is ended once and the one in its place answers', /^1 Cell \(\d+, \d+\): /.test(answer), answer);
  // The worker in its place starts from a fresh copy of the opener's engine: its 1:1 tile
  // against the program's picture of the same rectangle.
  // Its own folder and settings: the budget world's are for the 1 MiB budget.
  const region = path.join(work, 'region');
  fs.mkdirSync(region, { recursive: true });
  fs.writeFileSync(path.join(region, 'tarnmap.ini'), '[tarnmap]\ndepth = 32\n');
  execFileSync(renderProgram, [path.join(work, 'budget', 'largest.tkz'), 'tile.bmp', '--region', '8192,4096,256,256'], { cwd: region, stdio: ['ignore', 'ignore', 'inherit'] });
  const want = rgbOf([path.join(region, 'tile.bmp')]);
  const b64 = await p.evaluate(async () => {
    const a = window.tarnmapApp;
    const t = new Uint8Array((await a.pool.workers[0].ask({ type: 'tile', z: a.top, x: 32, y: 16, layers: 127 })).rgba);
    let text = '';
    for (let i = 0; i < t.length; i += 0x8000) text += String.fromCharCode.apply(null, t.subarray(i, i + 0x8000));
    return btoa(text);
  });
  const got = Buffer.from(b64, 'base64');
  let wrong = 0;
  for (let i = 0; i < 256 * 256; ++i) for (let c = 0; c < 3; ++c) if (got[4 * i + c] !== want.rgb[3 * i + c]) ++wrong;
  check('the worker in its place draws the 1:1 tile tarnmap-render --region draws', want.width === 256 && wrong === 0, `${wrong} bytes differ`);
  await p.close();

  // The largest map at 1:1: its first view drawn before the map is complete, from cells
  // of the whole map's middle and tiles up to its tallest.
  const q = await newPage();
  await q.goto(`http://127.0.0.1:${port}/app/index.html?map=../budget/largest.tkz#8288,4208,7`);
  check('the largest map opens at 1:1', (await ready(q)) === 'ready', await q.textContent('#message'));
  await earlyTilesEqual(q, 'the largest map at 1:1');
  await q.close();
}

// From file://: the file input, with names in another case as copied from Windows.
async function fromFiles({ newPage, top, whole, world, app }) {
  const upper = path.join(work, 'upper');
  fs.mkdirSync(path.join(upper, 'GFX'), { recursive: true });
  fs.copyFileSync(path.join(world, 'fixture.tkz'), path.join(upper, 'fixture.tkz'));
  for (const n of [3, 4, 5, 6, 7]) fs.copyFileSync(path.join(world, 'gfx', `gfx00${n}.tkx`), path.join(upper, 'GFX', `GFX00${n}.TKX`));
  const local = await newPage();
  await local.goto('file://' + path.join(app, 'index.html') + `#600,400,${top}`);
  check('the page waits for files', (await local.evaluate(() => document.documentElement.dataset.state)) === 'empty');
  await local.setInputFiles('#files', [path.join(upper, 'fixture.tkz'), ...[3, 4, 5, 6, 7].map((n) => path.join(upper, 'GFX', `GFX00${n}.TKX`))]);
  check('from file:// the chosen files open', (await ready(local)) === 'ready', await local.textContent('#message'));
  await viewEquals(local, 'from file:// the 1:1 view equals tarnmap-render\'s picture', whole);
  // The folder box: the whole folder, its libraries in GFX/.
  await local.evaluate(() => window.tarnmapApp.map.setZoom(window.tarnmapApp.top - 2, { animate: false }));
  await local.setInputFiles('#folder', upper);
  check('a chosen folder opens', (await ready(local)) === 'ready', await local.textContent('#message'));
  check('the view stays in the address', (await local.evaluate(() => location.hash)).endsWith(`,${top - 2}`), await local.evaluate(() => location.hash));
  // Files dropped on the page: the same world from the files a drop hands over.
  await local.evaluate(() => window.tarnmapApp.map.setZoom(window.tarnmapApp.top - 1, { animate: false }));
  const files = [['fixture.tkz', path.join(upper, 'fixture.tkz')], ...[3, 4, 5, 6, 7].map((n) => [`GFX00${n}.TKX`, path.join(upper, 'GFX', `GFX00${n}.TKX`)])]
    .map(([n, f]) => [n, fs.readFileSync(f).toString('base64')]);
  await local.evaluate((list) => {
    const dt = new DataTransfer();
    for (const [name, b64] of list) dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, files);
  check('dropped files open', (await ready(local)) === 'ready', await local.textContent('#message'));
  // A world that cannot be used, dropped, and at once one that can: the later drop wins,
  // and the earlier one, stale before its files are read, neither opens nor fails.
  const truncated = [['fixture.tkz', path.join(work, 'truncated-map', 'fixture.tkz')],
    ...[3, 4, 5, 6, 7].map((n) => [`gfx00${n}.tkx`, path.join(world, 'gfx', `gfx00${n}.tkx`)])]
    .map(([n, f]) => [n, fs.readFileSync(f).toString('base64')]);
  await local.evaluate(([bad, good]) => {
    for (const list of [bad, good]) {
      const dt = new DataTransfer();
      for (const [name, b64] of list) dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  }, [truncated, files]);
  const afterBoth = await ready(local);
  check('of two worlds dropped at once the later opens', afterBoth === 'ready' && (await local.textContent('#message')) === '',
    `${afterBoth}: ${await local.textContent('#message')}`);
  await chosenFileMessages({ local, upper, world });
  await local.close();
  // An address with ?map= from file://: the browser refuses the read, and the page says so.
  const refused = await newPage();
  await refused.goto('file://' + path.join(app, 'index.html') + '?map=../world/fixture.tkz');
  const refusedState = await ready(refused);
  const refusal = (await refused.textContent('#message')).split('\n');
  check('from file:// a map in the address is refused with the reason and the way out', refusedState === 'error' &&
    refusal[0] === 'Failed to load map: ../world/fixture.tkz' && /file:\/\//.test(refusal[1]) &&
    /file box/.test(refusal[1]) && /local server/.test(refusal[1]), refusal.join(' / '));
  await refused.close();
}

// Files chosen that cannot make a world: the page says which to choose, in its own terms.
async function chosenFileMessages({ local, upper, world }) {
  await local.setInputFiles('#files', [path.join(upper, 'fixture.tkz')]);
  const alone = await ready(local);
  check('the map chosen alone asks for its first library among the files',
    alone === 'error' && (await local.textContent('#message')) === 'Failed to load library: gfx003.tkx\n' +
    'it is not among the files chosen: choose it with the map, or choose the folder that holds the map and its gfx/',
    await local.textContent('#message'));
  const tiled = path.join(work, 'tiled');
  fs.mkdirSync(tiled, { recursive: true });
  fs.writeFileSync(path.join(tiled, 'edit.tmx'), '<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.10"/>\n');
  await local.setInputFiles('#files', [path.join(tiled, 'edit.tmx')]);
  const tiledState = await ready(local);
  const said = programMessage(tiled, 'edit.tmx');
  check('a Tiled map chosen gets the programs\' message', tiledState === 'error' && said.startsWith('Not an TKZ file: edit.tmx\n') &&
    (await local.textContent('#message')) === said, `${await local.textContent('#message')} against ${said}`);
}

async function main() {
  const { world, expected, run, whole, top } = makeWorld();
  const broken = brokenWorlds(world);
  const budgetMessage = budgetWorld();

  const app = path.join(work, 'app');
  fs.cpSync(appDir, app, { recursive: true });
  const server = await serve(work);
  const browser = await launchChromium(chromium);
  try {
    const context = await browser.newContext({ viewport: { width: 700, height: 500 }, deviceScaleFactor: 1, acceptDownloads: true });
    // No network: anything but the page's own files is refused, and counted.
    const foreign = [];
    await context.route(/^(?!file:|blob:|data:|http:\/\/127\.0\.0\.1)/, (route) => {
      foreign.push(route.request().url());
      route.abort();
    });
    const errors = [];
    // Every state each page takes, for neverReady.
    await context.addInitScript(() => {
      window.statesSeen = [];
      // The script runs before the page's root element is made: the whole document is watched.
      new MutationObserver((changes) => changes.forEach((c) => {
        if (c.target === document.documentElement) window.statesSeen.push(c.target.dataset.state);
      })).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-state'] });
    });
    const newPage = async () => {
      const p = await context.newPage();
      p.on('pageerror', (e) => errors.push(String(e)));
      return p;
    };
    const port = server.port;
    const base = `http://127.0.0.1:${port}/app/index.html?map=../world/fixture.tkz`;
    const page = await newPage();
    const s = { page, base, top, whole, world, run, newPage, port, app };
    await addressViews(s);
    await layerViews(s);
    await workerLayers(s);
    await pyramidTiles(s);
    const points = readoutPoints(expected, whole);
    await readouts(s, points);
    await blockReadouts(s, points);
    await scaleAndSavedView(s);
    await tileSheet(s);
    await unusableWorlds({ newPage, port, broken, budgetMessage });
    await failsAfterItsFirstView(s);
    await hostileAddresses(s);
    await timeLimitInBrowser(s);
    await fromFiles(s);
    check('no script errors', errors.length === 0, errors.join('; '));
    check('no request leaves the machine', foreign.length === 0, foreign.join(' '));
  } finally {
    await browser.close();
    server.stop();
  }
}

pureLogic();
finish(() => timeLimit().then(largestFirst).then(main));
