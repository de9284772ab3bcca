// The page around the program. It
// - makes the page cross-origin isolated where the host sends no such headers
//   (the program runs threads): our service worker sw.js adds them, at the
//   cost of one reload, never more;
// - downloads the program and data.dat with one progress bar (sizes from
//   files.json, which the build writes), and data-hd.dat (the pictures at
//   twice their size) only when the show draws larger than 640x480; keeps
//   them in Cache Storage under versioned names, so a second visit downloads
//   nothing again;
// - shows the program's message boxes as an overlay (the greeting waits for
//   OK: a click, a tap or Enter; browsers start sound only after such a
//   gesture), errors, and the end;
// - keeps the canvas's backing store at its displayed size × devicePixelRatio;
// - stops picture and music together while the tab is hidden;
// - plays on the page's own clock when the browser does not run the sound,
//   and lets the sound join in step when it starts;
// - starts the program again at the show time it had when the browser takes
//   the WebGL context away (from the compiled program and the downloaded
//   content);
// - ?t=S (or ?from=S) starts S seconds in; L copies the link to this moment;
//   F or a double click / double tap goes full screen;
// - hands the player the commands of the page's controller (controller.js)
//   in the player's own words, and keeps what the player says it is doing.
// The program is <body data-program>.js, built with emscripten as the factory
// createSkumring(Module).
'use strict';

