// Writes DIR/engine.js from DIR/tarnmap.js, DIR/worker.js and DIR/tarnmap.wasm: what a
// page opened from file:// needs to start its workers, since such a page can neither
// fetch the module nor start a worker from a file. Loaded by a script tag, it holds the
// workers' whole script and the module's bytes in base64.
//   node make_engine_js.js DIR
'use strict';
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
const read = (name) => fs.readFileSync(path.join(dir, name));
const worker = read('tarnmap.js').toString() + '\n' + read('worker.js').toString();
const text = '// Made by the build from tarnmap.js, worker.js and tarnmap.wasm, for pages opened from file://.\n' +
  'self.tarnmapEngine = {\n  worker: ' + JSON.stringify(worker) + ',\n  wasm: "' + read('tarnmap.wasm').toString('base64') + '"\n};\n';
fs.writeFileSync(path.join(dir, 'engine.js'), text);
