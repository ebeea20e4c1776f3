// The view helpers the page (web/tarnmap.js) and the web app (webapp/app.js) share: the
// view in the address and the scale bar's length. The build writes what follows this
// header in place of the line "// @web/view.js@ ..." of each, so that both scripts stay
// one file each and a --web page holds the same tarnmap.js as ever.

  // "#x,y,z": the picture pixel at the middle of the view at 1:1, and the zoom.
  function parseView(hash) {
    var m = /^#?(-?\d+(?:\.\d+)?),(-?\d+(?:\.\d+)?),(-?\d+)$/.exec(hash || '');
    if (!m) return null;
    return { x: Number(m[1]), y: Number(m[2]), zoom: Number(m[3]) };
  }

  function formatView(x, y, zoom) {
    return '#' + Math.round(x) + ',' + Math.round(y) + ',' + zoom;
  }

  // The most cells of 1, 2 or 5 times a power of ten that fit in maxPixels.
  function scaleCells(cellPixels, maxPixels) {
    var best = null;
    for (var p = 1; p <= 1e6; p *= 10) {
      [1, 2, 5].forEach(function (m) { if (m * p * cellPixels <= maxPixels) best = m * p; });
    }
    return best;
  }
