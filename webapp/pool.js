// The map app's workers: each instantiates the compiled engine (one opens the map, the
// others start from a copy of its memory), and the pool of tile workers with the queue
// of tiles waiting for one. Loaded before app.js; in node, required by it.
(function (root) {
  'use strict';

  var tileSize = 256;

  // The pixels of the width x height picture at 1:1 that tile (x, y) of zoom z is drawn
  // from, top being the zoom of 1:1.
  function tileArea(t, width, height, top) {
    var side = tileSize * Math.pow(2, Math.max(0, top - t.z));
    var w = Math.min(side, width - t.x * side), h = Math.min(side, height - t.y * side);
    return w > 0 && h > 0 ? w * h : 0;
  }

  // One worker with its own module: requests go out with an id and come back with it, one
  // at a time. It instantiates the module at once, and opens the files (or the promise of
  // them) itself, or, given source (a function that gives the promise of another worker's
  // engine to share), starts from a copy of that one's memory.
  // Opened lazily, it decodes no tile until asked to complete the map (a worker started
  // again in its place opens the map whole).
  function EngineWorker(engine, files, settings, source, lazily) {
    this.engine = engine;
    this.files = files;
    this.settings = settings;
    this.source = source;
    this.lazily = !!lazily;
    this.start();
  }
  EngineWorker.prototype.start = function () {
    var self = this;
    this.worker = this.engine.makeWorker();
    this.pending = {};
    this.next = 1;
    this.busy = false;
    this.worker.onmessage = function (e) {
      var p = self.pending[e.data.id];
      if (!p) return;
      delete self.pending[e.data.id];
      if (e.data.type === 'error') p.reject(Object.assign(new Error(e.data.message), { early: e.data.early }));
      else p.resolve(e.data);
    };
    this.worker.onerror = function (e) {
      e.preventDefault();
      var text = e.message || 'the worker stopped';
      Object.keys(self.pending).forEach(function (id) { self.pending[id].reject(new Error(text)); });
      self.pending = {};
    };
    this.ready = false;
    this.completed = null;
    var settings = this.settings;
    // The module is instantiated while the files are read or the copy is made.
    this.worker.postMessage({ type: 'load', module: this.engine.module });
    if (this.source) {
      // The copy comes through link.port; link.next, if any, is where this worker passes
      // the same bytes on once it holds them.
      this.opened = this.source(this.restarts || 0).then(function (link) {
        return self.send({ type: 'adopt', module: self.engine.module, port: link.port, next: link.next, info: link.info },
          link.next ? [link.port, link.next] : [link.port]);
      });
    } else {
      this.opened = Promise.resolve(this.files).then(function (files) {
        return self.send({
          type: 'open', module: self.engine.module, map: files.map, libraries: files.libraries, remote: files.remote,
          tileMemoryMb: settings.tileMemoryMb, layers: settings.layers, lazily: self.lazily && !self.restarts
        });
      });
    }
    this.opened.then(function () { self.ready = true; }, function () {});
  };
  // Every tile the map names decoded, in the drawing's order: the map's failure, if any.
  // Asked of a worker that holds the map, it goes out at once, ahead of what the caller
  // does next.
  EngineWorker.prototype.complete = function (layers) {
    var self = this;
    if (!this.completed) {
      this.completed = this.ready ? this.send({ type: 'complete', layers: layers })
        : this.opened.then(function () { return self.ask({ type: 'complete', layers: layers }); });
    }
    return this.completed;
  };
  // Once the map is complete: what other workers start from, and port(), a port through
  // which a copy of this engine's memory then comes.
  EngineWorker.prototype.share = function () {
    var self = this;
    return this.opened.then(function (info) {
      return self.complete(self.settings.layers).then(function () {
        return {
          info: info,
          port: function () {
            var channel = new MessageChannel();
            self.ask({ type: 'share', port: channel.port1 }, [channel.port1]).catch(function () {});
            return channel.port2;
          }
        };
      });
    });
  };
  // A request once the worker holds the map: a worker that starts from another's copy
  // has nothing to answer with before.
  EngineWorker.prototype.ask = function (message, transfer) {
    var self = this, worker = this.worker;
    return this.opened.then(function () {
      if (self.worker !== worker) throw new Error('ended after the time limit');
      return self.send(message, transfer);
    });
  };
  EngineWorker.prototype.send = function (message, transfer) {
    var self = this;
    var id = this.next++;
    message.id = id;
    return new Promise(function (resolve, reject) {
      self.pending[id] = { resolve: resolve, reject: reject };
      self.worker.postMessage(message, transfer || []);
    });
  };
  // Ends the worker, and with it whatever it was doing; a new one takes its place.
  EngineWorker.prototype.restart = function () {
    this.worker.terminate();
    this.restarts = (this.restarts || 0) + 1;
    var text = 'ended after the time limit';
    var pending = this.pending;
    Object.keys(pending).forEach(function (id) { pending[id].reject(new Error(text)); });
    this.start();
  };
  EngineWorker.prototype.close = function () { this.worker.terminate(); };

  // The tile workers and the queue of tiles waiting for one. A tile that takes longer
  // than the time limit ends its worker (there is no other way to stop a running
  // module) and is marked; the pool starts a fresh worker in its place. Given opener (the
  // worker that opened the files), every worker starts from a copy of its engine memory
  // once the map is complete: at the start one copy, which goes from the opener to the
  // first worker and from each worker on to the next, and a fresh one from the opener for
  // a worker started in another's place. Until every worker holds its copy, the opener
  // draws tiles too, one at a time.
  function Pool(engine, files, count, settings, opener) {
    var self = this;
    this.settings = settings;
    this.workers = [];
    this.queue = [];
    this.spare = [];
    this.closed = false;
    this.drawTimes = [];
    this.heapBytes = 0;
    var first = null;
    // The first copies are asked for once the first view's tiles are: they come first.
    var viewAsked = new Promise(function (resolve) { self.viewAsked = resolve; });
    var tail = null, chained = 0;
    var source = opener ? function (restarts) {
      if (restarts) return opener.share().then(function (s) { return { info: s.info, port: s.port() }; });
      if (!first) first = viewAsked.then(function () { return opener.share(); });
      return first.then(function (s) {
        var link = { info: s.info, port: tail || s.port(), next: null };
        if (++chained < count) {
          var channel = new MessageChannel();
          link.next = channel.port1;
          tail = channel.port2;
        }
        // The opener's tiles go out behind its copy's request.
        if (chained === 1) {
          self.helper = { worker: opener, busy: false };
          self.pump();
        }
        return link;
      });
    } : null;
    for (var i = 0; i < count; ++i) {
      var w = new EngineWorker(engine, files, settings, source);
      w.opened.then(function () { self.pump(); }, function () {});
      this.workers.push(w);
    }
  }
  Pool.prototype.ready = function () {
    return Promise.all(this.workers.map(function (w) { return w.opened; }));
  };
  Pool.prototype.draw = function (job) {
    this.queue.push(job);
    this.pump();
  };
  Pool.prototype.cancel = function (key) {
    this.queue = this.queue.filter(function (j) { return j.key !== key; });
  };
  // Until the first tile worker is ready, the worker that opened the map lazily draws the
  // tiles of zoom fromZoom and up (those whose tiles it can decode alone, quickly) before
  // it decodes the rest; what it cannot draw yet goes back to the queue.
  Pool.prototype.drawEarly = function (opener, fromZoom) {
    this.early = { worker: opener, fromZoom: fromZoom };
    this.pump();
  };
  Pool.prototype.endEarly = function () {
    this.early = null;
    this.viewAsked();
  };
  // A tile drawn by the opener: before the map is complete (early), or as a helper.
  Pool.prototype.toolJob = function (job, worker, early, done) {
    var self = this, over = false;
    if (early) job.triedEarly = true;
    // Past the time limit the tile is crossed out as any other; the opener, which holds the
    // map, is not ended, and its answer is dropped.
    var timer = setTimeout(function () {
      over = true;
      job.fail('Tile ' + job.z + '/' + job.x + '/' + job.y + ' took longer than ' + self.settings.tileTimeLimitMs + ' ms');
    }, this.settings.tileTimeLimitMs);
    worker.ask({ type: 'tile', z: job.z, x: job.x, y: job.y, layers: job.layers }).then(function (reply) {
      if (done) done();
      if (over) return;
      clearTimeout(timer);
      self.drawTimes.push(reply.ms);
      job.drawn(new Uint8ClampedArray(reply.rgba), early);
    }, function (err) {
      if (done) done();
      if (over) return;
      clearTimeout(timer);
      if (!err.early) return job.fail(err.message);
      self.queue.unshift(job);
      self.pump();
    });
  };
  // The waiting tile that draws the most of the picture (the first of them): a view's
  // largest tiles go first, to the workers free first, and its small ones at the edges of
  // the picture fill in after them. Without the picture's size, the first waiting.
  Pool.prototype.next = function () {
    var p = this.picture, best = 0, most = -1;
    for (var i = 0; p && i < this.queue.length; ++i) {
      var area = tileArea(this.queue[i], p.width, p.height, p.top);
      if (area > most) {
        most = area;
        best = i;
      }
    }
    return this.queue.splice(best, 1)[0];
  };
  Pool.prototype.pump = function () {
    var self = this;
    if (this.closed) return;
    if (this.early && !this.workers.some(function (w) { return w.ready; })) {
      var later = [];
      this.queue.forEach(function (job) {
        if (job.z >= self.early.fromZoom && !job.triedEarly) self.toolJob(job, self.early.worker, true);
        else later.push(job);
      });
      this.queue = later;
    }
    var helper = this.helper;
    if (helper && !helper.busy && this.queue.length) {
      if (this.workers.every(function (w) { return w.ready; })) {
        this.helper = null;
      } else {
        helper.busy = true;
        this.toolJob(this.next(), helper.worker, false, function () { helper.busy = false; self.pump(); });
      }
    }
    this.workers.forEach(function (w) {
      // A worker still opening takes no tile: the time limit is the drawing's alone.
      if (w.busy || !w.ready || !self.queue.length) return;
      var job = self.next();
      w.busy = true;
      var timer = setTimeout(function () {
        timer = null;
        job.fail('Tile ' + job.z + '/' + job.x + '/' + job.y + ' took longer than ' + self.settings.tileTimeLimitMs + ' ms');
        w.restart();
        w.opened.then(function () { w.busy = false; self.pump(); }, function () {});
      }, self.settings.tileTimeLimitMs);
      var into = self.spare.pop();
      w.ask({ type: 'tile', z: job.z, x: job.x, y: job.y, layers: job.layers, into: into }, into ? [into] : []).then(function (reply) {
        if (timer === null) return;
        clearTimeout(timer);
        self.drawTimes.push(reply.ms);
        self.heapBytes = Math.max(self.heapBytes, reply.heap);
        // The picture is copied onto the tile's canvas; its buffer then goes back to a worker.
        job.drawn(new Uint8ClampedArray(reply.rgba));
        if (self.spare.length < 8) self.spare.push(reply.rgba);
        w.busy = false;
        self.pump();
      }, function (err) {
        if (timer === null) return;
        clearTimeout(timer);
        job.fail(err.message);
        w.busy = false;
        self.pump();
      });
    });
  };
  Pool.prototype.close = function () {
    this.closed = true;
    this.queue = [];
    this.workers.forEach(function (w) { w.close(); });
  };

  var pool = { EngineWorker: EngineWorker, Pool: Pool, tileArea: tileArea };
  if (typeof module === 'object' && module.exports) module.exports = pool;
  else root.tarnmapPool = pool;
})(this);
