#!/usr/bin/env node
// The browser test of the show's page: serves the site with tools/web/serve.py
// (the headers a host may send) and, for the show, a copy unpacked from
// skumring-site.zip with `python3 -m http.server` (no headers at all, as a
// plain static host), drives Debian's chromium (or firefox-esr) through it as
// a person would (wait for the greeting, click or tap OK, watch, press keys,
// hide the tab, lose the WebGL context, press Escape) with puppeteer-core, and
// checks what the page shows and logs.
//
//   node tools/web/test/browser_test.cjs [--site DIR] [--modules DIR] [--out DIR] [--program probe|skumring]
//                                        [--references DIR] [--browser chromium|firefox] [--zip FILE] [--measure FILE]
//
// --site     the built site (default build-web/site)
// --modules  where npm installed puppeteer-core (default build-web/test/node_modules)
// --out      where the screenshots go (default build-web/test/out)
// --program  the program page to check: "probe" (probe.html) or "skumring" (the show, index.html)
// --references  a folder of the native show's stills named by their second (121.000.png): the
//            picture at ?from=120 must be nearest to one of the screen room's
// --browser  chromium (the default: every check) or firefox (firefox-esr, which needs a display: the
//            show's picture, keys, overlay and ?t= on the page's own clock when it has no sound)
// --zip      skumring-site.zip, unpacked and served without headers (default: beside the site folder)
// --measure  instead of the checks: download size, time to the first frame and frame rate of each way of
//            serving the page (headers; no headers, first and second visit), as JSON into FILE
// Ends with a line "N passed, N failed"; exits 0 only when nothing failed.
'use strict';

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');
const readline = require('readline');

const root = path.resolve(__dirname, '..', '..', '..');
const options = {
  site: path.join(root, 'build-web', 'site'),
  modules: path.join(root, 'build-web', 'test', 'node_modules'),
  out: path.join(root, 'build-web', 'test', 'out'),
  program: 'probe',
  references: '',
  browser: 'chromium',
  zip: '',
  measure: '',
  chromium: process.env.CHROMIUM || '/usr/bin/chromium',
  firefox: process.env.FIREFOX || '/usr/bin/firefox-esr',
};
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  if (!(name in options) || i + 1 >= process.argv.length) {
    console.error(`browser test: unknown option ${process.argv[i]}\nusage: browser_test.cjs [--site DIR] [--modules DIR] [--out DIR] [--program probe|skumring] [--references DIR] [--browser chromium|firefox] [--zip FILE] [--measure FILE]`);
    process.exit(2);
  }
  options[name] = ['program', 'browser'].includes(name) ? process.argv[i + 1] : path.resolve(process.argv[i + 1]);
}
if (!['chromium', 'firefox'].includes(options.browser)) {
  console.error(`browser test: --browser ${options.browser}: chromium or firefox`);
  process.exit(2);
}
if (!options.zip)
  options.zip = path.join(path.dirname(options.site), 'skumring-site.zip');

const puppeteer = require(path.join(options.modules, 'puppeteer-core'));

// Chromium as the tests run it: headless, software WebGL 2 through
// SwiftShader, and none of its own connections to the network (this machine
// has none, and refused connections only slow it down).
const CHROMIUM_ARGS = [
  '--headless=new', '--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-default-apps', '--window-size=800,600',
];

// --- results ----------------------------------------------------------------------

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok)
    passed += 1;
  else
    failed += 1;
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${detail !== undefined ? `: ${detail}` : ''}`);
  return ok;
}

// --- the server ---------------------------------------------------------------------

function startServer(site) {
  return new Promise((resolve, reject) => {
    const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
    const server = spawn(python, [path.join(root, 'tools', 'web', 'serve.py'), '--dir', site, '--port', '0', '--quiet'],
                         { stdio: ['ignore', 'pipe', 'inherit'] });
    server.on('error', reject);
    server.on('exit', code => reject(new Error(`the server ended (status ${code})`)));
    readline.createInterface({ input: server.stdout }).once('line', url => resolve({ server, url }));
  });
}

// A plain static host: Python's own http.server, which sends no isolation
// headers (and no caching headers), on a free port, serving DIR.
async function startPlainServer(dir) {
  const port = await new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const free = probe.address().port;
      probe.close(() => resolve(free));
    });
  });
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const server = spawn(python, ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', dir],
                       { stdio: ['ignore', 'ignore', 'ignore'] });
  const url = `http://localhost:${port}/`;
  for (let i = 0; i < 100; ++i) {
    const up = await new Promise(resolve => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (up)
      return { server, url };
    await sleep(100);
  }
  server.kill();
  throw new Error('python3 -m http.server did not start');
}

// The site as a portal gets it: skumring-site.zip unpacked into a new folder.
function unpackZip(zip, dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const result = spawnSync(python, ['-m', 'zipfile', '-e', zip, dir], { encoding: 'utf8' });
  if (result.status !== 0)
    throw new Error(`${zip} does not unpack: ${result.stderr}`);
  return dir;
}

const sleep = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));

// --- the page ---------------------------------------------------------------------

// Collects what a page logs: errors (console errors, uncaught exceptions,
// failed requests) and everything else for the record.
function watch(page) {
  const log = { errors: [], lines: [] };
  page.on('console', message => {
    const line = `${message.type()}: ${message.text()}`;
    log.lines.push(line);
    if (message.type() === 'error')
      log.errors.push(line);
  });
  page.on('pageerror', error => log.errors.push(`uncaught: ${error.message}`));
  page.on('requestfailed', request => log.errors.push(`request failed: ${request.url()} ${request.failure().errorText}`));
  return log;
}

async function waitForState(page, states, timeout) {
  await page.waitForFunction(wanted => window.skumringPage && wanted.includes(window.skumringPage.state),
                             { timeout, polling: 100 }, states);
  return page.evaluate(() => window.skumringPage.state);
}

// Mean and spread of the brightness of a PNG screenshot, and the mean
// difference to another one, measured by the browser's own image decoder.
async function pictureStatistics(page, first, second) {
  return page.evaluate(async (a, b) => {
    async function pixels(base64) {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, image.width, image.height).data;
    }
    const p = await pixels(a);
    const q = b ? await pixels(b) : null;
    let sum = 0, squares = 0, difference = 0;
    const count = p.length / 4;
    for (let i = 0; i < p.length; i += 4) {
      const y = 0.299 * p[i] + 0.587 * p[i + 1] + 0.114 * p[i + 2];
      sum += y;
      squares += y * y;
      if (q)
        difference += Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2]);
    }
    const mean = sum / count;
    return { mean, spread: Math.sqrt(Math.max(0, squares / count - mean * mean)), difference: difference / count / 3 };
  }, first, second);
}

async function screenshot(page, name) {
  const canvas = await page.$('#canvas');
  const file = path.join(options.out, name);
  const base64 = await canvas.screenshot({ encoding: 'base64' });
  fs.writeFileSync(file, Buffer.from(base64, 'base64'));
  return base64;
}

// --- checks -------------------------------------------------------------------------

