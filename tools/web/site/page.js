// The page around the program: fetches data.dat with a progress bar while the
// program loads, puts it into the program's file system, shows the program's
// message boxes as an overlay (the greeting waits for OK, a click or Enter:
// browsers start sound only after such a gesture), shows errors, and says when
// the program has ended. The program is <body data-program>.js, built with
// emscripten as the factory createSkumring(Module).
'use strict';

(function () {
  const program = document.body.dataset.program || 'skumring';
  const $ = id => document.getElementById(id);
  const canvas = $('canvas');

  // What the program and the tests see of the page.
  const page = {
    state: 'loading',     // loading, waiting (a message box is open), running, ended, error
    reports: {},          // key → value, from programs that report (the probe)
    error: null,
    exitCode: null,
    frames: 0,            // frames the program has shown
  };
  window.skumringPage = page;
  let lastMessage = null;
  let lastNote = null;

  function setState(state) {
    page.state = state;
    document.body.dataset.state = state;
  }

  function showError(message) {
    if (page.state === 'error')
      return;
    page.error = String(message);
    if (lastNote)
      page.error += `\n(${lastNote})`;
    setState('error');
    $('loading').hidden = true;
    $('overlay').hidden = true;
    $('error-text').textContent = page.error;
    $('error').hidden = false;
  }

  // exit() in the program ends its run by throwing an ExitStatus, which also
  // reaches here when the program has waited for the browser before; onExit
  // has told the page already.
  const isExit = error => error && error.name === 'ExitStatus';
  window.addEventListener('error', event => {
    if (isExit(event.error))
      event.preventDefault();
    else
      showError(event.message || 'a script failed');
  });
  window.addEventListener('unhandledrejection', event => {
    if (isExit(event.reason))
      event.preventDefault();
    else
      showError(event.reason && event.reason.message || event.reason);
  });

  // --- data.dat ---------------------------------------------------------------

  function megabytes(bytes) {
    return (bytes / 1048576).toFixed(1);
  }

  async function fetchWithProgress(url, progress) {
    let response;
    try {
      response = await fetch(url);
    } catch (error) {
      throw new Error(`could not fetch ${url}: ${error.message}`);
    }
    if (!response.ok)
      throw new Error(`could not fetch ${url}: ${response.status} ${response.statusText}`.trim());
    const total = Number(response.headers.get('Content-Length')) || 0;
    const reader = response.body.getReader();
    const chunks = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done)
        break;
      chunks.push(value);
      received += value.length;
      progress(received, total);
    }
    const bytes = new Uint8Array(received);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  }

  const data = fetchWithProgress('data.dat', (received, total) => {
    const bar = $('progress');
    if (total > 0) {
      bar.max = total;
      bar.value = received;
      $('loading-text').textContent = `fetching data.dat: ${megabytes(received)} of ${megabytes(total)} MB`;
    } else {
      bar.removeAttribute('value');
      $('loading-text').textContent = `fetching data.dat: ${megabytes(received)} MB`;
    }
  });
  data.then(() => {
    if (page.state === 'loading')
      $('loading-text').textContent = 'starting';
  }, error => showError(error.message));

  // --- the program's side -------------------------------------------------------

  // A message box: shows the text and waits for OK, a click on the overlay or
  // Enter. A box without a caption is an error: the page shows it as the
  // reason the show stopped and does not wait.
  page.messageBox = (text, caption) => new Promise(resolve => {
    lastMessage = text;
    if (!caption) {
      showError(text);
      resolve();
      return;
    }
    $('overlay-caption').textContent = caption;
    $('overlay-text').textContent = text;
    $('loading').hidden = true;
    $('overlay').hidden = false;
    setState('waiting');
    const ok = $('overlay-ok');
    ok.focus();
    const answer = event => {
      if (event.type === 'keydown' && event.key !== 'Enter')
        return;
      event.preventDefault();
      event.stopPropagation();
      $('overlay').removeEventListener('click', answer);
      window.removeEventListener('keydown', answer, true);
      $('overlay').hidden = true;
      setState('running');
      startAudio();
      canvas.focus();
      resolve();
    };
    $('overlay').addEventListener('click', answer);
    window.addEventListener('keydown', answer, true);
  });

  // The sound's AudioContext, made while the answer to a message box is a user
  // gesture, so that it starts running (browsers keep a context made earlier
  // suspended). It runs at the program's own rate, 44.1 kHz. SDL2's Web Audio
  // output takes the context it finds in Module.SDL2.
  function startAudio() {
    Module.SDL2 = Module.SDL2 || {};
    if (Module.SDL2.audioContext || typeof AudioContext === 'undefined')
      return;
    try {
      Module.SDL2.audioContext = new AudioContext({ sampleRate: 44100 });
    } catch (error) {
      console.warn(`no AudioContext at 44.1 kHz: ${error.message}`);
    }
  }

  page.report = (key, value) => {
    page.reports[key] = value;
    console.log(`${program}: ${key}: ${value}`);
  };


  // --- full screen: F or a double click ----------------------------------------

  function toggleFullScreen() {
    if (document.fullscreenElement)
      document.exitFullscreen().catch(() => {});
    else
      $('stage').requestFullscreen().catch(() => {});
  }
  canvas.addEventListener('dblclick', toggleFullScreen);
  window.addEventListener('keydown', event => {
    if (page.state === 'running' && (event.key === 'f' || event.key === 'F') && !event.ctrlKey && !event.altKey &&
        !event.metaKey)
      toggleFullScreen();
  }, true);

  // --- the program ----------------------------------------------------------------

  // The show's command line: the canvas is its window (640x480, scaled by
  // the page), data.dat is where the page puts it, and ?from=S starts S
  // seconds in (as --from S does).
  function programArguments() {
    if (program !== 'skumring')
      return [];
    const args = ['--window', '640x480', '--data', '/data.dat'];
    const from = new URLSearchParams(location.search).get('from');
    if (from !== null && from !== '')
      args.push('--from', from);
    return args;
  }

  const Module = {
    canvas,
    skumringPage: page,
    arguments: programArguments(),
    print: text => console.log(text),
    printErr: text => {
      console.warn(text);
      // The player's own line on a failure says which file and why.
      if (text.startsWith('skumring: ') && !text.startsWith('skumring: a window'))
        lastNote = text.slice('skumring: '.length);
    },
    preRun: [module => {
      module.addRunDependency('data.dat');
      data.then(bytes => {
        module.FS.writeFile('/data.dat', bytes);
        module.removeRunDependency('data.dat');
      }, () => {});
    }],
    onExit: code => {
      page.exitCode = code;
      if (code !== 0) {
        showError(lastMessage || `the show ended with status ${code}`);
        return;
      }
      setState('ended');
      $('loading').hidden = true;
      $('overlay').hidden = true;
      $('ended').hidden = false;
    },
    onAbort: what => showError(`the show stopped: ${what}`),
  };

  // SDL2's Web Audio node, for tests that watch the sound being delivered.
  page.audioNode = () => (Module.SDL2 && Module.SDL2.audio && Module.SDL2.audio.scriptProcessorNode) || null;

  // The AudioContext of SDL2's Web Audio output, once the program has opened it.
  Object.defineProperty(window, 'skumringAudioContext', {
    get: () => (Module.SDL2 && Module.SDL2.audioContext) || undefined,
  });

  const script = document.createElement('script');
  script.src = `${program}.js`;
  script.onload = () => {
    if (typeof window.createSkumring !== 'function') {
      showError(`${program}.js is not the show's program`);
      return;
    }
    window.createSkumring(Module).catch(error => showError(error && error.message || error));
  };
  script.onerror = () => showError(`could not load ${program}.js`);
  document.body.appendChild(script);
})();
