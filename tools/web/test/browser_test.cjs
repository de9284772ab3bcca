#!/usr/bin/env node
// The browser test of the show's page: serves the site with tools/web/serve.py
// (the headers a host must send), drives Debian's chromium through it as a
// person would (wait for the greeting, click OK, watch, press Escape) with
// puppeteer-core, and checks what the page shows and logs.
//
//   node tools/web/test/browser_test.cjs [--site DIR] [--modules DIR] [--out DIR] [--program probe|skumring] [--references DIR]
//
// --site     the built site (default build-web/site)
// --modules  where npm installed puppeteer-core (default build-web/test/node_modules)
// --out      where the screenshots go (default build-web/test/out)
// --program  the program page to check: "probe" (probe.html) or "skumring" (the show, index.html)
// --references  a folder of the native show's stills named by their second (121.000.png): the
//            picture at ?from=120 must be nearest to one of the screen room's
// Ends with a line "N passed, N failed"; exits 0 only when nothing failed.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const root = path.resolve(__dirname, '..', '..', '..');
const options = {
  site: path.join(root, 'build-web', 'site'),
  modules: path.join(root, 'build-web', 'test', 'node_modules'),
  out: path.join(root, 'build-web', 'test', 'out'),
  program: 'probe',
  references: '',
  chromium: process.env.CHROMIUM || '/usr/bin/chromium',
};
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  if (!(name in options) || i + 1 >= process.argv.length) {
    console.error(`browser test: unknown option ${process.argv[i]}\nusage: browser_test.cjs [--site DIR] [--modules DIR] [--out DIR] [--program probe|skumring] [--references DIR]`);
    process.exit(2);
  }
  options[name] = path.resolve(process.argv[i + 1]);
  if (name === 'program')
    options.program = process.argv[i + 1];
}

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
  check('the progress bar ran to the end of data.dat', overlay.progress[0] > 1000000 && overlay.progress[0] === overlay.progress[1],
        `${overlay.progress[0]} of ${overlay.progress[1]} bytes`);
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

// Starts the show's page (index.html with a query) as a person does: waits
// for the greeting and clicks OK.
async function startShow(browser, url, query) {
  const page = await browser.newPage();
  const log = watch(page);
  await page.goto(`${url}${query}`);
  const state = await waitForState(page, ['waiting', 'error', 'ended'], 120000).catch(() => 'timeout');
  const overlay = await page.evaluate(() => ({
    visible: !document.getElementById('overlay').hidden,
    caption: document.getElementById('overlay-caption').textContent,
    text: document.getElementById('overlay-text').textContent,
  }));
  if (state === 'waiting')
    await page.click('#overlay-ok');
  return { page, log, state, overlay };
}