// The probe: the greeting overlay, WebGL 2, Web Audio, a thread, the libraries.
async function checkProbe(browser, url) {
  const page = await browser.newPage();
  const log = watch(page);
  await page.goto(`${url}probe.html`);
  let state = await waitForState(page, ['waiting', 'error', 'ended'], 120000).catch(() => 'timeout');
  check('the page loads the program and shows the greeting', state === 'waiting',
        state === 'error' ? await page.evaluate(() => window.skumringPage.error) : state);
  check('the page is cross-origin isolated (threads)', await page.evaluate(() => window.crossOriginIsolated));
  const overlay = await page.evaluate(() => ({
    visible: !document.getElementById('overlay').hidden,
    caption: document.getElementById('overlay-caption').textContent,
    text: document.getElementById('overlay-text').textContent,
    progress: [document.getElementById('progress').value, document.getElementById('progress').max],
    dataSize: window.skumringPage && window.skumringPage.reports,
  }));
  check('the overlay shows the greeting', overlay.visible && overlay.caption === 'jub in da house' &&
        overlay.text === 'checking d3dcaps is for lamers', `${overlay.caption} / ${overlay.text}`);
  check('the progress bar ran to the end of the downloads (program and data.dat)', overlay.progress[0] > 1000000 &&
        overlay.progress[0] === overlay.progress[1], `${overlay.progress[0]} of ${overlay.progress[1]} bytes`);
  if (state !== 'waiting')
    return page.close();

  await page.click('#overlay-ok');
  await page.waitForFunction(() => window.skumringPage.reports.stage === 'running' || window.skumringPage.state === 'error',
                             { timeout: 60000, polling: 100 }).catch(() => {});
  const reports = await page.evaluate(() => window.skumringPage.reports);
  for (const key of ['music', 'png', 'jpeg', 'clip', 'thread', 'shaders', 'audio'])
    check(`probe ${key}`, typeof reports[key] === 'string' && reports[key].startsWith('ok'), reports[key]);
  check('WebGL 2 with GLSL ES 3.00', /WebGL 2\.0/.test(reports.gl || '') && /GLSL ES 3\.00/.test(reports.gl || ''), reports.gl);

  await new Promise(resolve => setTimeout(resolve, 1500));
  const audio = await page.evaluate(async () => {
    const context = window.skumringAudioContext;
    if (!context)
      return null;
    const before = context.currentTime;
    await new Promise(resolve => setTimeout(resolve, 500));
    return { state: context.state, rate: context.sampleRate, moved: context.currentTime - before };
  });
  check('window.skumringAudioContext is running at 44.1 kHz', audio && audio.state === 'running' && audio.rate === 44100 &&
        audio.moved > 0.2, JSON.stringify(audio));

  const first = await screenshot(page, 'probe-1.png');
  await new Promise(resolve => setTimeout(resolve, 1000));
  const second = await screenshot(page, 'probe-2.png');
  const picture = await pictureStatistics(page, first, second);
  check('the canvas shows a picture (not flat)', picture.spread > 10, `brightness ${picture.mean.toFixed(1)} ± ${picture.spread.toFixed(1)}`);
  check('the picture changes between two screenshots', picture.difference > 0.5, `mean difference ${picture.difference.toFixed(2)}`);
  // The frame rate once the browser has compiled the program's hot code fully.
  await new Promise(resolve => setTimeout(resolve, 3000));
  const fps = await page.evaluate(() => window.skumringPage.reports.fps);
  console.log(`     frame rate: ${fps} per second`);

  await page.focus('#canvas');
  await page.keyboard.press('Escape');
  state = await waitForState(page, ['ended', 'error'], 20000).catch(() => 'timeout');
  const ended = await page.evaluate(() => !document.getElementById('ended').hidden);
  check('Escape ends the program and the page says so', state === 'ended' && ended, state);
  check('the page logged no errors', log.errors.length === 0, log.errors.join(' | ') || undefined);
  await page.close();
}

// Mean colours of a screenshot in a coarse grid (16 x 12), by the browser's own decoder.
async function colourGrid(page, base64) {
  return page.evaluate(async data => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = new OffscreenCanvas(16, 12);
    const context = canvas.getContext('2d');
    context.imageSmoothingQuality = 'high';
    context.drawImage(image, 0, 0, 16, 12);
    return Array.from(context.getImageData(0, 0, 16, 12).data);
  }, base64);
}

function gridDistance(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 4)
    sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
  return sum / (a.length / 4) / 3;
}

// --- the page's controller ------------------------------------------------------------

// The controller's parts as they are on the screen.
async function controllerLayout(page) {
  return page.evaluate(() => {
    const rect = element => {
      const r = element.getBoundingClientRect();
      return { id: element.id, x: r.left, y: r.top, w: r.width, h: r.height };
    };
    const bar = document.getElementById('controller');
    const parts = [...bar.querySelectorAll('button, [role="slider"]')].filter(e => getComputedStyle(e).display !== 'none');
    return {
      shown: window.skumringPage.controller.shown, opacity: Number(getComputedStyle(bar).opacity),
      bar: rect(bar), canvas: rect(document.getElementById('canvas')), track: rect(document.getElementById('seek-track')),
      parts: parts.map(rect), viewport: { w: window.innerWidth, h: window.innerHeight },
      labels: parts.map(e => e.getAttribute('aria-label')),
    };
  });
}
const centre = part => ({ x: part.x + part.w / 2, y: part.y + part.h / 2 });
const partOf = (layout, id) => layout.parts.find(part => part.id === id);

// The player's status once it has done more than `seeks` seeks.
async function statusAfterSeek(page, seeks) {
  await page.waitForFunction(n => window.skumringPage.player.seeks > n, { timeout: 10000, polling: 'raf' }, seeks);
  return page.evaluate(() => window.skumringPage.player);
}
async function playerStatus(page) {
  return page.evaluate(() => window.skumringPage.player);
}
// Waits for the player's status to say so.
async function statusBecomes(page, predicate, argument) {
  return page.waitForFunction(predicate, { timeout: 5000, polling: 50 }, argument).then(() => true, () => false);
}
async function waitShown(page, shown, timeout = 3000) {
  return page.waitForFunction(want => window.skumringPage.controller.shown === want, { timeout, polling: 50 }, shown)
    .then(() => true, () => false);
}

// The native still (of --references) nearest to a picture, and the three
// nearest with their distances; no nearest without references.
const referenceGrids = new Map();
async function nearestReference(page, base64) {
  const names = options.references && fs.existsSync(options.references)
    ? fs.readdirSync(options.references).filter(name => name.endsWith('.png')).sort() : [];
  const grid = await colourGrid(page, base64);
  const distances = [];
  for (const name of names) {
    if (!referenceGrids.has(name))
      referenceGrids.set(name, await colourGrid(page, fs.readFileSync(path.join(options.references, name)).toString('base64')));
    distances.push({ name, seconds: parseFloat(name), distance: gridDistance(grid, referenceGrids.get(name)) });
  }
  distances.sort((a, b) => a.distance - b.distance);
  return { nearest: distances[0], text: distances.slice(0, 3).map(d => `${d.name} ${d.distance.toFixed(1)}`).join(', ') };
}