(function () {
  const program = document.body.dataset.program || 'skumring';
  const params = new URLSearchParams(location.search);
  const $ = id => document.getElementById(id);
  let canvas = $('canvas');

  // What the program and the tests see of the page.
  const page = {
    state: 'loading',     // loading, waiting (a message box is open), running, ended, error, lost
    reports: {},          // key → value, from programs that report (the probe)
    error: null,
    exitCode: null,
    frames: 0,            // frames the program has shown
    showTime: 0,          // the show time of the last frame shown (the overlay's TIME)
    cue: 0,
    isolation: '',        // how threads are allowed: "headers", "service worker", or "" (not at all)
    sound: 'none',        // none (not opened yet), running, silent (the page's own clock)
    soundReason: '',
    restarts: 0,          // times the program was started again (a lost WebGL context)
    downloads: {},        // name → { bytes, from: "network" | "cache" }
    timing: {},           // milliseconds since the page began: greeting, answered, firstFrame
    resolution: null,     // the drawing size asked for with ?res= (see drawingSize)
    player: null,         // what the player is doing, after every frame shown (see the player's commands)
    sections: [],         // the show's sections: { name, start } (seconds)
  };
  window.skumringPage = page;
  let lastMessage = null;
  let lastNote = null;
  let controller = null;  // the page's controller (controller.js), once the page has made it

  function setState(state) {
    page.state = state;
    document.body.dataset.state = state;
    if (controller)
      controller.pageState(state);
  }

  function showError(message) {
    if (page.state === 'error')
      return;
    page.error = String(message);
    if (lastNote)
      page.error += `\n(${lastNote})`;
    setState('error');
    for (const id of ['loading', 'overlay', 'lost', 'notice'])
      $(id).hidden = true;
    $('error-text').textContent = page.error;
    $('error').hidden = false;
  }

  // exit() in the program ends its run by throwing an ExitStatus, which also
  // reaches here when the program has waited for the browser before; onExit
  // has told the page already.
  const isExit = error => error && error.name === 'ExitStatus';
  window.addEventListener('error', event => {
    if (isExit(event.error) || restarting())
      event.preventDefault();
    else
      showError(event.message || 'a script failed');
  });
  window.addEventListener('unhandledrejection', event => {
    if (isExit(event.reason) || restarting())
      event.preventDefault();
    else
      showError(event.reason && event.reason.message || event.reason);
  });

  // A line at the foot of the page (playing without sound, restoring the
  // picture), with the sound button or without.
  let noticeTimer = 0;
  function showNotice(text, soundButton) {
    clearTimeout(noticeTimer);
    $('notice-text').textContent = text;
    $('notice-sound').hidden = !soundButton;
    $('notice').classList.remove('small');
    $('notice').hidden = false;
  }

  // A short line at the foot of the page; the toast goes by itself.
  let toastTimer = 0;
  function toast(text, milliseconds = 2500) {
    $('toast').textContent = text;
    $('toast').hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { $('toast').hidden = true; }, milliseconds);
  }

  function timeText(seconds) {
    const s = Math.max(0, seconds);
    return `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, '0')}`;
  }

  // --- cross-origin isolation ------------------------------------------------------

  // Resolves true when the page is isolated; reloads once through sw.js when
  // it is not (and never resolves then); false when it cannot be done.
  const RELOAD_KEY = 'skumring-isolation-reload';
  function reloadedOnce() {
    try {
      return sessionStorage.getItem(RELOAD_KEY) !== null;
    } catch (error) {
      return true;  // no session storage (a sandboxed frame): never reload
    }
  }
  async function isolate() {
    if (window.crossOriginIsolated) {
      page.isolation = navigator.serviceWorker && navigator.serviceWorker.controller ? 'service worker' : 'headers';
      try {
        sessionStorage.removeItem(RELOAD_KEY);
      } catch (error) { /* nothing kept */ }
      return true;
    }
    if (!('serviceWorker' in navigator) || !window.isSecureContext)
      return false;
    // Controlled by our worker and still not isolated, or reloaded for it
    // already: a reload would not help (and could loop).
    if (navigator.serviceWorker.controller || reloadedOnce())
      return false;
    try {
      await navigator.serviceWorker.register('sw.js');
      await navigator.serviceWorker.ready;
      sessionStorage.setItem(RELOAD_KEY, String(Date.now()));
    } catch (error) {
      console.warn(`no service worker: ${error.message}`);
      return false;
    }
    $('loading-text').textContent = 'preparing the page (one reload)';
    location.reload();
    return new Promise(() => {});
  }

  // --- downloads: one progress bar for everything ------------------------------------

  function megabytes(bytes) {
    return (bytes / 1048576).toFixed(1);
  }

  // files.json (written by the build): name → { size, hash }. Without it the
  // names are fetched unversioned and sizes come from Content-Length.
  let manifest = null;
  function versioned(name) {
    const entry = manifest && manifest.files && manifest.files[name];
    return entry ? `${name}?v=${entry.hash.slice(0, 16)}` : name;
  }

  const progress = { total: 0, received: 0, shown: 0, names: new Set() };
  function expect(name, size) {
    if (progress.names.has(name) || !(size > 0))
      return;
    progress.names.add(name);
    progress.total += size;
  }
  function showProgress() {
    const bar = $('progress');
    const total = Math.max(progress.total, progress.received);
    if (total <= 0)
      return;
    // The bar only ever rises: a total that grows never moves it back.
    progress.shown = Math.max(progress.shown, progress.received / total);
    bar.max = total;
    bar.value = Math.round(progress.shown * total);
    if (page.state === 'loading')
      $('loading-text').textContent = `loading: ${megabytes(progress.received)} of ${megabytes(total)} MB`;
  }

  const CACHE = 'skumring';
  async function cacheStore() {
    try {
      return typeof caches !== 'undefined' ? await caches.open(CACHE) : null;
    } catch (error) {
      return null;  // no Cache Storage here (private windows, insecure hosts)
    }
  }

  // The response for a file: from Cache Storage when this version is there,
  // else from the host (and kept for the next visit, older versions dropped).
  async function open(name) {
    const url = versioned(name);
    const cache = manifest ? await cacheStore() : null;
    if (cache) {
      const hit = await cache.match(url).catch(() => null);
      if (hit) {
        page.downloads[name] = { bytes: 0, from: 'cache' };
        return hit;
      }
    }
    let response;
    try {
      response = await fetch(url);
    } catch (error) {
      throw new Error(`could not fetch ${name}: ${error.message}`);
    }
    if (!response.ok)
      throw new Error(`could not fetch ${name}: ${response.status} ${response.statusText}`.trim());
    page.downloads[name] = { bytes: 0, from: 'network' };
    if (cache) {
      const copy = response.clone();
      cache.keys().then(keys => Promise.all(keys.filter(key => {
        const old = new URL(key.url);
        return old.pathname === new URL(url, location.href).pathname && old.search !== new URL(url, location.href).search;
      }).map(key => cache.delete(key)))).then(() => cache.put(url, copy)).catch(error => {
        console.warn(`${name} is not kept for the next visit: ${error.message}`);
      });
    }
    return response;
  }

  // The body of a response as a stream that moves the progress bar.
  function counted(name, response) {
    if (!manifest && !(response.headers.get('Content-Encoding'))) {
      expect(name, Number(response.headers.get('Content-Length')) || 0);
      showProgress();
    }
    const reader = response.body.getReader();
    return new ReadableStream({
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) {
          controller.close();
          return;
        }
        progress.received += value.length;
        page.downloads[name].bytes += value.length;
        showProgress();
        controller.enqueue(value);
      },
      cancel(reason) {
        return reader.cancel(reason);
      },
    });
  }

  async function download(name) {
    const response = await open(name);
    const bytes = new Uint8Array(await new Response(counted(name, response)).arrayBuffer());
    return bytes;
  }

  // The compiled program, kept for starting it again.
  async function compileProgram(name) {
    const response = await open(name);
    const body = counted(name, response);
    if (WebAssembly.compileStreaming) {
      try {
        return await WebAssembly.compileStreaming(new Response(body, { headers: { 'Content-Type': 'application/wasm' } }));
      } catch (error) {
        throw new Error(`${name} does not compile: ${error.message}`);
      }
    }
    return WebAssembly.compile(await new Response(body).arrayBuffer());
  }

  // --- the canvas: sharp at any pixel ratio --------------------------------------------

  // The drawing size the show is asked to draw at: ?res=native (the default:
  // the largest 4:3 size in the canvas's backing store, at most 2560x1920,
  // which the program follows as the canvas changes) or ?res=640 (the
  // original 640x480, enlarged into the backing store).
  function drawingSize() {
    const asked = (params.get('res') || 'native').toLowerCase();
    if (asked === '640')
      return { mode: '640', width: 640, height: 480 };
    const scale = Math.min(1, 2560 / Math.max(1, canvas.width), 1920 / Math.max(1, canvas.height));
    return { mode: 'native', width: Math.round(canvas.width * scale), height: Math.round(canvas.height * scale) };
  }

  // Whether the show will draw larger than 640x480 at its start (the size the
  // program's --resolution native takes: the largest 4:3 size of the canvas,
  // at most 2560x1920), so that it wants the pictures at twice their size.
  function drawsLarger() {
    if (program !== 'skumring')
      return false;
    const size = drawingSize();
    return size.mode === 'native' && (Math.min(Math.floor(size.width / 4), Math.floor(size.height / 3)) & ~1) > 160;
  }

  // The backing store follows the displayed size × devicePixelRatio (the
  // device pixels, where the browser reports them).
  let devicePixels = null;
  function fitCanvas() {
    let width, height;
    if (devicePixels) {
      [width, height] = devicePixels;
    } else {
      const box = canvas.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      width = Math.round(box.width * ratio);
      height = Math.round(box.height * ratio);
    }
    if (width > 0 && height > 0 && (canvas.width !== width || canvas.height !== height)) {
      canvas.width = width;
      canvas.height = height;
    }
    page.resolution = drawingSize();
  }
  let resizeObserver = null;
  if (typeof ResizeObserver !== 'undefined') {
    resizeObserver = new ResizeObserver(entries => {
      const entry = entries[entries.length - 1];
      const size = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
      devicePixels = size ? [size.inlineSize, size.blockSize] : null;
      fitCanvas();
    });
  }
  function observeCanvas() {
    if (!resizeObserver)
      return;
    try {
      resizeObserver.observe(canvas, { box: 'device-pixel-content-box' });
    } catch (error) {
      resizeObserver.observe(canvas);
    }
  }
  window.addEventListener('resize', () => { devicePixels = null; fitCanvas(); });

  // --- sound ------------------------------------------------------------------------------

  // The sound's AudioContext, made while the answer to a message box is a user
  // gesture, so that it starts running (browsers keep a context made earlier
  // suspended). It runs at the program's own rate, 44.1 kHz, and lasts as
  // long as the page: a program started again plays into it too. SDL2's Web
  // Audio output takes the context it finds in Module.SDL2.
  const audio = {
    context: null,
    node: null,          // SDL2's ScriptProcessorNode of the running program
    deliver: null,       // its own onaudioprocess
    watched: 0,          // when the node was found, or the sound last asked to go on
    lastReal: 0,         // the last block the AudioContext asked for itself
    contextTime: -1,     // the AudioContext's time when last seen moving
    contextMoved: 0,
    pumping: false,      // the page's clock delivers the blocks
    pumpStart: 0,
    pumped: 0,
    block: null,         // an AudioBuffer the page's clock has the blocks written into
    suspendedForHidden: false,
  };
  function startAudio() {
    if (audio.context || typeof AudioContext === 'undefined')
      return;
    try {
      audio.context = new AudioContext({ sampleRate: 44100 });
    } catch (error) {
      console.warn(`no AudioContext at 44.1 kHz: ${error.message}`);
      return;
    }
    // SDL2 closes the context when it closes its device; the page keeps it.
    audio.context.close = () => Promise.resolve();
  }

  // Starts the page's clock: while the AudioContext does not ask for sound,
  // the page hands SDL2 its blocks itself, at the sound's rate, so the show's
  // clock (the sound played) goes on. Silent blocks go nowhere.
  function startPump(now, why) {
    audio.pumping = true;
    audio.pumpStart = now;
    audio.pumped = 0;
    page.sound = 'silent';
    page.soundReason = why;
    console.log(`skumring: playing without sound: ${why}`);
    showNotice(`playing without sound: ${why}`, !!audio.context);
    // Said briefly: then only the sound button stays.
    noticeTimer = setTimeout(() => $('notice').classList.add('small'), 6000);
  }
  function stopPump() {
    audio.pumping = false;
    page.sound = 'running';
    page.soundReason = '';
    clearTimeout(noticeTimer);
    if (page.state === 'running')
      $('notice').hidden = true;
  }
  function silentReason() {
    if (!audio.context)
      return 'this browser has no Web Audio';
    if (audio.context.state === 'suspended')
      return 'the browser keeps the sound suspended (no output device, or sound not allowed yet)';
    return 'no sound comes from the output';
  }
  function pump(now) {
    const node = audio.node;
    const frames = node.bufferSize || 1024;
    const blockMs = 1000 * frames / 44100;
    if (!audio.block || audio.block.length !== frames) {
      audio.block = typeof AudioBuffer !== 'undefined'
        ? new AudioBuffer({ length: frames, numberOfChannels: node.channelCount || 2, sampleRate: 44100 }) : null;
      if (!audio.block)
        return;
    }
    // One block ahead, as the AudioContext asks for them; no catching up on
    // more than a few (after a stall the clock goes on from now).
    let due = Math.floor((now - audio.pumpStart) / blockMs) + 1;
    if (due - audio.pumped > 8) {
      audio.pumpStart = now - (audio.pumped - 1) * blockMs;
      due = audio.pumped + 1;
    }
    while (audio.pumped < due && audio.pumping && audio.node === node) {
      audio.pumped += 1;
      audio.deliver.call(node, { outputBuffer: audio.block, playbackTime: 0 });
    }
  }
  function watchSound() {
    const SDL2 = current && current.module.SDL2;
    const node = SDL2 && SDL2.audio && SDL2.audio.scriptProcessorNode;
    if (node && node !== audio.node && typeof node.onaudioprocess === 'function') {
      const deliver = node.onaudioprocess;
      audio.node = node;
      audio.deliver = deliver;
      audio.watched = performance.now();
      node.onaudioprocess = function (event) {
        audio.lastReal = performance.now();
        if (audio.pumping && audio.node === node)
          stopPump();
        else if (page.sound === 'none')
          page.sound = 'running';
        return deliver.call(this, event);
      };
    }
    if (!audio.node || document.hidden || page.state !== 'running' || !audio.node.onaudioprocess)
      return;
    // The sound runs while the AudioContext's time moves (its own thread
    // moves it, whatever the page's main thread is busy with).
    const now = performance.now();
    const context = audio.context;
    let live = false;
    if (context && context.state === 'running') {
      if (context.currentTime !== audio.contextTime) {
        audio.contextTime = context.currentTime;
        audio.contextMoved = now;
      }
      live = now - audio.contextMoved < 400;
    }
    if (!live && !audio.pumping && now - audio.watched > 400)
      startPump(now, silentReason());
    // Once it runs, its first block stops the page's clock (in step: the
    // blocks go on from the same place in the sound ring).
    if (audio.pumping && !live)
      pump(now);
  }
  setInterval(watchSound, 10);

  // The sound button: a click is the gesture a browser wants.
  $('notice-sound').addEventListener('click', event => {
    event.stopPropagation();
    audio.watched = performance.now();
    if (audio.context)
      audio.context.resume().catch(() => {});
    canvas.focus();
  });

  // --- a hidden tab: picture and music stop together ----------------------------------

  // The picture stops by itself (no frames while hidden); the sound is
  // suspended with it, and the page's clock stands still. Shown again, both go
  // on from where they stopped.
  document.addEventListener('visibilitychange', () => {
    const now = performance.now();
    if (document.hidden) {
      if (audio.context && audio.context.state === 'running' && !audio.pumping) {
        audio.suspendedForHidden = true;
        audio.context.suspend().catch(() => {});
      }
      audio.hiddenAt = now;
      return;
    }
    if (audio.suspendedForHidden) {
      audio.suspendedForHidden = false;
      audio.context.resume().catch(() => {});
    }
    audio.watched = now;
    if (audio.pumping && audio.node) {
      const blockMs = 1000 * (audio.node.bufferSize || 1024) / 44100;
      audio.pumpStart = now - (audio.pumped - 1) * blockMs;
    }
  });
  // While hidden, frames wait for the page to be shown.
  function visible() {
    if (!document.hidden)
      return Promise.resolve();
    return new Promise(resolve => {
      const shown = () => {
        if (document.hidden)
          return;
        document.removeEventListener('visibilitychange', shown);
        resolve();
      };
      document.addEventListener('visibilitychange', shown);
    });
  }

  // --- the player's commands ------------------------------------------------------------

  // The page asks the player in the player's own words ("seek-to 96.5",
  // "toggle-pause", "volume 70": src/player/command.h), as its keys do. The
  // player takes them once a frame, before drawing it (a command may wait for
  // the sound thread, which on the browser's main thread means handing control
  // back to the browser: it cannot run inside one of the page's events), and
  // answers each one: page.command resolves to { done, message }. Words given
  // with a `key` take the place of those of the same key not yet taken (a drag
  // along the seek bar seeks to its latest place only, once a frame).
  const commands = { queue: [], taken: [] };
  page.command = (words, key) => new Promise(resolve => {
    if (page.state !== 'running' || !page.player || !page.player.started || page.player.ended) {
      resolve({ done: false, message: 'the show is not playing' });
      return;
    }
    const waiting = key ? commands.queue.find(entry => entry.key === key) : null;
    if (waiting) {
      waiting.words = String(words);
      waiting.resolves.push(resolve);
    } else {
      commands.queue.push({ words: String(words), key, resolves: [resolve] });
    }
  });
  function takeCommand(run) {
    if (run.retired || !commands.queue.length)
      return null;
    const entry = commands.queue.shift();
    commands.taken.push(entry);
    return entry.words;
  }
  function commandDone(run, done, message) {
    const entry = commands.taken.shift();
    if (entry)
      entry.resolves.forEach(resolve => resolve({ done, message }));
  }
  // A run that ends answers nothing more.
  function dropCommands(message) {
    for (const entry of commands.taken.concat(commands.queue))
      entry.resolves.forEach(resolve => resolve({ done: false, message }));
    commands.queue = [];
    commands.taken = [];
  }
  function playerStatus(run, status) {
    if (run.retired)
      return;
    page.player = status;
    if (controller)
      controller.status(status);
  }
  function playerSection(run, index, count, name, start) {
    if (run.retired)
      return;
    if (index === 0)
      page.sections = [];
    page.sections[index] = { name, start };
    if (index === count - 1 && controller)
      controller.sections(page.sections);
  }

  // --- the program's side ---------------------------------------------------------------

  // One run of the program: its Module and whether the page still listens.
  let current = null;
  let compiled = null;  // the compiled program (a WebAssembly.Module promise)
  let data = null;      // data.dat's bytes (a promise)
  let large = null;     // data-hd.dat's bytes (a promise of null when it is not wanted or cannot be had)
  function restarting() {
    return page.state === 'lost';
  }

  // A message box: shows the text and waits for OK, a click or a tap on the
  // overlay, or Enter. A box without a caption is an error: the page shows it
  // as the reason the show stopped and does not wait. A program started again
  // has its greeting answered already.
  function messageBox(run, text, caption) {
    if (run.retired)
      return Promise.resolve();  // a run left behind goes on to its end quietly
    if (run.answered && caption)
      return Promise.resolve();
    return new Promise(resolve => {
      lastMessage = text;
      if (!caption) {
        if (!restarting())
          showError(text);
        resolve();
        return;
      }
      $('overlay-caption').textContent = caption;
      $('overlay-text').textContent = text;
      $('loading').hidden = true;
      $('overlay').hidden = false;
      setState('waiting');
      page.timing.greeting = performance.now();
      const ok = $('overlay-ok');
      ok.focus();
      const answer = event => {
        if (event.type === 'keydown' && event.key !== 'Enter')
          return;
        event.preventDefault();
        event.stopPropagation();
        $('overlay').removeEventListener('click', answer);
        $('overlay').removeEventListener('touchend', answer);
        window.removeEventListener('keydown', answer, true);
        $('overlay').hidden = true;
        setState('running');
        page.timing.answered = performance.now();
        run.answered = true;
        startAudio();
        if (audio.context) {
          run.module.SDL2 = run.module.SDL2 || {};
          run.module.SDL2.audioContext = run.module.SDL2.audioContext || audio.context;
        }
        canvas.focus();
        resolve();
      };
      $('overlay').addEventListener('click', answer);
      $('overlay').addEventListener('touchend', answer);
      window.addEventListener('keydown', answer, true);
    });
  }

  // The program waits here once a frame: the browser shows the canvas, runs
  // events and sound meanwhile.
  async function nextFrame(run) {
    // A run left behind (its context lost) runs on to its exit: at its next
    // Present it finds the device lost and ends.
    if (run.retired)
      return new Promise(resolve => requestAnimationFrame(() => resolve()));
    page.frames += 1;
    if (page.timing.firstFrame === undefined && page.frames === 1)
      page.timing.firstFrame = performance.now();
    fitCanvas();
    await new Promise(resolve => requestAnimationFrame(() => resolve()));
    await visible();
    // The program reads the show time right after this: the sound's time now
    // goes with it.
    page.frameContextTime = audio.context ? audio.context.currentTime : 0;
    return undefined;
  }

  function shown(run, time, cue) {
    if (run.retired)
      return;
    page.showTime = time;
    page.cue = cue;
    // The show time against the sound's: the AudioContext's time when the
    // frame was shown (for the check that they stay in step).
    page.lastFrame = { time, contextTime: page.frameContextTime || 0, frame: page.frames };
    // Back at the time it had (a first frame before the music plays is at 0).
    if (run.restartedAt !== undefined && page.timing.restored === undefined && time >= run.restartedAt.time - 0.5) {
      page.timing.restored = performance.now();
      page.timing.restoredTime = time;
      if ($('notice-text').textContent === 'restoring the picture')
        $('notice').hidden = true;
    }
  }

  page.report = (key, value) => {
    page.reports[key] = value;
    console.log(`${program}: ${key}: ${value}`);
  };

  // The music time to start at: ?t=S, or ?from=S as the player's --from S.
  function startTime() {
    for (const name of ['t', 'from']) {
      const value = params.get(name);
      if (value !== null && value !== '')
        return value;
    }
    return null;
  }

  // The show's command line: the canvas is its window (640x480, enlarged
  // into the backing store by the device), data.dat is where the page puts
  // it, and the start time.
  function programArguments(from) {
    if (program !== 'skumring')
      return [];
    const args = ['--window', '640x480', '--data', '/data.dat'];
    if (drawingSize().mode === 'native')
      args.push('--resolution', 'native');
    if (from !== null)
      args.push('--from', String(from));
    return args;
  }

  // A run of the program, on `element` (the canvas). A run made `held` is
  // compiled, instantiated, with its workers and data.dat ready, and waits
  // for run.release() before its main() starts.
  function startProgram(from, restartedAt, element = canvas, held = false) {
    const run = { module: null, retired: false, answered: restartedAt !== undefined, restartedAt, release: null };
    const hooks = {
      messageBox: (text, caption) => messageBox(run, text, caption),
      nextFrame: () => nextFrame(run),
      shown: (time, cue) => shown(run, time, cue),
      takeCommand: () => takeCommand(run),
      commandDone: (done, message) => commandDone(run, done, message),
      status: status => playerStatus(run, status),
      section: (index, count, name, start) => playerSection(run, index, count, name, start),
      // A screenshot (S, F12): downloaded as the file the program wrote.
      download: path => {
        const FS = run.module && run.module.FS;
        if (!FS)
          return;
        const bytes = FS.readFile(path);
        FS.unlink(path);
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
        link.download = path.slice(path.lastIndexOf('/') + 1);
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      },
      report: (key, value) => page.report(key, value),
      // Started again after a lost context: no start-up warming (the picture
      // is back sooner; the warming changes no picture).
      cold: restartedAt !== undefined,
    };
    const entry = manifest && manifest.files;
    const Module = {
      canvas: element,
      skumringPage: hooks,
      arguments: programArguments(from),
      SDL2: audio.context ? { audioContext: audio.context } : undefined,
      print: text => console.log(text),
      printErr: text => {
        console.warn(text);
        // The player's own line on a failure says which file and why.
        if (text.startsWith('skumring: ') && !text.startsWith('skumring: a window'))
          lastNote = text.slice('skumring: '.length);
      },
      locateFile: name => (entry && entry[name] ? versioned(name) : name),
      mainScriptUrlOrBlob: versioned(`${program}.js`),
      instantiateWasm: (imports, receive) => {
        compiled.then(module => WebAssembly.instantiate(module, imports).then(instance => receive(instance, module)))
          .catch(error => fail(run, error && error.message || error));
        return {};
      },
      preRun: [module => {
        if (held && !run.releaseWhenReady) {
          module.addRunDependency('canvas');
          run.release = () => module.removeRunDependency('canvas');
        }
        module.addRunDependency('data.dat');
        data.then(bytes => {
          module.FS.writeFile('/data.dat', bytes);
          module.removeRunDependency('data.dat');
        }, () => {});
        // Beside /data.dat, where the program looks for it.
        module.addRunDependency('data-hd.dat');
        large.then(bytes => {
          if (bytes)
            module.FS.writeFile('/data-hd.dat', bytes);
          module.removeRunDependency('data-hd.dat');
        });
      }],
      onExit: code => {
        if (run.retired)
          return;
        run.retired = true;
        page.exitCode = code;
        if (restarting())
          return;
        dropCommands('the show has ended');
        if (code !== 0) {
          showError(lastMessage || `the show ended with status ${code}`);
          return;
        }
        setState('ended');
        for (const id of ['loading', 'overlay', 'notice'])
          $(id).hidden = true;
        $('ended').hidden = false;
      },
      onAbort: what => fail(run, `the show stopped: ${what}`),
    };
    run.module = Module;
    if (!held) {
      current = run;
      audio.node = null;
    }
    window.createSkumring(Module).catch(error => fail(run, error && error.message || error));
    return run;
  }

  function fail(run, message) {
    if (run.retired || restarting())
      return;
    showError(message);
  }

  // Leaves a run behind: the page no longer listens to it, and its sound goes
  // nowhere.
  function retire(run) {
    if (!run)
      return;
    run.retired = true;
    const SDL2 = run.module && run.module.SDL2;
    const node = SDL2 && SDL2.audio && SDL2.audio.scriptProcessorNode;
    if (node) {
      node.onaudioprocess = null;
      try {
        node.disconnect();
      } catch (error) { /* not connected */ }
    }
    if (audio.pumping)
      audio.pumping = false;
    audio.node = null;
  }

  // SDL2's Web Audio node, for tests that watch the sound being delivered.
  page.audioNode = () => audio.node;

  // The page's AudioContext, the one the program plays into.
  Object.defineProperty(window, 'skumringAudioContext', {
    get: () => audio.context || (current && current.module.SDL2 && current.module.SDL2.audioContext) || undefined,
  });

  // --- a lost WebGL context: the show starts again at the time it had ----------------------

  let lost = null;
  let losses = [];  // when the last contexts were lost
  function webgl2Available() {
    try {
      const gl = document.createElement('canvas').getContext('webgl2');
      if (!gl || gl.isContextLost())
        return false;
      const lose = gl.getExtension('WEBGL_lose_context');
      if (lose)
        lose.loseContext();  // frees it now
      return true;
    } catch (error) {
      return false;
    }
  }
  function watchCanvas(element) {
    element.addEventListener('webglcontextlost', event => {
      event.preventDefault();  // asks for the context back
      if (element !== canvas || page.state !== 'running' || lost)
        return;
      lost = { time: Math.max(0, page.showTime - 0.05), at: performance.now() };
      setState('lost');
      page.timing.lost = lost.at;
      delete page.timing.restored;
      showNotice('restoring the picture', false);
      // The program stops at its next frame (its device is gone); the page
      // keeps the time and readies the next run on a fresh canvas (the lost
      // one keeps its old context) from the compiled program and the
      // downloaded content, at the time the show had: the player's --from
      // brings the carried state forward. It starts when the context is back.
      lost.canvas = canvas.cloneNode(false);
      lost.run = startProgram(lost.time.toFixed(3), { at: 0, time: lost.time + 0.05 }, lost.canvas, true);
      // Where a new canvas gets a WebGL 2 context at once (the context was
      // taken, the graphics are there), the show need not wait for the old
      // one: it starts again now (at most three times in a minute).
      losses = losses.filter(at => lost.at - at < 60000);
      losses.push(lost.at);
      if (losses.length <= 3 && webgl2Available()) {
        startAgain();
        return;
      }
      // Without the context back soon, the page asks.
      lost.timer = setTimeout(() => {
        $('notice').hidden = true;
        $('lost-text').textContent = "the browser took the picture's graphics away and has not given them back";
        $('lost-again').textContent = `start again at ${timeText(lost.time)}`;
        $('lost').hidden = false;
      }, 3000);
    });
    element.addEventListener('webglcontextrestored', () => {
      if (element === canvas && lost)
        startAgain();
    });
  }

  function startAgain() {
    if (!lost)
      return;
    clearTimeout(lost.timer);
    const { run, canvas: fresh } = lost;
    lost = null;
    retire(current);
    if (resizeObserver)
      resizeObserver.unobserve(canvas);
    canvas.replaceWith(fresh);
    canvas = fresh;
    watchCanvas(canvas);
    observeCanvas();
    devicePixels = null;
    fitCanvas();
    $('lost').hidden = true;
    setState('running');
    page.restarts += 1;
    run.restartedAt.at = performance.now();
    current = run;
    audio.node = null;
    canvas.focus();
    if (run.release)
      run.release();
    else
      run.releaseWhenReady = true;
  }
  $('lost-again').addEventListener('click', startAgain);

  // --- keys and touch: full screen, the link to this moment ---------------------------------

  // The whole page goes full screen (its messages stay on the picture).
  function toggleFullScreen() {
    const whole = document.documentElement;
    if (document.fullscreenElement)
      document.exitFullscreen().catch(() => {});
    else if (whole.requestFullscreen)
      whole.requestFullscreen().catch(() => {});
  }
  $('stage').addEventListener('dblclick', toggleFullScreen);
  // A double tap: two taps within 500 ms, close together. The touches are
  // the page's own (no zoom, no scrolling, no emulated mouse clicks).
  let lastTap = null;
  $('stage').addEventListener('touchend', event => {
    if (event.changedTouches.length !== 1)
      return;
    event.preventDefault();
    const touch = event.changedTouches[0];
    const now = event.timeStamp;  // when it happened, however busy the page was
    if (lastTap && now - lastTap.at < 500 && Math.hypot(touch.clientX - lastTap.x, touch.clientY - lastTap.y) < 40) {
      lastTap = null;
      toggleFullScreen();
    } else {
      lastTap = { at: now, x: touch.clientX, y: touch.clientY };
    }
  }, { passive: false });

  // The page's link at the current show time, with ?t=.
  function momentLink() {
    const url = new URL(location.href);
    url.searchParams.delete('from');
    url.searchParams.set('t', Math.max(0, page.showTime - 0.05).toFixed(1));
    return url.toString();
  }
  async function copyLink() {
    const link = momentLink();
    page.lastLink = link;
    let copied = false;
    try {
      await navigator.clipboard.writeText(link);
      copied = true;
    } catch (error) {
      const field = document.createElement('textarea');
      field.value = link;
      document.body.appendChild(field);
      field.select();
      try {
        copied = document.execCommand('copy');
      } catch (ignored) { /* not copied */ }
      field.remove();
      canvas.focus();
    }
    toast(copied ? `link to ${timeText(page.showTime - 0.05)} copied: ${link}` : `link to this moment: ${link}`, 3000);
  }

  window.addEventListener('keydown', event => {
    if (page.state !== 'running' || event.ctrlKey || event.altKey || event.metaKey)
      return;
    // Tab moves the focus, as on every page (into and through the
    // controller): it is not the player's (its overlay is on i as well).
    if (event.key === 'Tab') {
      event.stopPropagation();
      return;
    }
    if (event.key === 'f' || event.key === 'F')
      toggleFullScreen();
    else if ((event.key === 'l' || event.key === 'L') && !event.repeat)
      copyLink();
  }, true);

  // --- the controller ----------------------------------------------------------------------------

  // controller.js makes it from what it needs of the page.
  if (typeof window.skumringController === 'function' && program === 'skumring') {
    controller = window.skumringController({
      page,
      canvas: () => canvas,
      toggleFullScreen,
      copyLink,
      // A file of the build (previews.png), from Cache Storage or the host;
      // null where the build has none.
      file: name => (manifest && !manifest.files[name] ? Promise.resolve(null) : open(name)),
    });
  } else {
    $('controller').hidden = true;  // the probe has none
  }

  // --- start ------------------------------------------------------------------------------------

  watchCanvas(canvas);
  observeCanvas();
  fitCanvas();

  async function main() {
    page.timing.start = performance.now();
    if (program === 'skumring' || program === 'probe') {
      if (!await isolate()) {
        showError("the page cannot run the show's threads here: it is not cross-origin isolated and no service " +
                  'worker could make it so (a private window, or an address other than localhost without https). ' +
                  'Serve it over https, or with the two headers Cross-Origin-Opener-Policy: same-origin and ' +
                  'Cross-Origin-Embedder-Policy: require-corp');
        return;
      }
    }
    try {
      const response = await fetch('files.json', { cache: 'no-cache' });
      manifest = response.ok ? await response.json() : null;
    } catch (error) {
      manifest = null;
    }
    // data-hd.dat: when the show draws larger, and the build has it (without
    // files.json: tried, and the show goes on without it when it is not there).
    const wantLarge = drawsLarger() && (!manifest || Boolean(manifest.files['data-hd.dat']));
    const names = [`${program}.js`, `${program}.wasm`, 'data.dat'];
    if (wantLarge)
      names.push('data-hd.dat');
    for (const name of names)
      expect(name, manifest && manifest.files[name] && manifest.files[name].size);
    showProgress();

    compiled = compileProgram(`${program}.wasm`);
    data = download('data.dat');
    large = wantLarge ? download('data-hd.dat').catch(error => {
      console.warn(`the pictures at twice their size are not used: ${error.message}`);
      return null;
    }) : Promise.resolve(null);
    compiled.catch(error => showError(error.message));
    Promise.all([data, large]).then(() => {
      if (page.state === 'loading')
        $('loading-text').textContent = 'starting';
    }, error => showError(error.message));

    const script = document.createElement('script');
    script.src = versioned(`${program}.js`);
    script.onload = () => {
      const size = manifest && manifest.files[`${program}.js`];
      if (size) {
        progress.received += size.size;
        showProgress();
      }
      if (typeof window.createSkumring !== 'function') {
        showError(`${program}.js is not the show's program`);
        return;
      }
      startProgram(startTime());
    };
    script.onerror = () => showError(`could not load ${program}.js`);
    document.body.appendChild(script);
  }
  main();
})();
