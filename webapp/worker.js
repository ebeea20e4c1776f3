// One worker of the map app: its own instance of the engine, answering one request at a
// time. One worker opens the map from its files in the module's memory file system and
// decodes every tile; the others start from a copy of its engine's memory, the map and
// every tile's sprite already in it, so that no tile is decoded twice. The copy comes
// straight from that worker through a channel of their own, not through the page.
'use strict';


var engine = null;
var api = null;

function reply(message, transfer) { postMessage(message, transfer || []); }

// A name as the engine opens it: the last part of a path, never empty.
function plainName(name) {
  var n = String(name).split(/[\\/]/).pop();
  return n && n !== '.' && n !== '..' ? n : 'map.tkz';
}

// The module instantiated once, at the first request that brings it: the page sends one
// as soon as the module is compiled, so that it is made while the files are still read.
var loading = null;
function load(module) {
  if (!loading) loading = instantiate(module);
  return loading;
}

function instantiate(module) {
  // Over http the module's loader is the file beside this one, read only now, so that a
  // request to fetch the files is not held up by it; from file:// the page starts this
  // script from text that already holds it.
  if (typeof createTarnmap === 'undefined') importScripts('tarnmap.js');
  return createTarnmap({
    // The page compiled the module once; each worker only instantiates it.
    instantiateWasm: function (imports, done) {
      WebAssembly.instantiate(module, imports).then(function (instance) { done(instance, module); });
      return {};
    },
    print: function () {},
    printErr: function () {}
  }).then(function (e) {
    engine = e;
    api = {
      heapTop: e.cwrap('sbrk', 'number', ['number']),
      open: e.cwrap('tm_open', 'number', ['string', 'number', 'number', 'number']),
      complete: e.cwrap('tm_complete', 'number', ['number']),
      isComplete: e.cwrap('tm_is_complete', 'number', []),
      message: e.cwrap('tm_message', 'string', []),
      info: e.cwrap('tm_info', 'number', []),
      tile: e.cwrap('tm_tile', 'number', ['number', 'number', 'number', 'number']),
      readout: e.cwrap('tm_readout', 'string', ['number', 'number', 'number']),
      sheet: e.cwrap('tm_sheet', 'number', ['number', 'number']),
      sheetHeight: e.cwrap('tm_sheet_height', 'number', []),
      sheetCount: e.cwrap('tm_sheet_count', 'number', []),
      sheetEnd: e.cwrap('tm_sheet_end', 'string', [])
    };
  });
}

// The drawing of a module grows its memory and runs code not yet optimised the first
// time: one tile from the middle of the map, drawn and dropped, so that this does not fall
// on a tile the user is waiting for.
function warmUp(info, layers) {
  api.tile(info.top, info.width >> 9, info.height >> 9, layers);
}

// The map and the libraries from the page's server, fetched once (the page asks for them
// as soon as this worker is made, before the module is compiled), each promised on its
// own: a library the server does not have is left out, for the engine to name; a map
// that cannot be had fails.
var fetched = null;
function fetchRemote(r) {
  if (fetched) return fetched;
  var get = function (u) {
    return fetch(u, r.how).then(function (res) { return res.ok ? res.arrayBuffer() : null; }, function () { return null; });
  };
  var map = fetch(r.map.url, r.how).then(function (res) {
    if (!res.ok) return { why: 'the server answered ' + res.status + ' ' + res.statusText };
    return res.arrayBuffer().then(function (b) { return { bytes: b }; });
  }, function (err) { return { why: r.refusal || err.message }; }).then(function (got) {
    if (!got.bytes) throw new Error('Failed to load map: ' + r.map.asked + '\n' + got.why);
    return { name: r.map.name, bytes: got.bytes };
  });
  var libraries = Promise.all(r.libraries.map(function (lib) {
    return get(lib.url).then(function (b) { return b && { name: lib.name, bytes: b }; });
  })).then(function (all) { return all.filter(Boolean); });
  map.catch(function () {});
  fetched = { map: map, libraries: libraries };
  return fetched;
}

// Settled once the libraries are in the module's file system: every request but the
// opening waits for it, so that a map opened lazily is opened while the libraries are
// still on their way.
var written = Promise.resolve();

function open(m) {
  var files = m.remote ? fetchRemote(m.remote) : { map: Promise.resolve(m.map), libraries: Promise.resolve(m.libraries) };
  var made = load(m.module).then(function () {
    engine.FS.mkdir('/w');
    engine.FS.mkdir('/w/gfx');
    engine.FS.chdir('/w');
  });
  written = Promise.all([made, files.libraries]).then(function (got) {
    got[1].forEach(function (lib) { engine.FS.writeFile('/w/gfx/' + plainName(lib.name), new Uint8Array(lib.bytes)); });
  });
  var map = Promise.all([made, files.map]);
  // Opened whole, the libraries are needed at once.
  if (!m.lazily) map = Promise.all([map, written]).then(function (got) { return got[0]; });
  return map.then(function (got) {
    var name = plainName(got[1].name);
    engine.FS.writeFile('/w/' + name, new Uint8Array(got[1].bytes));
    if (!api.open(name, m.tileMemoryMb, m.layers, m.lazily ? 1 : 0)) throw new Error(api.message());
    // Width, height, top zoom, highest x and y: five ints.
    var at = api.info() >> 2;
    var i = engine.HEAP32;
    var info = {
      type: 'opened', id: m.id, name: name, width: i[at], height: i[at + 1], top: i[at + 2],
      maxX: i[at + 3], maxY: i[at + 4], heap: engine.HEAPU8.length
    };
    // Opened lazily, the first view's tiles come next: their drawing is the warm-up.
    if (!m.lazily) warmUp(info, m.layers);
    return info;
  });
}