// The page's controller with the mouse, on a page that plays (800x600): it
// shows when the pointer moves and hides again; its play button pauses; a
// click at the middle of the seek bar shows 96.5 s; hovering over the seek
// bar at 16 s shows the recorder's still of 16 s over it; the sound button
// mutes and unmutes; Tab reaches it from the show. Leaves it hidden and the
// show playing. The lead's screenshot of it, with a preview, is
// controller-desktop.png.
async function checkController(page) {
  let layout = await controllerLayout(page);
  const picture = centre(layout.canvas);
  await page.mouse.move(picture.x - 40, picture.y - 40);
  await page.mouse.move(picture.x, picture.y);
  const still = Date.now();
  const shown = await waitShown(page, true);
  await sleep(300);
  layout = await controllerLayout(page);
  check('the controller appears when the pointer moves', shown && layout.opacity > 0.5 &&
        layout.bar.y + layout.bar.h <= layout.viewport.h + 1 && layout.bar.y >= layout.canvas.y,
        `shown ${shown}, opacity ${layout.opacity}, bar at y ${layout.bar.y.toFixed(0)}+${layout.bar.h.toFixed(0)}`);
  const hidden = await waitShown(page, false, 5000);
  const after = (Date.now() - still) / 1000;
  check('… and hides again about 1.5 s after the pointer stops', hidden && after > 1.3 && after < 5,
        `${hidden ? `hidden after ${after.toFixed(1)} s` : 'still shown'}`);

  // Play/pause, then the seek bar's middle while paused: the picture of 96.5 s.
  const play = centre(partOf(layout, 'play'));
  await page.mouse.move(play.x + 5, play.y);
  await page.mouse.click(play.x, play.y);
  const paused = await statusBecomes(page, () => window.skumringPage.player.paused);
  const playLabel = await page.$eval('#play', e => e.getAttribute('aria-label'));
  check('the play button pauses the show', paused && playLabel === 'Play', `paused ${paused}, labelled ${playLabel}`);
  const seeks = (await playerStatus(page)).seeks;
  const middle = { x: layout.track.x + layout.track.w / 2, y: layout.track.y + layout.track.h / 2 };
  await page.mouse.move(middle.x, middle.y - 3);
  await page.mouse.click(middle.x, middle.y);
  const sought = await statusAfterSeek(page, seeks).catch(() => null);
  check('a click at the middle of the seek bar seeks to 96.5 s', sought && Math.abs(sought.position - 96.5) < 0.15 &&
        sought.paused, sought ? `${sought.position.toFixed(3)} s, paused ${sought.paused}` : 'no seek');
  await page.mouse.move(picture.x, layout.canvas.y + 20);
  await waitShown(page, false, 5000);
  await sleep(400);
  const seekShot = await screenshot(page, 'controller-96.5.png');
  const seekNearest = await nearestReference(page, seekShot);
  if (seekNearest.nearest)
    check('… and shows the picture of 96.5 s (nearest native still)', seekNearest.nearest.seconds === 96.5, seekNearest.text);

  // A preview over the seek bar: the recorder's still of 16 s, with its time and section.
  // (The first move shows the controller, the next ones are over the seek bar.)
  const at16 = layout.track.x + layout.track.w * 16.3 / 193;
  await page.mouse.move(at16 - 20, middle.y - 2);
  await page.mouse.move(at16, middle.y - 2, { steps: 2 });
  await page.waitForFunction(() => window.skumringPage.controller.preview && window.skumringPage.controller.preview.latency !== null,
                             { timeout: 3000, polling: 50 }).catch(() => {});
  const previewed = await page.evaluate(() => {
    const element = document.getElementById('preview');
    const box = element.getBoundingClientRect();
    const track = document.getElementById('seek-track').getBoundingClientRect();
    return { preview: window.skumringPage.controller.preview, previews: window.skumringPage.controller.previews,
             visible: !element.hidden, above: box.bottom <= track.top + 1 && box.top >= 0,
             label: document.querySelector('.preview-label').textContent,
             picture: document.getElementById('preview-picture').toDataURL('image/png').slice('data:image/png;base64,'.length) };
  });
  const cell = previewed.preview ? previewed.preview.cell : -2;
  check('hovering over the seek bar shows a preview above it, with the time and section', previewed.visible &&
        previewed.above && /^0:16 inni_abstrakt$/.test(previewed.label), `"${previewed.label}", above ${previewed.above}`);
  check('… the still of 16 s from previews.png', previewed.previews === 'ready' && cell === 16,
        `previews ${previewed.previews}, cell ${cell}`);
  if (cell === 16) {
    const statistics = await pictureStatistics(page, previewed.picture);
    const previewNearest = await nearestReference(page, previewed.picture);
    check('… a picture (not flat) nearest to the native still of 16 s', statistics.spread > 10 &&
          (!previewNearest.nearest || previewNearest.nearest.seconds === 16), previewNearest.text || undefined);
  }
  fs.writeFileSync(path.join(options.out, 'controller-desktop.png'), await page.screenshot());
  // How soon a preview is on screen: from the pointer's move to the frame painted with it, twenty times.
  const latencies = [];
  for (let i = 0; i < 20; ++i) {
    await page.evaluate(() => { window.skumringPage.controller.preview = null; });
    await page.mouse.move(layout.track.x + layout.track.w * (0.05 + 0.045 * i), middle.y - 2);
    const latency = await page.waitForFunction(() => {
      const shown = window.skumringPage.controller.preview;
      return shown && shown.latency !== null ? shown.latency : false;
    }, { timeout: 3000, polling: 'raf' }).then(handle => handle.jsonValue(), () => Infinity);
    latencies.push(latency);
  }
  latencies.sort((a, b) => a - b);
  console.log(`     preview on screen after the pointer moves: median ${latencies[10].toFixed(0)} ms, ` +
              `most ${latencies[19].toFixed(0)} ms (20 moves)`);

  // The sound button, twice.
  const mute = centre(partOf(layout, 'mute'));
  await page.mouse.move(mute.x, mute.y);
  await page.mouse.click(mute.x, mute.y);
  const muted = await statusBecomes(page, () => window.skumringPage.player.muted);
  const muteLabel = await page.$eval('#mute', e => e.getAttribute('aria-label'));
  await page.mouse.click(mute.x, mute.y);
  const unmuted = await statusBecomes(page, () => !window.skumringPage.player.muted);
  check('the sound button turns the sound off and on', muted && muteLabel === 'Sound on' && unmuted,
        `off ${muted} (labelled ${muteLabel}), on again ${unmuted}`);
  await page.mouse.click(play.x, play.y);
  const playing = await statusBecomes(page, () => !window.skumringPage.player.paused);

  // From the keyboard: Tab goes from the show to the seek bar, a slider with the show time.
  await page.mouse.move(picture.x, layout.canvas.y + 20);
  await page.focus('#canvas');
  await page.keyboard.press('Tab');
  await sleep(200);
  const focus = await page.evaluate(() => {
    const active = document.activeElement;
    return { id: active.id, role: active.getAttribute('role'), now: Number(active.getAttribute('aria-valuenow')),
             text: active.getAttribute('aria-valuetext'), position: window.skumringPage.player.position,
             shown: window.skumringPage.controller.shown, overlay: window.skumringPage.player.paused };
  });
  check('Tab moves the focus from the show to the seek bar, a slider with the show time', playing && focus.id === 'seek' &&
        focus.role === 'slider' && focus.shown && Math.abs(focus.now - focus.position) <= 2 && / of 3:13/.test(focus.text),
        JSON.stringify(focus));
  // The seek bar's arrows are the player's own keys (5 s); the volume's set it by 10 %.
  const before = await playerStatus(page);
  await page.keyboard.press('ArrowRight');
  const stepped = await statusAfterSeek(page, before.seeks).catch(() => null);
  for (let i = 0; i < 3; ++i)
    await page.keyboard.press('Tab');
  const onVolume = await page.evaluate(() => document.activeElement.id);
  await page.keyboard.press('ArrowLeft');
  const quieter = await statusBecomes(page, () => window.skumringPage.player.volume === 90);
  await page.keyboard.press('End');
  const louder = await statusBecomes(page, () => window.skumringPage.player.volume === 100);
  check('… its arrows seek as the player\'s keys do, and Tab goes on to the volume, whose arrows set it',
        stepped && stepped.position - before.position > 4.5 && stepped.position - before.position < 5.5 &&
        onVolume === 'volume' && quieter && louder,
        `${before.position.toFixed(2)} s → ${stepped ? stepped.position.toFixed(2) : '?'} s; on ${onVolume}: 90 % ${quieter}, ` +
        `100 % ${louder}`);
  check('every part of the controller has a name for screen readers', layout.labels.every(label => label && label.length > 2),
        layout.labels.join(', '));
  await page.focus('#canvas');
  await waitShown(page, false, 5000);
  await sleep(400);
}

