// What the browser tests share: the count of checks, pictures decoded by a second decoder
// (ImageMagick), the pyramid's halving rule written out plainly, the comparison of a
// screenshot with a picture, a static server on 127.0.0.1, and Debian's Chromium started
// headless with no network.
'use strict';

const { execFileSync, spawn } = require('child_process');

const results = { passed: 0, failed: 0 };

function check(name, ok, detail) {
  if (ok) {
    ++results.passed;
    console.log('ok: ' + name);
  } else {
    ++results.failed;
    console.log('FAILED: ' + name + (detail !== undefined ? ': ' + detail : ''));
  }
}

// Ends the run with the closing line and a status: a thrown error counts as a failure.
function finish(run) {
  run()
    .catch((e) => { ++results.failed; console.log('FAILED: ' + (e.stack || e)); })
    .then(() => {
      console.log(`${results.passed} passed, ${results.failed} failed`);
      process.exit(results.failed ? 1 : 0);
    });
}

// Packed 8-bit RGB of any picture ImageMagick reads: a second decoder for the BMP files
// of tarnmap-render and the PNG files of the browser.
function rgbOf(args, input) {
  const size = execFileSync('identify', ['-format', '%w %h', ...args.slice(-1)], { input }).toString().split(' ');
  const rgb = execFileSync('convert', [...args, '-depth', '8', 'rgb:-'], { input, maxBuffer: 1 << 28 });
  return { width: Number(size[0]), height: Number(size[1]), rgb };
}

// The pyramid's rule: each pixel the rounded mean of its 2 x 2 block, of the pixels
// present at the right and bottom edges.
function half(p) {
  const w = Math.ceil(p.width / 2), h = Math.ceil(p.height / 2);
  const rgb = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x)
      for (let c = 0; c < 3; ++c) {
        let sum = 0, n = 0;
        for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
          const sx = 2 * x + dx, sy = 2 * y + dy;
          if (sx < p.width && sy < p.height) {
            sum += p.rgb[(sy * p.width + sx) * 3 + c];
            ++n;
          }
        }
        rgb[(y * w + x) * 3 + c] = Math.floor((2 * sum + n) / (2 * n));
      }
  return { width: w, height: h, rgb };
}

// Pixels of the screenshot that differ from the picture placed with its (0, 0) at
// (ox, oy); outside the picture the page must be black.
function differences(shot, picture, ox, oy) {
  let wrong = 0, first = null;
  for (let y = 0; y < shot.height; ++y)
    for (let x = 0; x < shot.width; ++x) {
      const px = x - ox, py = y - oy;
      const inside = px >= 0 && py >= 0 && px < picture.width && py < picture.height;
      for (let c = 0; c < 3; ++c) {
        const want = inside ? picture.rgb[(py * picture.width + px) * 3 + c] : 0;
        if (shot.rgb[(y * shot.width + x) * 3 + c] !== want) {
          ++wrong;
          if (!first) first = `screen ${x},${y} picture ${px},${py}`;
          break;
        }
      }
    }
  return { wrong, first };
}

// A static server of dir on 127.0.0.1 at a port the system chooses: { port, stop }.
function serve(dir) {
  // Unbuffered, so that its "Serving HTTP on … port N" line comes through the pipe at once.
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'], { cwd: dir });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('http.server did not start')), 10000);
    const seen = (chunk) => {
      text += chunk;
      const m = /port (\d+)/.exec(text);
      if (m) { clearTimeout(timer); resolve({ port: Number(m[1]), stop: () => server.kill() }); }
    };
    server.stdout.on('data', seen);
    server.stderr.on('data', seen);
  });
}

// Debian's Chromium, headless, with none of its own network traffic. The sandbox cannot
// start as root; anyone else keeps it.
function launchChromium(chromium) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.geteuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--force-color-profile=srgb'],
  });
}

module.exports = { results, check, finish, rgbOf, half, differences, serve, launchChromium };
