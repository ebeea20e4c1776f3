// The map app: a map and its libraries opened from the user's own files (or from the
// address), drawn tile by tile by the engine compiled to WebAssembly in several Web
// Workers, each with a module of its own, and shown in a flat Leaflet map.
(function (root) {
  'use strict';

  var tileSize = 256;
  var drawnLayers = 7;
  var allLayers = (1 << drawnLayers) - 1;

  // "0-2,5" to a mask of layers 0 … 6; null for text that is no such list.
  function parseLayers(text) {
    if (text === null || text === undefined) return null;
    if (text === '') return 0;
    var mask = 0;
    var parts = String(text).split(',');
    for (var i = 0; i < parts.length; ++i) {
      var m = /^(\d)(?:-(\d))?$/.exec(parts[i]);
      if (!m) return null;
      var from = Number(m[1]), to = m[2] === undefined ? from : Number(m[2]);
      if (from > to || to >= drawnLayers) return null;
      for (var l = from; l <= to; ++l) mask |= 1 << l;
    }
    return mask;
  }

  // A mask back to the shortest list of ranges: 0x27 is "0-2,5".
  function formatLayers(mask) {
    var parts = [];
    for (var l = 0; l < drawnLayers; ++l) {
      if (!(mask & (1 << l))) continue;
      var end = l;
      while (end + 1 < drawnLayers && (mask & (1 << (end + 1)))) ++end;
      parts.push(end > l ? l + '-' + end : String(l));
      l = end;
    }
    return parts.join(',');
  }

  // @web/view.js@ parseView, formatView and scaleCells, written in here by the build

  // A view inside the picture (width x height pixels at 1:1) and the zoom levels 0 …
  // maxZoom, however far out or however many digits the address gives.
  function clampView(v, width, height, maxZoom) {
    var within = function (n, hi) { return Math.max(0, Math.min(hi, isFinite(n) ? n : n > 0 ? hi : 0)); };
    return { x: within(v.x, width), y: within(v.y, height), zoom: Math.round(within(v.zoom, maxZoom)) };
  }

  // The zoom the page first shows a picture of width x height at 1:1 pixels in a view of
  // viewWidth x viewHeight: the one the address asks for, or else the highest whole zoom
  // at which the picture fits, as Leaflet fits it.
  function firstZoom(hash, width, height, top, viewWidth, viewHeight) {
    var asked = parseView(hash);
    if (asked) return clampView(asked, width, height, top + 3).zoom;
    var z = top + 3;
    while (z > 0 && (width * Math.pow(2, z - top) > viewWidth || height * Math.pow(2, z - top) > viewHeight)) --z;
    return z;
  }

  // Where ?map= may lead: a path on the page's own server, or an http(s) address on it;
  // on a page opened from the disk, a path beside it. { url } to fetch, or { error }, the
  // two lines to show: nothing is asked of any other place.
  function mapAddress(text, pageHref) {
    var page = new URL(pageHref);
    var url = null;
    try {
      url = new URL(text, page);
    } catch (err) {
      url = null;
    }
    var relative = !/^[a-z][a-z0-9+.-]*:/i.test(text) && !/^[\/\\]/.test(text);
    if (url && /^https?:$/.test(url.protocol) && url.origin === page.origin) return { url: url.href };
    if (url && page.protocol === 'file:' && url.protocol === 'file:' && relative) return { url: url.href };
    var why = /^https?:$/.test(page.protocol)
      ? 'the map must be a path on this page\'s server (' + page.origin + '), or an http or https address there'
      : 'the map must be a path relative to this page';
    return { error: 'Can\'t open the map: ' + text + '\n' + why };
  }

  // From the files chosen or dropped: the map (the first .tkz) and the libraries
  // gfx003.tkx … gfx007.tkx, every name compared without regard to case, as on the disk
  // they were copied from. Files in a chosen folder come with their path; only the name
  // counts, and a library found twice is taken from the shallowest folder.
  // A failure to open chosen files, told in the terms of the page: the programs' "looked in
  // ./gfx/" means nothing here, the files the user chose are what is looked in.
  function forChosenFiles(message) {
    var m = /^Failed to load library: (?:.*\/)?(gfx\d+\.tkx)\n[^\n]*$/i.exec(message);
    if (!m) return message;
    return 'Failed to load library: ' + m[1] + '\nit is not among the files chosen: choose it with the map, ' +
      'or choose the folder that holds the map and its gfx/';
  }

  // A fetch from a page opened from file:// that the browser refused, said as such.
  function fetchRefusal(protocol, why) {
    if (protocol !== 'file:') return why;
    return 'the browser lets a page opened from file:// read no other file: choose the map and its libraries ' +
      'in the file box above, or open the page from a local server (python3 -m http.server)';
  }

  // What the tile sheet's panel says of the sheet drawn: how many tiles, and where and why
  // it ends when the library itself said how many it holds.
  function sheetNote(count, end, asked) {
    var note = count + (count === 1 ? ' tile' : ' tiles');
    if (end) return note + ', up to the first the library cannot give:\n' + end;
    if (!asked) return note + ', 0 to ' + (count - 1) + ': gfx003.tkx holds no tile ' + count;
    return note;
  }

  function sortFiles(files) {
    var map = null, libraries = {};
    var depth = function (f) { return (f.webkitRelativePath || f.name).split('/').length; };
    Array.prototype.forEach.call(files, function (f) {
      var name = f.name.toLowerCase();
      if (/\.tkz$/.test(name)) {
        if (!map || depth(f) < depth(map)) map = f;
        return;
      }
      var m = /^gfx00([3-7])\.tkx$/.exec(name);
      if (m && (!libraries[m[1]] || depth(f) < depth(libraries[m[1]]))) libraries[m[1]] = f;
    });
    return { map: map, libraries: Object.keys(libraries).map(function (k) { return libraries[k]; }) };
  }

  // The page's options from its query: the map to open, the layers, the tile memory
  // budget, the time a tile may take, the workers and the number of tiles on the sheet.
  function readOptions(search) {
    var q = new URLSearchParams(search || '');
    var int = function (key, fallback, min, max) {
      var v = q.get(key);
      if (v === null || !/^\d+$/.test(v)) return fallback;
      return Math.max(min, Math.min(max, Number(v)));
    };
    var layers = parseLayers(q.get('layers'));
    var cores = (root.navigator && navigator.hardwareConcurrency) || 4;
    return {
      map: q.get('map'),
      layers: layers === null ? allLayers : layers,
      tileMemoryMb: int('tile_memory_mb', 1024, 1, 2048),
      tileTimeLimitMs: int('tile_time_limit_ms', 20000, 1, 600000),
      workers: int('workers', Math.max(1, Math.min(4, cores - 1)), 1, 32),
      sheetTiles: int('tiles003', 0, 0, 65535)
    };
  }

  var pool = typeof module === 'object' && module.exports ? require('./pool.js') : root.tarnmapPool;
  var EngineWorker = pool.EngineWorker, Pool = pool.Pool, tileArea = pool.tileArea;

  var logic = {
    parseLayers: parseLayers, formatLayers: formatLayers, parseView: parseView, formatView: formatView,
    clampView: clampView, firstZoom: firstZoom, tileArea: tileArea, mapAddress: mapAddress,
    scaleCells: scaleCells, sortFiles: sortFiles, readOptions: readOptions, forChosenFiles: forChosenFiles,
    fetchRefusal: fetchRefusal, sheetNote: sheetNote, EngineWorker: EngineWorker, Pool: Pool
  };
  if (typeof module === 'object' && module.exports) {
    module.exports = logic;
    return;
  }

  var doc = document.documentElement;
  var $ = function (id) { return document.getElementById(id); };
  var options = readOptions(location.search);
  var state = { layers: options.layers, info: null, map: null, grid: null, pool: null, tool: null };

  function setState(s) { doc.dataset.state = s; }

  // The two lines the programs print: what failed, then why.
  function showError(text) {
    $('message').textContent = text;
    setState('error');
    if (state.pool) state.pool.close();
  }

  // ---- The engine: the compiled module, and how workers are started.

  // A page opened from file:// may neither fetch files nor start workers from them, so
  // there engine.js brings the workers' script and the module's bytes as text; over
  // http they come as the files beside the page.
  // Workers are started before the module is compiled when a map is on its way (a worker
  // takes tens of milliseconds to start): one for the tool and one for each tile worker.
  var premade = [];
  function loadEngine() {
    var workers = function (url) {
      if (root.tarnmapOpener) premade.push(root.tarnmapOpener);
      for (var i = premade.length; options.map && i <= options.workers; ++i) premade.push(new Worker(url));
      return function () { return premade.length ? premade.shift() : new Worker(url); };
    };
    if (location.protocol === 'file:') {
      return new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        s.src = 'engine.js';
        s.onload = function () { resolve(); };
        s.onerror = function () { reject(new Error('engine.js could not be read')); };
        document.head.appendChild(s);
      }).then(function () {
        var e = root.tarnmapEngine;
        var makeWorker = workers(URL.createObjectURL(new Blob([e.worker], { type: 'text/javascript' })));
        var raw = atob(e.wasm);
        var bytes = new Uint8Array(raw.length);
        for (var i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
        return WebAssembly.compile(bytes).then(function (module) {
          return { module: module, makeWorker: makeWorker };
        });
      });
    }
    var makeWorker = workers('worker.js');
    return fetch('tarnmap.wasm').then(function (r) {
      if (!r.ok) throw new Error('tarnmap.wasm: ' + r.status + ' ' + r.statusText);
      return r.arrayBuffer();
    }).then(function (bytes) { return WebAssembly.compile(bytes); }).then(function (module) {
      return { module: module, makeWorker: makeWorker };
    });
  }

  // ---- Files: from the inputs, from a drop, or from the address.

  function readFiles(files) {
    var sorted = sortFiles(files);
    if (!sorted.map) {
      // A Tiled map is told as the programs tell it.
      var tiled = Array.prototype.filter.call(files, function (f) { return /\.tmx$/i.test(f.name); })[0];
      if (tiled) return Promise.reject(new Error('Not an TKZ file: ' + tiled.name + '\nit is a Tiled map: convert it with tarnmap-convert'));
      return Promise.reject(new Error('No map among the files chosen\nchoose a .tkz file with its gfx003.tkx … gfx007.tkx, or their folder'));
    }
    var read = function (f) {
      return f.arrayBuffer().then(function (b) { return { name: f.name, bytes: b }; });
    };
    return Promise.all([read(sorted.map)].concat(sorted.libraries.map(read))).then(function (all) {
      return { map: all[0], libraries: all.slice(1), chosen: true };
    });
  }

  // The files of a drop, the files inside dropped folders among them.
  function droppedFiles(transfer) {
    var entries = Array.prototype.map.call(transfer.items || [], function (i) {
      return i.webkitGetAsEntry ? i.webkitGetAsEntry() : null;
    });
    if (!entries.length || entries.some(function (e) { return !e; })) return Promise.resolve(transfer.files);
    var walk = function (entry) {
      if (entry.isFile) return new Promise(function (ok, fail) { entry.file(function (f) { ok([f]); }, fail); });
      var reader = entry.createReader(), found = [];
      // A folder's entries come a batch at a time, until an empty one.
      return new Promise(function (ok, fail) {
        (function more() {
          reader.readEntries(function (batch) {
            if (!batch.length) return ok(Promise.all(found).then(function (lists) { return [].concat.apply([], lists); }));
            batch.forEach(function (e) { found.push(walk(e)); });
            more();
          }, fail);
        })();
      });
    };
    return Promise.all(entries.map(walk)).then(function (lists) { return [].concat.apply([], lists); });
  }

  // The map at url, and the libraries from gfx/ beside it, as the tool worker is to fetch
  // them (the page's own thread, which lays out the page, never holds their bytes): their
  // addresses, how to ask for them, and what to say when the map cannot be had. A library
  // the server does not have is left out: the engine then says which one is missing, as
  // the programs do.
  function fetchFiles(url) {
    var address = mapAddress(url, location.href);
    if (address.error) return Promise.reject(new Error(address.error));
    var mapUrl = new URL(address.url);
    var name = 'map.tkz';
    try {
      name = decodeURIComponent(mapUrl.pathname.split('/').pop()) || name;
    } catch (err) {
      name = mapUrl.pathname.split('/').pop() || name;
    }
    // Over http, never a request to another origin, not even through a redirect.
    var how = /^https?:$/.test(mapUrl.protocol) ? { mode: 'same-origin', credentials: 'same-origin' } : {};
    var libraries = [3, 4, 5, 6, 7].map(function (n) {
      var libName = 'gfx00' + n + '.tkx';
      return { name: libName, url: new URL('gfx/' + libName, mapUrl).href };
    });
    return Promise.resolve({
      remote: {
        map: { name: name, url: mapUrl.href, asked: url }, libraries: libraries, how: how,
        refusal: location.protocol === 'file:' ? fetchRefusal('file:', '') : ''
      }
    });
  }

  // ---- The map view.

  // Files chosen while others are still opening replace them: a later open ends the
  // earlier one's workers, and the earlier one's steps see that they are stale.
  var opening = 0;
  function open(filesPromise) {
    var generation = ++opening;
    var current = function () { if (generation !== opening) throw new Error('stale'); };
    if (state.pool) state.pool.close();
    if (state.tool) state.tool.close();
    if (state.map) { state.map.remove(); state.map = null; state.applyHash = null; }
    setState('loading');
    $('message').textContent = '';
    var files;
    // Marks for the bench: when the files were read (from the address: when it was read),
    // the module compiled, the map opened.
    var mark = function (name) { return function (v) { performance.mark(name); return v; }; };
    // Whether the files fail on opening or once the map is completed after the first view.
    var failed = function (err) {
      if (generation === opening) showError(files && files.chosen ? forChosenFiles(err.message) : err.message);
    };
    var read = filesPromise.then(mark('tarnmap-files')).then(function (f) { files = f; return f; });
    var tool, pool;
    // The workers are started as soon as the module is compiled, the files still on their
    // way: each instantiates the module meanwhile. The tool worker opens the files and
    // decodes every tile the map names, and then answers the readout and draws the sheet,
    // so that neither waits behind a queue of tiles; when the files cannot be used, its
    // message is shown. The tile workers start from a copy of its engine, tiles and all.
    var started = engineOnce().then(mark('tarnmap-engine')).then(function (engine) {
      current();
      if (doc.dataset.state === 'error') return;
      tool = state.tool = new EngineWorker(engine, read, options, null, true);
      pool = state.pool = new Pool(engine, read, options.workers, options, tool);
    });
    return Promise.all([read, started]).then(function () {
      current();
      return tool.opened;
    }).then(mark('tarnmap-opened')).then(function (info) {
      current();
      state.info = info;
      // The view is made at once: the tool draws its tiles near 1:1 from the tiles they
      // need alone, and then decodes the rest; the others wait in the queue for the
      // first tile worker ready. A view further out, which the tool does not draw, has
      // it decode the rest at once, while the view is made.
      var view = $('map');
      if (firstZoom(location.hash, info.width, info.height, info.top, view.clientWidth, view.clientHeight) < info.top - 1)
        tool.complete(state.layers);
      pool.picture = { width: info.width, height: info.height, top: info.top };
      pool.drawEarly(tool, info.top - 1);
      show(files);
      pool.endEarly();
      tool.complete(state.layers).then(mark('tarnmap-complete'), function () {});
      pool.ready().catch(failed);
    }).catch(failed);
  }

  var enginePromise = null;
  function engineOnce() {
    if (!enginePromise) enginePromise = loadEngine();
    return enginePromise;
  }

  // Marked, not left blank: a red cross over the tile, and the reason on it.
  function markFailed(canvas, why) {
    var g = canvas.getContext('2d');
    g.fillStyle = '#300';
    g.fillRect(0, 0, tileSize, tileSize);
    g.strokeStyle = '#f33';
    g.beginPath();
    g.moveTo(0, 0); g.lineTo(tileSize, tileSize); g.moveTo(tileSize, 0); g.lineTo(0, tileSize);
    g.stroke();
    canvas.classList.add('tarnmap-failed-tile');
    canvas.title = why;
    canvas.dataset.failed = why;
  }

  // The map's tiles, each drawn by the pool; the page's state follows their loading.
  function tileGrid(top, bounds) {
    var Grid = L.GridLayer.extend({
      createTile: function (coords, done) {
        var canvas = L.DomUtil.create('canvas', 'leaflet-tile');
        canvas.width = canvas.height = tileSize;
        var key = this._tileCoordsToKey(coords);
        state.pool.draw({
          key: key, z: coords.z, x: coords.x, y: coords.y, layers: state.layers,
          drawn: function (rgba, early) {
            canvas.getContext('2d').putImageData(new ImageData(rgba, tileSize, tileSize), 0, 0);
            // For the tests: drawn before the map was complete.
            if (early) canvas.dataset.early = '1';
            done(null, canvas);
          },
          fail: function (why) {
            markFailed(canvas, why);
            done(null, canvas);
          }
        });
        return canvas;
      }
    });
    var grid = new Grid({
      minZoom: 0, maxZoom: top + 3, maxNativeZoom: top, tileSize: tileSize, noWrap: true, bounds: bounds,
      keepBuffer: 1, updateWhenZooming: false
    });
    grid.on('tileunload', function (e) { state.pool.cancel(grid._tileCoordsToKey(e.coords)); });
    grid.on('loading', function () { if (doc.dataset.state !== 'error') setState('loading'); });
    // Ready once the view's tiles are drawn and the map is complete: tiles drawn before it
    // may be followed by the map's failure, which is then the page's state.
    grid.on('load', function () {
      var tool = state.tool;
      Promise.resolve(tool && tool.completed).then(function () {
        if (state.grid === grid && !grid.isLoading() && doc.dataset.state !== 'error') setState('ready');
      }, function () {});
    });
    return grid;
  }

  // The readout, as the viewer words it; answers that come back after the pointer has
  // moved on are dropped.
  function followPointer(map, top, toPixel) {
    var readout = $('readout');
    var asked = 0;
    function showCell(e) {
      var p = toPixel(e.latlng);
      // Zoomed out, a screen pixel stands for a block of picture pixels: the readout is
      // of the block's middle, as in the viewer.
      var f = Math.pow(2, Math.max(0, top - map.getZoom()));
      var px = Math.floor(p.x / f) * f + (f >> 1), py = Math.floor(p.y / f) * f + (f >> 1);
      var n = ++asked;
      state.tool.ask({ type: 'readout', x: px, y: py, layers: state.layers }).then(function (reply) {
        if (n !== asked) return;
        readout.textContent = reply.text;
        readout.dataset.at = px + ',' + py;
      }, function (err) { readout.textContent = err.message; });
    }
    map.on('mousemove', showCell);
    map.on('mouseout', function () { ++asked; readout.textContent = ''; delete readout.dataset.at; });
    readout.textContent = '';
  }

  // The scale and the address follow the view, and the address sets it: at the start
  // and whenever it changes. Gives what keeps the address, for the layer boxes.
  function followView(map, top, bounds, toLatLng, toPixel) {
    function updateScale() {
      var cellPixels = 64 * Math.pow(2, map.getZoom() - top);
      var n = scaleCells(cellPixels, 120) || 1;
      $('scale-label').textContent = n + (n === 1 ? ' cell' : ' cells');
      $('scale-bar').style.width = Math.max(1, Math.round(n * cellPixels)) + 'px';
    }

    function keepAddress() {
      updateScale();
      if (applying) return;
      var c = toPixel(map.getCenter());
      var q = new URLSearchParams(location.search);
      if (state.layers === allLayers) q.delete('layers'); else q.set('layers', formatLayers(state.layers));
      var search = q.toString().replace(/%2C/gi, ',').replace(/%2F/gi, '/');
      var address = (search ? '?' + search : location.pathname.split('/').pop()) + formatView(c.x, c.y, map.getZoom());
      try {
        history.replaceState(null, '', address);
      } catch (err) {
        location.replace(address);
      }
    }
    var applying = false;
    function applyHash() {
      var asked = parseView(location.hash);
      if (!asked) return false;
      var v = clampView(asked, state.info.width, state.info.height, top + 3);
      applying = true;
      map.setView(toLatLng(v.x, v.y), v.zoom, { animate: false });
      applying = false;
      // The address says the view shown, not the one asked for past the picture's edge.
      if (v.x !== asked.x || v.y !== asked.y || v.zoom !== asked.zoom) keepAddress();
      return true;
    }
    map.on('moveend zoomend', keepAddress);
    state.applyHash = applyHash;
    if (!applyHash()) map.fitBounds(bounds, { animate: false });
    updateScale();
    return keepAddress;
  }

  function show(files) {
    var info = state.info;
    var top = info.top;
    document.title = info.name;
    var map = L.map('map', {
      crs: L.CRS.Simple, minZoom: 0, maxZoom: top + 3, zoomSnap: 1, zoomDelta: 1,
      attributionControl: false, keyboard: true, fadeAnimation: false
    });
    state.map = map;
    var toLatLng = function (px, py) { return map.unproject([px, py], top); };
    var toPixel = function (latlng) { return map.project(latlng, top); };
    var bounds = L.latLngBounds(toLatLng(0, info.height), toLatLng(info.width, 0));

    var grid = tileGrid(top, bounds);
    grid.addTo(map);
    state.grid = grid;
    followPointer(map, top, toPixel);
    var keepAddress = followView(map, top, bounds, toLatLng, toPixel);

    buildLayerBoxes(keepAddress);
    $('save').disabled = false;
    $('sheet-toggle').disabled = false;
    $('sheet-toggle').checked = false;
    $('sheet-panel').style.display = 'none';
    sheetDrawn = false;

    // For scripts that drive the page, the browser tests and the bench among them.
    root.tarnmapApp = {
      map: map, grid: grid, toLatLng: toLatLng, toPixel: toPixel, info: info, top: top,
      pool: state.pool, tool: state.tool, layers: function () { return state.layers; }, saveView: viewPicture
    };
  }

  function buildLayerBoxes(changed) {
    var box = $('layers');
    box.textContent = '';
    for (var l = 0; l < drawnLayers; ++l) {
      var label = document.createElement('label');
      var input = document.createElement('input');
      input.type = 'checkbox';
      input.id = 'layer-' + l;
      input.checked = !!(state.layers & (1 << l));
      input.addEventListener('change', (function (layer) {
        return function (e) {
          if (e.target.checked) state.layers |= 1 << layer; else state.layers &= ~(1 << layer);
          state.grid.redraw();
          changed();
        };
      })(l));
      label.appendChild(input);
      label.appendChild(document.createTextNode(' L' + l));
      box.appendChild(label);
    }
  }

  // The rectangle shown, at the level shown (1:1 when zoomed in past it), from the tiles
  // on the page: every one of them is drawn once the state is ready.
  function viewPicture() {
    var map = state.map, grid = state.grid, top = state.info.top;
    var z = Math.min(map.getZoom(), top);
    var b = map.getPixelBounds();
    var k = Math.pow(2, map.getZoom() - z);
    var x0 = Math.floor(b.min.x / k), y0 = Math.floor(b.min.y / k);
    var w = Math.ceil(b.max.x / k) - x0, h = Math.ceil(b.max.y / k) - y0;
    var canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    var g = canvas.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(0, 0, w, h);
    Object.keys(grid._tiles).forEach(function (key) {
      var t = grid._tiles[key];
      if (t.coords.z !== z || !t.el.width) return;
      g.drawImage(t.el, t.coords.x * tileSize - x0, t.coords.y * tileSize - y0);
    });
    return canvas;
  }

  function saveView() {
    var canvas = viewPicture();
    canvas.toBlob(function (blob) {
      var a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = state.info.name.replace(/\.[^.]*$/, '') + '-view.png';
      document.body.appendChild(a);
      a.click();
      setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
    }, 'image/png');
  }

  // The sheet's panel starts below the tools, however many lines they wrap to, so that
  // every one of them can still be clicked.
  function placeSheetPanel() {
    $('sheet-panel').style.top = Math.round($('tools').getBoundingClientRect().bottom + 8) + 'px';
  }

  var sheetDrawn = false;
  function toggleSheet() {
    var panel = $('sheet-panel');
    var on = $('sheet-toggle').checked;
    placeSheetPanel();
    panel.style.display = on ? 'block' : 'none';
    if (!on || sheetDrawn) return;
    sheetDrawn = true;
    var width = 320;
    state.tool.ask({ type: 'sheet', width: width, count: options.sheetTiles, layers: state.layers }).then(function (reply) {
      var c = $('sheet');
      c.width = reply.width;
      c.height = reply.height;
      c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(reply.rgba), reply.width, reply.height), 0, 0);
      c.dataset.drawn = '1';
      $('sheet-message').textContent = sheetNote(reply.count, reply.end, options.sheetTiles);
    }, function (err) {
      // The map stays usable: the sheet's panel says why it has no sheet.
      var c = $('sheet');
      c.width = c.height = 0;
      $('sheet-message').textContent = err.message;
    });
  }

  function start() {
    $('files').addEventListener('change', function (e) { if (e.target.files.length) open(readFiles(e.target.files)); });
    $('folder').addEventListener('change', function (e) { if (e.target.files.length) open(readFiles(e.target.files)); });
    $('save').addEventListener('click', saveView);
    window.addEventListener('hashchange', function () { if (state.applyHash) state.applyHash(); });
    $('sheet-toggle').addEventListener('change', toggleSheet);
    window.addEventListener('resize', placeSheetPanel);
    document.addEventListener('dragover', function (e) { e.preventDefault(); document.body.classList.add('dragging'); });
    document.addEventListener('dragleave', function () { document.body.classList.remove('dragging'); });
    document.addEventListener('drop', function (e) {
      e.preventDefault();
      document.body.classList.remove('dragging');
      if (e.dataTransfer.files.length) open(droppedFiles(e.dataTransfer).then(readFiles));
    });
    // Whatever fails and is not told otherwise ends in the error state with its reason.
    window.addEventListener('unhandledrejection', function (e) {
      showError('The page stopped\n' + ((e.reason && e.reason.message) || String(e.reason)));
    });
    window.addEventListener('error', function (e) { if (e.error) showError('The page stopped\n' + e.message); });
    if (early) open(early);
    else setState('empty');
  }

  // The files of ?map= and the engine asked for as the script runs, before the page is
  // made: they are on their way while the rest of it loads. Their failures are told once
  // the page opens them.
  var early = options.map ? Promise.resolve(options.map).then(fetchFiles) : null;
  engineOnce().catch(function () {});
  // The first worker made is the tool's: it starts fetching the files at once.
  if (early) early.then(function (files) { if (premade.length) premade[0].postMessage({ type: 'fetch', remote: files.remote }); }, function () {});

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(this);