// The page's controller on a phone (390x844 portrait, touch): a tap on the
// picture shows it, under the picture; it fits the screen with targets a
// thumb can hit; a tap at the middle of the seek bar seeks to 96.5 s; the
// play button pauses. The lead's screenshot is controller-phone.png.
async function checkPhoneController(page) {
  const start = await controllerLayout(page);
  const picture = centre(start.canvas);
  await page.touchscreen.tap(picture.x, picture.y);
  const shown = await waitShown(page, true);
  await sleep(300);
  const layout = await controllerLayout(page);
  check('on a phone a tap shows the controller', shown && layout.opacity > 0.5, `shown ${shown}, opacity ${layout.opacity}`);
  const outside = layout.parts.filter(p => p.x < 0 || p.y < 0 || p.x + p.w > layout.viewport.w || p.y + p.h > layout.viewport.h);
  const small = layout.parts.filter(p => p.w < 44 || p.h < 44);
  check('… it fits the phone\'s screen, under the picture, with targets of at least 44 CSS pixels', outside.length === 0 &&
        small.length === 0 && layout.bar.y >= layout.canvas.y + layout.canvas.h - 1 && layout.parts.length >= 5,
        layout.parts.map(p => `${p.id} ${p.w.toFixed(0)}x${p.h.toFixed(0)}@${p.x.toFixed(0)},${p.y.toFixed(0)}`).join(' '));
  fs.writeFileSync(path.join(options.out, 'controller-phone.png'), await page.screenshot());
  const seeks = (await playerStatus(page)).seeks;
  await page.touchscreen.tap(layout.track.x + layout.track.w / 2, layout.track.y + layout.track.h / 2);
  const sought = await statusAfterSeek(page, seeks).catch(() => null);
  check('… a tap at the middle of the seek bar seeks to 96.5 s', sought && Math.abs(sought.position - 96.5) < 0.15,
        sought ? `${sought.position.toFixed(3)} s` : 'no seek');
  const play = centre(partOf(layout, 'play'));
  await page.touchscreen.tap(play.x, play.y);
  const paused = await statusBecomes(page, () => window.skumringPage.player.paused);
  await page.touchscreen.tap(play.x, play.y);
  const playing = await statusBecomes(page, () => !window.skumringPage.player.paused);
  check('… its play button pauses and plays', paused && playing, `paused ${paused}, playing again ${playing}`);
}

// The controller in Firefox: shown by the pointer's movement, its play and
// sound buttons, a click at the middle of the seek bar.
async function checkFirefoxController(page) {
  let layout = await controllerLayout(page);
  const picture = centre(layout.canvas);
  await page.mouse.move(picture.x - 30, picture.y);
  await page.mouse.move(picture.x, picture.y);
  const shown = await waitShown(page, true);
  layout = await controllerLayout(page);
  check('Firefox: the controller appears when the pointer moves', shown, `shown ${shown}`);
  const press = async id => {
    const at = centre(partOf(layout, id));
    await page.mouse.move(at.x, at.y);
    await page.mouse.click(at.x, at.y);
  };
  await press('play');
  const paused = await statusBecomes(page, () => window.skumringPage.player.paused);
  await press('play');
  const playing = await statusBecomes(page, () => !window.skumringPage.player.paused);
  check('Firefox: the play button pauses and plays', paused && playing, `paused ${paused}, playing again ${playing}`);
  await press('mute');
  const muted = await statusBecomes(page, () => window.skumringPage.player.muted);
  await press('mute');
  const unmuted = await statusBecomes(page, () => !window.skumringPage.player.muted);
  check('Firefox: the sound button turns the sound off and on', muted && unmuted, `off ${muted}, on again ${unmuted}`);
  const seeks = (await playerStatus(page)).seeks;
  await page.mouse.move(layout.track.x + layout.track.w / 2, layout.track.y);
  await page.mouse.click(layout.track.x + layout.track.w / 2, layout.track.y + layout.track.h / 2);
  const sought = await statusAfterSeek(page, seeks).catch(() => null);
  check('Firefox: a click at the middle of the seek bar seeks to 96.5 s', sought && Math.abs(sought.position - 96.5) < 0.15,
        sought ? `${sought.position.toFixed(3)} s` : 'no seek');
}

// Starts the show's page (index.html with a query) as a person does: waits
// for the greeting and clicks (or taps) OK. `where` is the browser or one of
// its contexts; `prepare` runs on the new page before it loads.
async function startShow(where, url, query, { prepare, tap } = {}) {
  const page = await where.newPage();
  const log = watch(page);
  let navigations = 0;
  page.on('framenavigated', frame => {
    if (frame === page.mainFrame())
      navigations += 1;
  });
  if (prepare)
    await prepare(page);
  await page.goto(`${url}${query}`);
  const state = await waitForState(page, ['waiting', 'error', 'ended'], 120000).catch(() => 'timeout');
  const overlay = await page.evaluate(() => ({
    visible: !document.getElementById('overlay').hidden,
    caption: document.getElementById('overlay-caption').textContent,
    text: document.getElementById('overlay-text').textContent,
  }));
  if (state === 'waiting') {
    if (tap)
      await page.tap('#overlay-ok');
    else
      await page.click('#overlay-ok');
  }
  return { page, log, state, overlay, navigations: () => navigations };
}

// Screenshots a second apart until two differ (the opening holds one picture
// for a few seconds): the statistics of the last pair.
async function movingPicture(page, name, tries = 8) {
  const first = await screenshot(page, `${name}-1.png`);
  let picture = null;
  for (let i = 0; i < tries && !(picture && picture.difference > 0.5); ++i) {
    await sleep(1000);
    picture = await pictureStatistics(page, first, await screenshot(page, `${name}-2.png`));
  }
  return { first, picture };
}

async function audioState(page) {
  return page.evaluate(async () => {
    const context = window.skumringAudioContext;
    if (!context)
      return null;
    const before = context.currentTime;
    await new Promise(resolve => setTimeout(resolve, 500));
    return { state: context.state, rate: context.sampleRate, moved: context.currentTime - before,
             sound: window.skumringPage.sound };
  });
}

// The canvas's backing store against its displayed size × devicePixelRatio.
async function backingStore(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const box = canvas.getBoundingClientRect();
    return { width: canvas.width, height: canvas.height, css: [box.width, box.height], ratio: window.devicePixelRatio };
  });
}
function sharp(store) {
  return Math.abs(store.width - store.css[0] * store.ratio) <= 1 && Math.abs(store.height - store.css[1] * store.ratio) <= 1 &&
    Math.abs(store.width / store.height - 4 / 3) < 0.01;
}