// The show: the greeting, the opening drawn and moving, the sound running,
// the frame rate, Escape; then ?from=120 in the screen room.
async function checkShow(browser, url) {
  const { page, log, state, overlay } = await startShow(browser, url, '');
  check('the show loads and shows the greeting', state === 'waiting',
        state === 'error' ? await page.evaluate(() => window.skumringPage.error) : state);
  check('the overlay shows the greeting', overlay.visible && overlay.caption === 'jub in da house' &&
        overlay.text === 'checking d3dcaps is for lamers', `${overlay.caption} / ${overlay.text}`);
  if (state !== 'waiting')
    return page.close();
  await new Promise(resolve => setTimeout(resolve, 3000));
  const first = await screenshot(page, 'show-1.png');
  // The opening holds one picture for a few seconds (about 1 to 4.5 s of the
  // show): later screenshots, one a second, until one differs.
  let picture = null;
  for (let i = 0; i < 8 && !(picture && picture.difference > 0.5); ++i) {
    await new Promise(resolve => setTimeout(resolve, 1000));
    picture = await pictureStatistics(page, first, await screenshot(page, 'show-2.png'));
  }
  check('the canvas draws the opening (not flat)', picture.spread > 10,
        `brightness ${picture.mean.toFixed(1)} ± ${picture.spread.toFixed(1)}`);
  check('the opening moves between screenshots a second apart', picture.difference > 0.5,
        `mean difference ${picture.difference.toFixed(2)}`);
  const audio = await page.evaluate(async () => {
    const context = window.skumringAudioContext;
    if (!context)
      return null;
    const before = context.currentTime;
    await new Promise(resolve => setTimeout(resolve, 500));
    return { state: context.state, rate: context.sampleRate, moved: context.currentTime - before };
  });
  check('window.skumringAudioContext is running at 44.1 kHz', audio && audio.state === 'running' &&
        audio.rate === 44100 && audio.moved > 0.2, JSON.stringify(audio));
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
  // The player's keys: Space pauses (the picture stands still, the page keeps
  // running) and resumes; Tab shows the player's overlay.
  await page.focus('#canvas');
  await page.keyboard.press('Space');
  await new Promise(resolve => setTimeout(resolve, 800));
  const paused1 = await screenshot(page, 'paused-1.png');
  await new Promise(resolve => setTimeout(resolve, 1000));
  const paused2 = await screenshot(page, 'paused-2.png');
  const pause = await pictureStatistics(page, paused1, paused2);
  check('Space pauses the show (the picture stands still)', pause.difference < 0.5 && pause.spread > 10,
        `mean difference ${pause.difference.toFixed(2)}`);
  await page.keyboard.press('Tab');
  await new Promise(resolve => setTimeout(resolve, 800));
  const overlaid = await screenshot(page, 'overlay.png');
  const withOverlay = await pictureStatistics(page, overlaid, paused2);
  check('Tab shows the player\'s overlay on the paused picture', withOverlay.difference > 0.2,
        `mean difference ${withOverlay.difference.toFixed(2)}`);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  await new Promise(resolve => setTimeout(resolve, 1000));
  const resumed = await pictureStatistics(page, await screenshot(page, 'resumed.png'), paused2);
  check('Space again resumes it', resumed.difference > 0.5, `mean difference ${resumed.difference.toFixed(2)}`);

  await page.keyboard.press('Escape');
  const ended = await waitForState(page, ['ended', 'error'], 20000).catch(() => 'timeout');
  check('Escape ends the show and the page says so', ended === 'ended' &&
        await page.evaluate(() => !document.getElementById('ended').hidden), ended);
  const glFaults = log.lines.filter(line => /GL_INVALID|WebGL:/.test(line));
  check('the page logged no errors', log.errors.length === 0 && glFaults.length === 0,
        [...log.errors, ...glFaults].slice(0, 5).join(' | ') || undefined);
  await page.close();

  // ?from=120: the player's seek puts the show in the screen room.
  const from = await startShow(browser, url, '?from=120');
  check('?from=120 starts', from.state === 'waiting', from.state);
  if (from.state === 'waiting') {
    await new Promise(resolve => setTimeout(resolve, 2500));
    const shot = await screenshot(from.page, 'from-120.png');
    const statistics = await pictureStatistics(from.page, shot, first);
    check('?from=120 draws a picture other than the opening', statistics.spread > 10 && statistics.difference > 10,
          `brightness ±${statistics.spread.toFixed(1)}, difference to the opening ${statistics.difference.toFixed(1)}`);
    // With stills of the native show (tools/web/browser-test.sh records them),
    // the nearest one in colour must be the screen room's.
    const references = options.references && fs.existsSync(options.references)
      ? fs.readdirSync(options.references).filter(name => name.endsWith('.png')).sort() : [];
    if (references.length > 0) {
      const grid = await colourGrid(from.page, shot);
      const distances = [];
      for (const name of references) {
        const reference = fs.readFileSync(path.join(options.references, name)).toString('base64');
        distances.push({ name, distance: gridDistance(grid, await colourGrid(from.page, reference)) });
      }
      distances.sort((a, b) => a.distance - b.distance);
      const seconds = parseFloat(distances[0].name);
      check('?from=120 shows the screen room (nearest native still)', seconds >= 118 && seconds <= 133,
            distances.slice(0, 3).map(d => `${d.name} ${d.distance.toFixed(1)}`).join(', '));
    }
    check('?from=120 logged no errors', from.log.errors.length === 0, from.log.errors.join(' | ') || undefined);
  }
  await from.page.close();
}

// A data.dat that cannot be fetched: the page says so.
async function checkFailedFetch(browser, url, program) {
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', request => {
    if (request.url().endsWith('/data.dat'))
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
  await page.close();
}

// A damaged data.dat: after the greeting, the page shows the show's message
// and the player's note on which file failed.
async function checkDamagedData(browser, url) {
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', request => {
    if (request.url().endsWith('/data.dat'))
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
  await page.close();
}

async function main() {
  if (!fs.existsSync(path.join(options.site, `${options.program}.html`)) && options.program !== 'skumring') {
    console.error(`browser test: ${options.site} has no ${options.program}.html; build it first (./web --build-only)`);
    process.exit(1);
  }
  fs.mkdirSync(options.out, { recursive: true });
  const { server, url } = await startServer(options.site);
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: options.chromium, headless: true, args: CHROMIUM_ARGS,
                                       protocolTimeout: 180000 });
    if (options.program === 'probe')
      await checkProbe(browser, url);
    else if (options.program === 'skumring') {
      await checkShow(browser, url);
      await checkDamagedData(browser, url);
    }
    await checkFailedFetch(browser, url, options.program);
  } catch (error) {
    check('the browser test ran to its end', false, error.stack || error.message);
  } finally {
    if (browser)
      await browser.close().catch(() => {});
    server.removeAllListeners('exit');
    server.kill();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

main();