// The engine's memory up to the top of its heap: the open map, its tiles and every other
// object of the engine, at the addresses a module of the same code gives them. Taken
// between two requests, when no call of the module is running, and handed through the
// port to the worker that adopts it. The stack's region is left out: between two calls
// nothing in it is alive.
function share(m) {
  if (!api.isComplete()) {
    m.port.postMessage({ error: 'The map is not complete' });
    throw new Error('The map is not complete');
  }
  var low = engine._emscripten_stack_get_end(), high = engine._emscripten_stack_get_base(), top = api.heapTop(0);
  var bytes = new Uint8Array(low + top - high);
  bytes.set(engine.HEAPU8.subarray(0, low));
  bytes.set(engine.HEAPU8.subarray(high, top), low);
  m.port.postMessage({ memory: bytes.buffer, low: low, high: high }, [bytes.buffer]);
  m.port.close();
  return { type: 'shared', id: m.id };
}

// A fresh module made a copy of the one whose memory comes through the port: grown to its
// size, then overwritten with it, allocator and open map included. The same bytes then go
// on through m.next, if given, to the worker that copies them next; so does a failure.
function adopt(m) {
  var memory = new Promise(function (resolve, reject) {
    m.port.onmessage = function (e) {
      m.port.close();
      if (e.data.error) reject(new Error(e.data.error));
      else resolve(e.data);
    };
  });
  var pass = function (message, transfer) {
    if (!m.next) return;
    m.next.postMessage(message, transfer || []);
    m.next.close();
  };
  return Promise.all([load(m.module), memory]).then(function (got) {
    var copy = got[1], bytes = new Uint8Array(copy.memory);
    if (copy.low !== engine._emscripten_stack_get_end() || copy.high !== engine._emscripten_stack_get_base())
      throw new Error('Can\'t copy the map\nthe engines differ');
    var top = copy.high + bytes.length - copy.low;
    // An allocation as large as the copy takes the heap's top past the copy's end.
    if (engine.HEAPU8.length < top && !engine._malloc(top))
      throw new Error('Can\'t allocate memory for the map\nout of memory');
    engine.HEAPU8.set(bytes.subarray(0, copy.low));
    engine.HEAPU8.set(bytes.subarray(copy.low), copy.high);
    pass(copy, [copy.memory]);
    return Object.assign({}, m.info, { id: m.id, heap: engine.HEAPU8.length });
  }).catch(function (err) {
    pass({ error: err.message });
    throw err;
  });
}

function tile(m) {
  var t0 = performance.now();
  var at = api.tile(m.z, m.x, m.y, m.layers);
  if (!at) {
    // Before the map is complete a tile's failure is its own: the page has it drawn again
    // once the map is, and the map's failure told then.
    var err = new Error(api.message());
    err.early = !api.isComplete();
    throw err;
  }
  var drawn = performance.now();
  // Into the buffer the page handed back from an earlier tile, when it did: a fresh one
  // costs as much as the drawing itself.
  var size = 256 * 256 * 4;
  var rgba = m.into && m.into.byteLength === size ? new Uint8Array(m.into) : new Uint8Array(size);
  rgba.set(engine.HEAPU8.subarray(at, at + size));
  return { type: 'tile', id: m.id, rgba: rgba.buffer, ms: performance.now() - t0, drawMs: drawn - t0, heap: engine.HEAPU8.length };
}

function sheet(m) {
  // The sheet's tiles after the map's, so that the map's are decoded in the drawing's order.
  if (!api.isComplete() && !api.complete(m.layers)) throw new Error(api.message());
  var at = api.sheet(m.width, m.count);
  if (!at) throw new Error(api.message());
  var h = api.sheetHeight();
  var rgba = engine.HEAPU8.slice(at, at + m.width * h * 4).buffer;
  return { type: 'sheet', id: m.id, rgba: rgba, width: m.width, height: h, count: api.sheetCount(), end: api.sheetEnd() };
}

function request(m) {
  if (!api) throw new Error('No map is open');
  if (m.type === 'tile') return tile(m);
  if (m.type === 'readout') return { type: 'readout', id: m.id, text: api.readout(m.x, m.y, m.layers) };
  if (m.type === 'sheet') return sheet(m);
  if (m.type === 'share') return share(m);
  if (m.type === 'complete') {
    if (!api.complete(m.layers)) throw new Error(api.message());
    return { type: 'completed', id: m.id };
  }
  throw new Error('Unknown request ' + m.type);
}

onmessage = function (e) {
  var m = e.data;
  var answer;
  try {
    if (m.type === 'fetch') {
      fetchRemote(m.remote);
      return;
    }
    if (m.type === 'load') {
      // Answered by the open or adopt that follows, which waits for the same instance.
      load(m.module).catch(function () {});
      return;
    }
    if (m.type === 'open') answer = open(m);
    else if (m.type === 'adopt') answer = adopt(m);
    else answer = written.then(function () { return request(m); });
  } catch (err) {
    answer = Promise.reject(err);
  }
  Promise.resolve(answer).then(function (a) {
    reply(a, a.rgba ? [a.rgba] : []);
  }, function (err) {
    reply({ type: 'error', id: m.id, message: String(err && err.message !== undefined ? err.message : err), early: !!(err && err.early) });
  });
};