// The player's overlay (Tab) shows TIME, CUE and FPS: the page's own copy of
// the show time moves with it.
async function showTimeMoves(page, milliseconds) {
  const before = await page.evaluate(() => window.skumringPage.showTime);
  await sleep(milliseconds);
  const after = await page.evaluate(() => window.skumringPage.showTime);
  return after - before;
}

// Ten hide/show cycles through the page's own visibility handling (the same
// event and document.hidden a browser gives a background tab): while hidden,
// the show time and the sound's time both stand still; afterwards the show
// time is as far from the sound's as before (the medians of their
// differences over a second, at every frame).
async function hideAndShow(page) {
  return page.evaluate(async () => {
    const context = window.skumringAudioContext;
    const pause = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));
    const setHidden = hidden => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    // At every frame shown: its show time less the sound's time then.
    const offset = async milliseconds => {
      const list = [];
      const end = performance.now() + milliseconds;
      let seen = -1;
      while (performance.now() < end) {
        await new Promise(resolve => requestAnimationFrame(resolve));
        const frame = window.skumringPage.lastFrame;
        if (frame && frame.frame !== seen) {
          seen = frame.frame;
          list.push(frame.time - frame.contextTime);
        }
      }
      list.sort((a, b) => a - b);
      return list[list.length >> 1];
    };
    const before = await offset(2000);
    let moved = 0;
    const start = window.skumringPage.showTime;
    for (let i = 0; i < 10; ++i) {
      setHidden(true);
      await pause(150);
      const show = window.skumringPage.showTime, sound = context.currentTime;
      await pause(250);
      moved = Math.max(moved, window.skumringPage.showTime - show, context.currentTime - sound);
      setHidden(false);
      await pause(300);
    }
    delete document.hidden;
    delete document.visibilityState;
    const after = await offset(2000);
    return { before, after, moved, advanced: window.skumringPage.showTime - start, state: context.state };
  });
}

// Loses the WebGL context with WEBGL_lose_context and gives it back half a
// second later: the show must draw a changing picture again within 2 s, at
// the show time it had.
async function loseContext(page) {
  const before = await page.evaluate(async () => {
    const gl = document.getElementById('canvas').getContext('webgl2');
    window.loseContextForTest = gl.getExtension('WEBGL_lose_context');
    const time = window.skumringPage.showTime;
    window.loseContextForTest.loseContext();
    return time;
  });
  await sleep(500);
  const during = await page.evaluate(() => ({
    state: window.skumringPage.state, notice: document.getElementById('notice').hidden ? '' :
      document.getElementById('notice-text').textContent,
    error: !document.getElementById('error').hidden || !document.getElementById('lost').hidden,
  }));
  await page.evaluate(() => window.loseContextForTest.restoreContext());
  await page.waitForFunction(() => window.skumringPage.timing.restored !== undefined || window.skumringPage.state === 'error',
                             { timeout: 10000, polling: 50 }).catch(() => {});
  const after = await page.evaluate(() => ({ state: window.skumringPage.state, timing: window.skumringPage.timing,
                                            restarts: window.skumringPage.restarts, error: window.skumringPage.error }));
  return { before, during, after, lostAt: after.timing.lost };
}

// The show on a host that sends the isolation headers, at devicePixelRatio 2:
// the greeting, the opening drawn and moving, the sound running and in time,
// the sharp canvas, a hidden tab, a lost context, the keys; then ?from=120
// in the screen room.
async function checkShow(browser, url) {
  const { page, log, state, overlay } = await startShow(browser, url, '', {
    prepare: p => p.setViewport({ width: 800, height: 600, deviceScaleFactor: 2 }),
  });
  check('the show loads and shows the greeting', state === 'waiting',
        state === 'error' ? await page.evaluate(() => window.skumringPage.error) : state);
  check('the overlay shows the greeting', overlay.visible && overlay.caption === 'jub in da house' &&
        overlay.text === 'checking d3dcaps is for lamers', `${overlay.caption} / ${overlay.text}`);
  if (state !== 'waiting')
    return page.close();
  check('the page is isolated by the host\'s headers', await page.evaluate(() => window.crossOriginIsolated &&
        window.skumringPage.isolation === 'headers'));
  await sleep(3000);
  const { first, picture } = await movingPicture(page, 'show');
  check('the canvas draws the opening (not flat)', picture.spread > 10,
        `brightness ${picture.mean.toFixed(1)} ± ${picture.spread.toFixed(1)}`);
  check('the opening moves between screenshots a second apart', picture.difference > 0.5,
        `mean difference ${picture.difference.toFixed(2)}`);
  const store = await backingStore(page);
  check('at devicePixelRatio 2 the canvas\'s backing store is twice its displayed size, 4:3', sharp(store) &&
        store.ratio === 2, `${store.width}x${store.height} for ${store.css.join('x')} CSS pixels`);
  const audio = await audioState(page);
  check('window.skumringAudioContext is running at 44.1 kHz', audio && audio.state === 'running' &&
        audio.rate === 44100 && audio.moved > 0.2 && audio.sound === 'running', JSON.stringify(audio));
  // For 3 s: the frames shown, and each block of sound SDL2 delivers: on
  // time (before the AudioContext plays it) and as many as the rate needs.
  const run = await page.evaluate(async () => {
    const node = window.skumringPage.audioNode();
    const context = window.skumringAudioContext;
    const sound = { blocks: 0, late: 0, size: node ? node.bufferSize : 0 };
    if (node) {
      const deliver = node.onaudioprocess;
      node.onaudioprocess = event => {
        sound.blocks += 1;
        if (context.currentTime > event.playbackTime)
          sound.late += 1;
        deliver(event);
      };
    }
    const before = window.skumringPage.frames;
    await new Promise(resolve => setTimeout(resolve, 3000));
    return { frames: window.skumringPage.frames - before, sound };
  });
  console.log(`     frame rate: ${(run.frames / 3).toFixed(1)} per second`);
  check('the show keeps drawing', run.frames >= 3, `${run.frames} frames in 3 s`);
  const wanted = run.sound.size ? 3 * 44100 / run.sound.size : 0;
  check('the sound is delivered in time', run.sound.size > 0 && run.sound.late === 0 && run.sound.blocks >= 0.8 * wanted,
        `${run.sound.blocks} blocks of ${run.sound.size} frames in 3 s, ${run.sound.late} late`);

  // A hidden tab: picture and music stop together and go on in step.
  const hidden = await hideAndShow(page);
  check('hidden, picture and sound stand still', hidden.moved < 0.03, `moved ${(hidden.moved * 1000).toFixed(0)} ms while hidden`);
  check('after ten hide/show cycles picture and sound are in step (within 20 ms)',
        Math.abs(hidden.after - hidden.before) < 0.02 && hidden.state === 'running' && hidden.advanced > 2,
        `show time − sound time ${(hidden.before * 1000).toFixed(1)} ms before, ${(hidden.after * 1000).toFixed(1)} ms after`);

  // A lost WebGL context, given back: the show starts again where it was.
  const lost = await loseContext(page);
  // The page starts again at once where it can: the test's restore request
  // may only run once the page's busy main thread lets it, so the time is
  // counted from when it was due, half a second after the loss.
  const restored = lost.after.timing.restored;
  const back = restored !== undefined ? restored - (lost.lostAt + 500) : Infinity;
  check('while the context is lost the page says nothing alarming', ['lost', 'running'].includes(lost.during.state) &&
        !lost.during.error && !/error|fail|stopped/i.test(lost.during.notice), JSON.stringify(lost.during));
  check('after a lost and restored context the show draws again within 2 s', back < 2000 &&
        lost.after.state === 'running' && lost.after.restarts === 1,
        `${(restored - lost.lostAt).toFixed(0)} ms after the loss, ${back.toFixed(0)} ms after the restore was due; ` +
        `${lost.after.error || lost.after.state}`);
  check('… at the show time it had', Math.abs(lost.after.timing.restoredTime - lost.before) < 0.5,
        `lost at ${lost.before.toFixed(2)} s, again at ${(lost.after.timing.restoredTime || 0).toFixed(2)} s`);
  await sleep(500);
  const again = await movingPicture(page, 'restored', 3);
  check('… and the picture moves again', again.picture.spread > 10 && again.picture.difference > 0.5,
        `mean difference ${again.picture.difference.toFixed(2)}`);
  const soundAgain = await audioState(page);
  check('… with its sound', soundAgain && soundAgain.state === 'running' && soundAgain.moved > 0.2 &&
        soundAgain.sound === 'running', JSON.stringify(soundAgain));

  await checkController(page);

  // The player's keys: Space pauses (the picture stands still, the page keeps
  // running) and resumes; i shows the player's overlay (Tab moves the focus
  // on the page, as on every page).
  await page.focus('#canvas');
  await page.keyboard.press('Space');
  await sleep(1300);  // past the player's message ("Paused", a second on the picture)
  const paused1 = await screenshot(page, 'paused-1.png');
  await sleep(1000);
  const paused2 = await screenshot(page, 'paused-2.png');
  const pause = await pictureStatistics(page, paused1, paused2);
  check('Space pauses the show (the picture stands still)', pause.difference < 0.5 && pause.spread > 10,
        `mean difference ${pause.difference.toFixed(2)}`);
  await page.keyboard.press('i');
  await sleep(800);
  const overlaid = await screenshot(page, 'overlay.png');
  const withOverlay = await pictureStatistics(page, overlaid, paused2);
  check('i shows the player\'s overlay on the paused picture', withOverlay.difference > 0.2,
        `mean difference ${withOverlay.difference.toFixed(2)}`);
  await page.keyboard.press('i');
  await page.keyboard.press('Space');
  await sleep(1000);
  const resumed = await pictureStatistics(page, await screenshot(page, 'resumed.png'), paused2);
  check('Space again resumes it', resumed.difference > 0.5, `mean difference ${resumed.difference.toFixed(2)}`);

  await page.keyboard.press('Escape');
  const ended = await waitForState(page, ['ended', 'error'], 20000).catch(() => 'timeout');
  check('Escape ends the show and the page says so', ended === 'ended' &&
        await page.evaluate(() => !document.getElementById('ended').hidden), ended);
  const glFaults = log.lines.filter(line => /GL_INVALID|WebGL:/.test(line) && !/CONTEXT_LOST/.test(line));
  check('the page logged no errors', log.errors.length === 0 && glFaults.length === 0,
        [...log.errors, ...glFaults].slice(0, 5).join(' | ') || undefined);
  await page.close();

  // ?from=120: the player's seek puts the show in the screen room.
  const from = await startShow(browser, url, '?from=120');
  check('?from=120 starts', from.state === 'waiting', from.state);
  if (from.state === 'waiting') {
    await sleep(2500);
    const shot = await screenshot(from.page, 'from-120.png');
    await checkScreenRoom(from.page, shot, first, '?from=120');
    check('?from=120 logged no errors', from.log.errors.length === 0, from.log.errors.join(' | ') || undefined);
  }
  await from.page.close();
  return first;
}

