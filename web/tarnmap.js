// The map page: the tile pyramid in a flat Leaflet map, the cell under the pointer with
// the tile ids of its layers, a scale in cells and the view kept in the address.
(function (root) {
  'use strict';

  // The projection of the whole-map picture, the same sums as map/geometry.h.
  // @map/geometry.h@ cellW, cellH and the picture's size and cells, written in by the build

  // The cell whose 64 x 32 diamond holds the centre of pixel (px, py), or null outside
  // the map. In units of half a cell along each diagonal the diamonds become unit
  // squares centred on the cells, so rounding both diagonal coordinates finds the cell.
  function cellAt(px, py, maxX, maxY) {
    if (px < 0 || py < 0) return null;
    // Twice the pixel centre, less twice the centre of cell (0, 0).
    var a = 2 * px + 1 - 2 * (cellOriginX(0, 0, maxY) + cellW / 2);
    var b = 2 * py + 1 - 2 * (cellOriginY(0, 0) + cellH / 2);
    // Along x one cell moves (32, 16), along y (-32, 16): s = a/64 + b/32 over 2.
    var x = Math.floor((a + 2 * b + 64) / 128);
    var y = Math.floor((2 * b - a + 64) / 128);
    if (x < 0 || y < 0 || x > maxX || y > maxY) return null;
    return { x: x, y: y };
  }

  // cells.bin, as described in the README, from its base64 text.
  function decodeCells(text) {
    var raw = typeof atob === 'function' ? atob(text) : Buffer.from(text, 'base64').toString('binary');
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    if (bytes.length < 12 || String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]) !== 'TKCL')
      throw new Error('cells: not a cell table');
    var view = new DataView(bytes.buffer);
    var version = view.getUint16(4, true);
    if (version !== 1) throw new Error('cells: version ' + version + ' is not known');
    var maxX = bytes[6], maxY = bytes[7], layers = view.getUint16(10, true);
    var count = (maxX + 1) * (maxY + 1) * layers;
    if (bytes.length < 12 + 2 * count) throw new Error('cells: the table ends early');
    var ids = new Uint16Array(count);
    for (var k = 0; k < count; ++k) ids[k] = view.getUint16(12 + 2 * k, true);
    return {
      maxX: maxX, maxY: maxY, fill: view.getUint16(8, true), layers: layers,
      tiles: function (x, y) {
        var at = (y * (maxX + 1) + x) * layers;
        return Array.prototype.slice.call(ids, at, at + layers);
      }
    };
  }

  // "cell (x, y)  L0 12  L1 0 ..." or the words for a pointer off the map.
  function readoutText(cells, cell) {
    if (!cell) return 'outside the map';
    var parts = ['cell (' + cell.x + ', ' + cell.y + ')'];
    cells.tiles(cell.x, cell.y).forEach(function (id, layer) { parts.push('L' + layer + ' ' + id); });
    return parts.join('  ');
  }

  // @web/view.js@ parseView, formatView and scaleCells, written in here by the build

  var geometry = {
    pictureWidth: pictureWidth, pictureHeight: pictureHeight, cellOriginX: cellOriginX,
    cellOriginY: cellOriginY, cellAt: cellAt, decodeCells: decodeCells, readoutText: readoutText,
    parseView: parseView, formatView: formatView, scaleCells: scaleCells
  };

  if (typeof module === 'object' && module.exports) {
    module.exports = geometry;
    return;
  }

  function start() {
    var info = root.tarnmapMap;
    var cells = decodeCells(info.cells);
    var top = info.topZoom;
    document.title = info.name;

    var map = L.map('map', {
      crs: L.CRS.Simple, minZoom: 0, maxZoom: top + 3, zoomSnap: 1, zoomDelta: 1,
      attributionControl: false, keyboard: true,
      // Tiles appear at once: a half-faded tile would show colours the map does not have.
      fadeAnimation: false
    });
    var toLatLng = function (px, py) { return map.unproject([px, py], top); };
    var toPixel = function (latlng) { return map.project(latlng, top); };
    var bounds = L.latLngBounds(toLatLng(0, info.height), toLatLng(info.width, 0));

    var tiles = L.tileLayer('tiles/{z}/{x}/{y}.png', {
      minZoom: 0, maxZoom: top + 3, maxNativeZoom: top, tileSize: 256, noWrap: true, bounds: bounds,
      // A tile left out is wholly black; the page's own black shows through.
      errorTileUrl: 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'
    }).addTo(map);

    var Box = L.Control.extend({
      onAdd: function () {
        var div = L.DomUtil.create('div', 'tarnmap-box');
        div.id = this.options.id;
        L.DomEvent.disableClickPropagation(div);
        return div;
      }
    });
    var readout = new Box({ position: 'topright', id: 'readout' }).addTo(map).getContainer();
    readout.textContent = 'outside the map';
    var scale = new Box({ position: 'bottomleft', id: 'scale' }).addTo(map).getContainer();
    var scaleLabel = L.DomUtil.create('div', '', scale);
    var scaleBar = L.DomUtil.create('div', 'tarnmap-scale-bar', scale);

    function showCell(e) {
      var p = toPixel(e.latlng);
      readout.textContent = readoutText(cells, cellAt(Math.floor(p.x), Math.floor(p.y), cells.maxX, cells.maxY));
    }
    map.on('mousemove', showCell);
    map.on('mouseout', function () { readout.textContent = 'outside the map'; });

    function updateScale() {
      var cellPixels = cellW * Math.pow(2, map.getZoom() - top);
      var n = scaleCells(cellPixels, 120) || 1;
      scaleLabel.textContent = n + (n === 1 ? ' cell' : ' cells');
      scaleBar.style.width = Math.max(1, Math.round(n * cellPixels)) + 'px';
    }

    var applying = false;
    function applyHash() {
      var v = parseView(location.hash);
      if (!v) return false;
      applying = true;
      map.setView(toLatLng(v.x, v.y), Math.max(0, Math.min(top + 3, v.zoom)), { animate: false });
      applying = false;
      return true;
    }
    function keepHash() {
      updateScale();
      if (applying) return;
      var c = toPixel(map.getCenter());
      var hash = formatView(c.x, c.y, map.getZoom());
      if (hash === location.hash) return;
      try {
        history.replaceState(null, '', hash);
      } catch (err) {
        location.replace(hash);
      }
    }
    map.on('moveend zoomend', keepHash);
    window.addEventListener('hashchange', applyHash);

    if (!applyHash()) {
      // The whole picture in view, at the nearest whole zoom that holds it.
      map.fitBounds(bounds, { animate: false });
    }
    updateScale();
    // For scripts that drive the page, the browser tests among them.
    root.tarnmapPage = { map: map, tiles: tiles, toLatLng: toLatLng, toPixel: toPixel, cells: cells, top: top };
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(this);