// A picture that is not the opening and, with stills of the native show
// (tools/web/browser-test.sh records them), nearest in colour to the screen
// room's.
async function checkScreenRoom(page, shot, opening, what) {
  const statistics = await pictureStatistics(page, shot, opening);
  check(`${what} draws a picture other than the opening`, statistics.spread > 10 && statistics.difference > 10,
        `brightness ±${statistics.spread.toFixed(1)}, difference to the opening ${statistics.difference.toFixed(1)}`);
  const { nearest, text } = await nearestReference(page, shot);
  if (nearest)
    check(`${what} shows the screen room (nearest native still)`, nearest.seconds >= 118 && nearest.seconds <= 133, text);
}

// The zip, unpacked and served by a plain static server that sends no
// headers: the page isolates itself with its service worker (one reload),
// plays with sound, copies the link to the moment on L; a second visit takes
// the program and data.dat from its cache, and ?t=120 is the screen room.
async function checkPlainHost(browser, url, opening) {
  const context = await browser.createBrowserContext();
  await context.overridePermissions(url, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  const show = await startShow(context, url, '');
  const { page, log, state } = show;
  check('without isolation headers the page loads and shows the greeting', state === 'waiting',
        state === 'error' ? await page.evaluate(() => window.skumringPage.error) : state);
  const isolation = await page.evaluate(() => ({ isolated: window.crossOriginIsolated, how: window.skumringPage.isolation }));
  check('… isolated by the service worker after one reload', isolation.isolated && isolation.how === 'service worker' &&
        show.navigations() === 2, `${JSON.stringify(isolation)}, ${show.navigations()} loads`);
  if (state === 'waiting') {
    await sleep(3000);
    const { picture } = await movingPicture(page, 'plain');
    check('… the picture moves', picture.spread > 10 && picture.difference > 0.5,
          `mean difference ${picture.difference.toFixed(2)}`);
    const audio = await audioState(page);
    check('… with the sound running', audio && audio.state === 'running' && audio.moved > 0.2 && audio.sound === 'running',
          JSON.stringify(audio));
    await page.focus('#canvas');
    const pressedAt = await page.evaluate(() => window.skumringPage.showTime);
    await page.keyboard.press('l');
    await sleep(300);
    const link = await page.evaluate(async () => ({
      toast: document.getElementById('toast').hidden ? '' : document.getElementById('toast').textContent,
      clipboard: await navigator.clipboard.readText().catch(error => `(${error.message})`),
    }));
    const t = Number(new URL(link.clipboard, url).searchParams.get('t'));
    check('L copies the link at the show time and says so', /copied/.test(link.toast) && link.toast.includes(link.clipboard) &&
          link.clipboard.startsWith(url) && t >= pressedAt - 0.2 && t <= pressedAt + 1,
          `at ${pressedAt.toFixed(2)} s: ${link.toast} / ${link.clipboard}`);
    check('… logged no errors', log.errors.length === 0, log.errors.join(' | ') || undefined);
  }
  await page.close();

  const again = await startShow(context, url, '?t=120');
  const downloads = await again.page.evaluate(() => window.skumringPage.downloads);
  check('a second visit takes the program and data.dat from the cache', downloads['data.dat'] &&
        downloads['data.dat'].from === 'cache' && downloads['skumring.wasm'] && downloads['skumring.wasm'].from === 'cache',
        JSON.stringify(downloads));
  check('… with no reload', again.navigations() === 1, `${again.navigations()} loads`);
  if (again.state === 'waiting') {
    await sleep(2500);
    await checkScreenRoom(again.page, await screenshot(again.page, 't-120.png'), opening, '?t=120');
  }
  await again.page.close();
  await context.close();
}

// A phone: 390x844 portrait at devicePixelRatio 3, touch, and an
// AudioContext that stays suspended (as where a browser will not run sound):
// a tap starts the show, which plays on the page's own clock and says why;
// the sound joins when it may start (the sound button); a double tap goes
// full screen and back.
async function checkPhone(browser, url) {
  const context = await browser.createBrowserContext();
  const { page, log, state } = await startShow(context, url, '', {
    tap: true,
    prepare: async p => {
      await p.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
      await p.evaluateOnNewDocument(() => {
        const Real = window.AudioContext;
        window.soundAllowedForTest = false;
        window.AudioContext = class extends Real {
          constructor(options) {
            super(options);
            super.suspend();
          }
          resume() {
            return window.soundAllowedForTest ? super.resume() : Promise.resolve();
          }
        };
      });
    },
  });
  check('on a phone a tap on the greeting starts the show', state === 'waiting' &&
        await page.waitForFunction(() => window.skumringPage.frames > 10, { timeout: 60000 }).then(() => true, () => false),
        state);
  if (state !== 'waiting')
    return context.close();
  await sleep(1500);
  const silent = await page.evaluate(() => ({
    sound: window.skumringPage.sound, state: window.skumringAudioContext && window.skumringAudioContext.state,
    notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice').textContent,
  }));
  check('with sound that cannot start the page says so', silent.sound === 'silent' && silent.state === 'suspended' &&
        /playing without sound: /.test(silent.notice), JSON.stringify(silent));
  const moved = await showTimeMoves(page, 2000);
  check('… and the show moves on the page\'s own clock', moved > 1.6 && moved < 2.4, `${moved.toFixed(2)} s in 2 s`);
  const phone = await page.screenshot({ encoding: 'base64' });
  fs.writeFileSync(path.join(options.out, 'phone.png'), Buffer.from(phone, 'base64'));
  const { picture } = await movingPicture(page, 'phone', 4);
  check('… and the picture changes', picture.spread > 10 && picture.difference > 0.5,
        `mean difference ${picture.difference.toFixed(2)}`);
  const store = await backingStore(page);
  check('the canvas fills the phone\'s width, sharp at devicePixelRatio 3', sharp(store) && store.css[0] === 390 &&
        store.ratio === 3, `${store.width}x${store.height} for ${store.css.join('x')} CSS pixels`);
  const readable = await page.evaluate(() => {
    const notice = document.getElementById('notice').getBoundingClientRect();
    return { inside: notice.left >= 0 && notice.right <= window.innerWidth, font: parseFloat(getComputedStyle(document.getElementById('notice')).fontSize),
             scroll: document.scrollingElement.scrollHeight <= window.innerHeight };
  });
  check('the message fits the phone\'s screen, readable, nothing scrolls', readable.inside && readable.font >= 13 &&
        readable.scroll, JSON.stringify(readable));

  // A double tap: full screen and back. The touches carry the times a
  // person's taps have (120 ms apart), however long the busy page takes to
  // get them.
  const session = await page.createCDPSession();
  const doubleTap = async () => {
    const start = Date.now() / 1000;
    for (const at of [0, 0.05, 0.12, 0.17]) {
      const type = at === 0 || at === 0.12 ? 'touchStart' : 'touchEnd';
      await session.send('Input.dispatchTouchEvent', {
        type, touchPoints: type === 'touchStart' ? [{ x: 195, y: 420 }] : [], timestamp: start + at,
      });
    }
    await sleep(800);
    return page.evaluate(() => document.fullscreenElement !== null);
  };
  const full = await doubleTap();
  const back = await doubleTap();
  check('a double tap goes full screen and back', full && !back, `full screen ${full}, then ${back}`);

  // The sound may start: a tap on the sound button, and it joins in step.
  const joined = await page.evaluate(async () => {
    window.soundAllowedForTest = true;
    return true;
  });
  await page.waitForSelector('#notice-sound', { visible: true, timeout: 5000 }).catch(() => {});
  await page.tap('#notice-sound').catch(() => {});
  await sleep(1500);
  const sound = await audioState(page);
  check('the sound joins when it may start', joined && sound && sound.state === 'running' && sound.moved > 0.2 &&
        sound.sound === 'running' && await page.evaluate(() => document.getElementById('notice').hidden),
        JSON.stringify(sound));
  const still = await showTimeMoves(page, 1000);
  check('… and the show goes on with it', still > 0.7 && still < 1.3, `${still.toFixed(2)} s in 1 s`);
  await checkPhoneController(page);
  check('the phone page logged no errors', log.errors.length === 0, log.errors.join(' | ') || undefined);
  await context.close();
}

// A data.dat that cannot be fetched: the page says so.
async function checkFailedFetch(browser, url, program) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setRequestInterception(true);
  page.on('request', request => {
    if (new URL(request.url()).pathname.endsWith('/data.dat'))
      request.respond({ status: 404, contentType: 'text/plain', body: 'not here' });
    else
      request.continue();
  });
  await page.goto(`${url}${program === 'skumring' ? '' : `${program}.html`}`);
  const state = await waitForState(page, ['error', 'waiting', 'ended'], 60000).catch(() => 'timeout');
  const shown = await page.evaluate(() => ({
    error: !document.getElementById('error').hidden, text: document.getElementById('error-text').textContent,
  }));
  check('a failed fetch of data.dat is shown on the page', state === 'error' && shown.error && /data\.dat/.test(shown.text) &&
        /404/.test(shown.text), shown.text || state);
  await context.close();
}

// A damaged data.dat: after the greeting, the page shows the show's message
// and the player's note on which file failed.
async function checkDamagedData(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setRequestInterception(true);
  page.on('request', request => {
    if (new URL(request.url()).pathname.endsWith('/data.dat'))
      request.respond({ status: 200, contentType: 'application/octet-stream', body: Buffer.alloc(5000, 7) });
    else
      request.continue();
  });
  await page.goto(url);
  let state = await waitForState(page, ['waiting', 'error', 'ended'], 120000).catch(() => 'timeout');
  if (state === 'waiting') {
    await page.click('#overlay-ok');
    state = await waitForState(page, ['error', 'ended'], 60000).catch(() => 'timeout');
  }
  const text = await page.evaluate(() => document.getElementById('error-text').textContent);
  check('a damaged data.dat: the page shows why the show stopped', state === 'error' &&
        /failed to load/.test(text) && /data\.dat/.test(text), text || state);
  await context.close();
}

// Firefox (firefox-esr under Xvfb, software WebGL, no sound device): the
// greeting, a moving picture (on the page's own clock when the sound does
// not run, which the page says), the player's keys and overlay, ?t=120.
async function checkFirefox(browser, url) {
  const { page, log, state } = await startShow(browser, url, '');
  check('Firefox: the show loads and shows the greeting', state === 'waiting',
        state === 'error' ? await page.evaluate(() => window.skumringPage.error) : state);
  if (state !== 'waiting')
    return page.close();
  await sleep(3000);
  const { first, picture } = await movingPicture(page, 'firefox');
  check('Firefox: the opening is drawn and moves', picture.spread > 10 && picture.difference > 0.5,
        `brightness ±${picture.spread.toFixed(1)}, mean difference ${picture.difference.toFixed(2)}`);
  const sound = await page.evaluate(() => ({
    sound: window.skumringPage.sound, state: window.skumringAudioContext && window.skumringAudioContext.state,
    notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice-text').textContent,
  }));
  check('Firefox: sound running, or the page says it plays without', sound.sound === 'running' ||
        (sound.sound === 'silent' && /playing without sound/.test(sound.notice)), JSON.stringify(sound));
  const moved = await showTimeMoves(page, 2000);
  check('Firefox: the show time moves in real time', moved > 1.5 && moved < 2.5, `${moved.toFixed(2)} s in 2 s`);
  const frames = await page.evaluate(async () => {
    const before = window.skumringPage.frames;
    await new Promise(resolve => setTimeout(resolve, 2000));
    return (window.skumringPage.frames - before) / 2;
  });
  console.log(`     Firefox frame rate: ${frames.toFixed(1)} per second`);
  await page.focus('#canvas');
  await page.keyboard.press(' ');
  await sleep(1300);  // past the player's message ("Paused", a second on the picture)
  const paused1 = await screenshot(page, 'firefox-paused-1.png');
  await sleep(1000);
  const paused2 = await screenshot(page, 'firefox-paused-2.png');
  const pause = await pictureStatistics(page, paused1, paused2);
  check('Firefox: Space pauses the show', pause.difference < 0.5, `mean difference ${pause.difference.toFixed(2)}`);
  await page.keyboard.press('i');
  await sleep(800);
  const withOverlay = await pictureStatistics(page, await screenshot(page, 'firefox-overlay.png'), paused2);
  check('Firefox: i shows the player\'s overlay', withOverlay.difference > 0.2,
        `mean difference ${withOverlay.difference.toFixed(2)}`);
  await page.keyboard.press('i');
  await page.keyboard.press(' ');
  await sleep(1000);
  const resumed = await pictureStatistics(page, await screenshot(page, 'firefox-resumed.png'), paused2);
  check('Firefox: Space again resumes it', resumed.difference > 0.5, `mean difference ${resumed.difference.toFixed(2)}`);
  await checkFirefoxController(page);
  await page.keyboard.press('Escape');
  const ended = await waitForState(page, ['ended', 'error'], 20000).catch(() => 'timeout');
  check('Firefox: Escape ends the show', ended === 'ended', ended);
  check('Firefox: the page logged no errors', log.errors.length === 0, log.errors.slice(0, 5).join(' | ') || undefined);
  await page.close();

  const at = await startShow(browser, url, '?t=120');
  if (at.state === 'waiting') {
    await sleep(3000);
    await checkScreenRoom(at.page, await screenshot(at.page, 'firefox-t-120.png'), first, 'Firefox: ?t=120');
  } else {
    check('Firefox: ?t=120 starts', false, at.state);
  }
  await at.page.close();
}

// --measure: for each way of serving, the download, the time from loading
// the page to its first frame (the greeting answered at once) and the frame
// rate over 5 s, at devicePixelRatio 1 in an 800x600 window.
async function measure(browser, url, plainUrl) {
  const figures = [];
  async function one(where, base, name) {
    const start = Date.now();
    const show = await startShow(where, base, '', { prepare: p => p.setViewport({ width: 800, height: 600 }) });
    await show.page.waitForFunction(() => window.skumringPage.frames > 0, { timeout: 60000, polling: 20 });
    const firstFrame = Date.now();
    const shown = await show.page.evaluate(() => window.skumringPage.timing);
    await sleep(3000);
    const rate = await show.page.evaluate(async () => {
      const before = window.skumringPage.frames;
      await new Promise(resolve => setTimeout(resolve, 5000));
      return (window.skumringPage.frames - before) / 5;
    });
    const downloads = await show.page.evaluate(() => window.skumringPage.downloads);
    const bytes = Object.values(downloads).reduce((sum, d) => sum + (d.from === 'network' ? d.bytes : 0), 0);
    const entry = { variant: name, loads: show.navigations(), fromNetworkBytes: bytes, downloads,
                    loadToGreetingMs: Math.round(shown.greeting), answerToFirstFrameMs: Math.round(shown.firstFrame - shown.answered),
                    loadToFirstFrameMs: Math.round(shown.greeting + shown.firstFrame - shown.answered),
                    wallToFirstFrameMs: firstFrame - start, framesPerSecond: rate, isolation: await show.page.evaluate(() => window.skumringPage.isolation) };
    console.log(JSON.stringify(entry));
    figures.push(entry);
    await show.page.close();
  }
  const withHeaders = await browser.createBrowserContext();
  await one(withHeaders, url, 'headers, first visit');
  await one(withHeaders, url, 'headers, second visit');
  await withHeaders.close();
  const plain = await browser.createBrowserContext();
  await one(plain, plainUrl, 'no headers (service worker), first visit');
  await one(plain, plainUrl, 'no headers (service worker), second visit');
  await plain.close();
  fs.writeFileSync(options.measure, JSON.stringify(figures, null, 2));

  // The whole page as it looks: at devicePixelRatio 1 and 2 in an 800x600
  // window, and on a phone (390x844 portrait), each 8 s into the show.
  const looks = [
    ['page-dpr1.png', { width: 800, height: 600, deviceScaleFactor: 1 }],
    ['page-dpr2.png', { width: 800, height: 600, deviceScaleFactor: 2 }],
    ['page-phone.png', { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }],
  ];
  const greeting = await browser.newPage();
  await greeting.setViewport(looks[2][1]);
  await greeting.goto(url);
  await waitForState(greeting, ['waiting'], 120000);
  fs.writeFileSync(path.join(options.out, 'page-phone-greeting.png'), await greeting.screenshot());
  await greeting.close();
  for (const [name, viewport] of looks) {
    const show = await startShow(browser, url, '?t=8', { prepare: p => p.setViewport(viewport), tap: viewport.hasTouch });
    await sleep(4000);
    fs.writeFileSync(path.join(options.out, name), await show.page.screenshot());
    await show.page.close();
  }
}

async function main() {
  if (!fs.existsSync(path.join(options.site, `${options.program}.html`)) && options.program !== 'skumring') {
    console.error(`browser test: ${options.site} has no ${options.program}.html; build it first (./web --build-only)`);
    process.exit(1);
  }
  fs.mkdirSync(options.out, { recursive: true });
  const { server, url } = await startServer(options.site);
  let plain = null;
  let browser;
  try {
    if (options.program === 'skumring' && (options.browser === 'chromium' || options.measure))
      plain = await startPlainServer(unpackZip(options.zip, path.join(options.out, 'plain-site')));
    if (options.browser === 'firefox')
      browser = await puppeteer.launch({ browser: 'firefox', executablePath: options.firefox, headless: false,
                                         protocolTimeout: 180000 });
    else
      browser = await puppeteer.launch({ executablePath: options.chromium, headless: true, args: CHROMIUM_ARGS,
                                         protocolTimeout: 180000 });
    if (options.measure)
      await measure(browser, url, plain.url);
    else if (options.browser === 'firefox')
      await checkFirefox(browser, url);
    else if (options.program === 'probe') {
      await checkProbe(browser, url);
      await checkFailedFetch(browser, url, options.program);
    } else if (options.program === 'skumring') {
      const opening = await checkShow(browser, url);
      await checkPlainHost(browser, plain.url, opening);
      await checkPhone(browser, url);
      await checkDamagedData(browser, url);
      await checkFailedFetch(browser, url, options.program);
    }
  } catch (error) {
    check('the browser test ran to its end', false, error.stack || error.message);
  } finally {
    if (browser)
      await browser.close().catch(() => {});
    server.removeAllListeners('exit');
    server.kill();
    if (plain)
      plain.server.kill();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && (passed > 0 || options.measure) ? 0 : 1);
}

main();
