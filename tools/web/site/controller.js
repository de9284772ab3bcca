// The page's controller, the same as the one the player draws over the
// picture on a desktop: a translucent bar at the foot of the picture (under
// it where the page has room, as on a phone held upright) with play/pause,
// sound on and off with the volume, the time ("1:23 / 3:13") and the
// section's name, the link to this moment and full screen; and the seek bar,
// in one piece a section, over which the show's own still at the time under
// the pointer stands (previews.png, fetched once the show plays).
//
// It shows when the mouse moves or on a tap, and hides again 1.5 s after the
// last movement (3 s after a tap: a finger does not hover), never while the
// pointer is on it, a drag goes on or the keyboard's focus is in it. What it
// does goes through the player's own commands (page.command: the words of
// its keys and input.conf); full screen and the link are the page's own (a
// browser goes full screen only inside the person's gesture). From the
// keyboard, Tab reaches its parts; on the seek bar the player's own keys seek
// (Left and Right 5 s, Up and Down a minute, Page Up and Page Down a section,
// Home the start); on the volume the arrows, Home and End set it.
//
// page.js makes it with what it needs of the page:
//   page              window.skumringPage (command, player, state)
//   canvas()          the picture's canvas (a new one after a lost context)
//   toggleFullScreen(), copyLink()
//   file(name)        a Response for a file of the build, null where it has none
'use strict';

window.skumringController = function makeController({ page, canvas, toggleFullScreen, copyLink, file }) {
  const $ = id => document.getElementById(id);
  const bar = $('controller');
  const seek = $('seek');
  const track = $('seek-track');
  const thumb = $('seek-thumb');
  const volume = $('volume');
  const preview = $('preview');
  const picture = $('preview-picture');
  const HIDE_MS = 1500;
  const TOUCH_HIDE_MS = 3000;
  // previews.png: cells of 160x120, 16 a row; cell k is the still at show
  // time k + 0.05 s, one for every second of the show (src/show/previews.h).
  const CELL = { width: 160, height: 120, columns: 16, offset: 0.05 };

  const ui = {
    shown: false,
    hideTimer: 0,
    pointerOn: false,    // the mouse is over the bar
    keyboard: false,     // the last input was a key (so the focus in the bar is the keyboard's)
    lastPointer: null,   // where the mouse was: a move is a change of place
    drag: null,          // { id, time, touch } while a press drags along the seek bar
    volumeDrag: null,    // the pointer's id while it drags the volume
    held: null,          // the time a released drag asked for, until the player has it
    status: null,
    segments: [],        // { start, end, played, hovered }
    hoverX: null,        // the mouse over the seek bar (client x)
    atlas: null,         // previews.png, decoded
    previewsAsked: false,
    cell: -1,            // the cell the preview canvas shows
    shownText: {},       // what is on screen, so that unchanged text is not written again
  };
  page.controller = { shown: false, preview: null, previews: 'none' };

  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  // The player's way of saying a time: minutes and whole seconds ("1:23").
  const clock = seconds => {
    const whole = Math.floor(Math.max(0, seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  };
  const duration = () => (ui.status && ui.status.duration > 0 ? ui.status.duration : 0);
  const sectionAt = t => {
    const list = page.sections;
    let found = list[0];
    for (const section of list)
      if (section.start < t)
        found = section;
    return found ? found.name : '';
  };
  function setText(id, text) {
    if (ui.shownText[id] !== text) {
      ui.shownText[id] = text;
      $(id).textContent = text;
    }
  }
  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value)
      element.setAttribute(name, value);
  }
  function setStyle(element, name, value) {
    if (element.style[name] !== value)
      element.style[name] = value;
  }

  // --- showing and hiding -----------------------------------------------------------------

  const usable = () => page.state === 'running' && ui.status && ui.status.started && !ui.status.ended;
  function keyboardFocus() {
    const focused = document.activeElement;
    if (!focused || !bar.contains(focused))
      return false;
    try {
      return ui.keyboard || focused.matches(':focus-visible');
    } catch (error) {
      return ui.keyboard;
    }
  }
  // Shows the bar for this long; `eventTime`, when given, is the time of
  // the event that showed it (for the figure of how soon it is on screen).
  function show(milliseconds, eventTime) {
    if (!usable())
      return;
    if (!ui.shown) {
      ui.shown = true;
      page.controller.shown = true;
      place();
      bar.classList.add('shown');
      document.body.classList.remove('idle');
      render();
      leaveRoom();
      if (eventTime !== undefined)
        requestAnimationFrame(() => {
          page.controller.shownLatency = performance.now() - eventTime;
        });
    }
    clearTimeout(ui.hideTimer);
    ui.hideTimer = setTimeout(hideWhenIdle, milliseconds);
  }
  function hideWhenIdle() {
    if (ui.pointerOn || ui.drag || ui.volumeDrag !== null || keyboardFocus()) {
      ui.hideTimer = setTimeout(hideWhenIdle, HIDE_MS);
      return;
    }
    hide();
  }
  function hide() {
    clearTimeout(ui.hideTimer);
    if (!ui.shown)
      return;
    ui.shown = false;
    page.controller.shown = false;
    bar.classList.remove('shown');
    document.body.classList.add('idle');
    hidePreview();
    leaveRoom();
  }

  // At the foot of the picture, as wide as it; under it where the page has
  // room for the whole bar.
  function place() {
    const box = canvas().getBoundingClientRect();
    const height = bar.offsetHeight;
    const below = window.innerHeight - box.bottom >= height;
    bar.style.left = `${Math.round(box.left)}px`;
    bar.style.width = `${Math.round(box.width)}px`;
    bar.style.top = `${Math.round(below ? box.bottom : Math.min(box.bottom, window.innerHeight) - height)}px`;
    bar.classList.toggle('below', below);
    leaveRoom();
  }
  // The lines at the foot of the page (a copied link, playing without sound)
  // stand above the bar while it shows there.
  function leaveRoom() {
    const box = bar.getBoundingClientRect();
    const space = ui.shown && box.bottom > window.innerHeight - 64 ? Math.max(0, window.innerHeight - box.top) : 0;
    document.body.style.setProperty('--controller-space', `${Math.round(space)}px`);
  }
  window.addEventListener('resize', () => place());
  document.addEventListener('fullscreenchange', () => {
    place();
    render();
  });

  // The mouse: a move shows the bar (a move to another place: the first
  // report of where the pointer is, or the page changing under a still
  // pointer, is none). Touch: a tap (the press) shows it.
  document.addEventListener('pointermove', event => {
    if (event.pointerType === 'touch')
      return;
    const last = ui.lastPointer;
    ui.lastPointer = { x: event.clientX, y: event.clientY };
    ui.pointerOn = bar.contains(event.target) && ui.shown;
    if (last && (last.x !== event.clientX || last.y !== event.clientY))
      show(HIDE_MS, event.timeStamp);
  }, true);
  document.documentElement.addEventListener('pointerleave', () => {
    ui.pointerOn = false;
  });
  document.addEventListener('pointerdown', event => {
    ui.keyboard = false;
    if (event.pointerType === 'touch')
      show(TOUCH_HIDE_MS, event.timeStamp);
  }, true);
  // (On the window, where the page's own handler keeps Tab from going further.)
  window.addEventListener('keydown', () => {
    ui.keyboard = true;
  }, true);
  bar.addEventListener('focusin', () => {
    if (keyboardFocus())
      show(HIDE_MS);
  });
  // A press of the mouse on the bar leaves the focus where it was (the show:
  // its keys go on working, and the bar hides again).
  bar.addEventListener('mousedown', event => event.preventDefault());

  // --- commands ---------------------------------------------------------------------------

  function run(words, key) {
    return page.command(words, key).then(result => {
      if (!result.done)
        console.log(`skumring: ${words}: ${result.message}`);
      return result;
    });
  }
  const buttonAction = {
    play: () => run('toggle-pause'),
    mute: () => run('mute'),
    link: () => copyLink(),
    full: () => toggleFullScreen(),
  };
  for (const id of Object.keys(buttonAction)) {
    $(id).addEventListener('click', event => {
      event.stopPropagation();
      buttonAction[id]();
      show(event.pointerType === 'touch' ? TOUCH_HIDE_MS : HIDE_MS);
    });
    // Space and Enter press the button; the show does not see them too.
    $(id).addEventListener('keydown', event => {
      if (event.key === ' ' || event.key === 'Enter')
        event.stopPropagation();
    });
    $(id).addEventListener('keyup', event => {
      if (event.key === ' ' || event.key === 'Enter')
        event.stopPropagation();
    });
  }
  if (!document.fullscreenEnabled)
    $('full').hidden = true;  // no full screen for a page here (iPhones)

  // --- the seek bar -----------------------------------------------------------------------

  function timeAt(clientX) {
    const box = track.getBoundingClientRect();
    return box.width > 0 ? clamp((clientX - box.left) / box.width, 0, 1) * duration() : 0;
  }
  function seekTo(time) {
    ui.held = time;
    run(`seek-to ${time.toFixed(3)}`, 'seek').then(() => {
      if (!ui.drag && ui.held === time)
        ui.held = null;
      render();
    });
  }
  seek.addEventListener('pointerdown', event => {
    if (!ui.shown || !usable() || (event.pointerType === 'mouse' && event.button !== 0))
      return;
    event.preventDefault();
    try {
      seek.setPointerCapture(event.pointerId);
    } catch (error) { /* the pointer is gone already */ }
    ui.drag = { id: event.pointerId, time: timeAt(event.clientX), touch: event.pointerType !== 'mouse' };
    seek.classList.add('dragging');
    seekTo(ui.drag.time);
    showPreview(event.clientX, event.timeStamp);
    render();
  });
  seek.addEventListener('pointermove', event => {
    if (ui.drag && event.pointerId === ui.drag.id) {
      const time = timeAt(event.clientX);
      if (time !== ui.drag.time) {
        ui.drag.time = time;
        seekTo(time);
      }
      showPreview(event.clientX, event.timeStamp);
      render();
    } else if (event.pointerType !== 'touch' && ui.shown) {
      ui.hoverX = event.clientX;
      showPreview(event.clientX, event.timeStamp);
      render();
    }
  });
  function endDrag(event) {
    if (!ui.drag || event.pointerId !== ui.drag.id)
      return;
    const { touch } = ui.drag;
    ui.drag = null;
    seek.classList.remove('dragging');
    if (touch || event.type === 'pointercancel')
      hidePreview();
    render();
  }
  seek.addEventListener('pointerup', endDrag);
  seek.addEventListener('pointercancel', endDrag);
  seek.addEventListener('pointerleave', event => {
    if (event.pointerType === 'touch')
      return;
    ui.hoverX = null;
    if (!ui.drag)
      hidePreview();
    render();
  });

  // --- the volume -------------------------------------------------------------------------

  function volumeAt(clientX) {
    const box = $('volume-track').getBoundingClientRect();
    return Math.round(clamp((clientX - box.left) / Math.max(1, box.width), 0, 1) * 100);
  }
  volume.addEventListener('pointerdown', event => {
    if (!ui.shown || (event.pointerType === 'mouse' && event.button !== 0))
      return;
    event.preventDefault();
    try {
      volume.setPointerCapture(event.pointerId);
    } catch (error) { /* the pointer is gone already */ }
    ui.volumeDrag = event.pointerId;
    run(`volume ${volumeAt(event.clientX)}`, 'volume');
  });
  volume.addEventListener('pointermove', event => {
    if (ui.volumeDrag === event.pointerId)
      run(`volume ${volumeAt(event.clientX)}`, 'volume');
  });
  const endVolume = event => {
    if (ui.volumeDrag === event.pointerId)
      ui.volumeDrag = null;
  };
  volume.addEventListener('pointerup', endVolume);
  volume.addEventListener('pointercancel', endVolume);
  // The arrows: 10 % a press, as the player's 9 and 0.
  volume.addEventListener('keydown', event => {
    const words = {
      ArrowLeft: 'volume -10', ArrowDown: 'volume -10', PageDown: 'volume -10',
      ArrowRight: 'volume +10', ArrowUp: 'volume +10', PageUp: 'volume +10', Home: 'volume 0', End: 'volume 100',
    }[event.key];
    if (!words)
      return;
    event.preventDefault();
    event.stopPropagation();
    run(words);
  });

  // --- previews ---------------------------------------------------------------------------

  // previews.png, once the show plays: from the same cache as data.dat. A
  // host without it only loses the pictures (the time and section still show).
  async function loadPreviews() {
    ui.previewsAsked = true;
    page.controller.previews = 'loading';
    try {
      const response = await file('previews.png');
      if (!response) {
        page.controller.previews = 'none';
        return;
      }
      const blob = await response.blob();
      ui.atlas = await createImageBitmap(blob);
      page.controller.previews = 'ready';
      ui.cell = -1;
    } catch (error) {
      page.controller.previews = 'none';
      console.warn(`the seek bar has no previews: ${error.message || error}`);
    }
  }

  function showPreview(clientX, eventTime) {
    const length = duration();
    if (!length)
      return;
    const time = timeAt(clientX);
    const count = Math.floor(length);
    const cell = clamp(Math.round(time - CELL.offset), 0, count - 1);
    const atlas = ui.atlas;
    if (atlas && cell !== ui.cell) {
      const context = picture.getContext('2d');
      context.drawImage(atlas, (cell % CELL.columns) * CELL.width, Math.floor(cell / CELL.columns) * CELL.height,
                        CELL.width, CELL.height, 0, 0, CELL.width, CELL.height);
      ui.cell = cell;
    }
    picture.hidden = !atlas;
    setText('preview-time', clock(time));
    setText('preview-section', sectionAt(time));
    preview.hidden = false;
    const barBox = bar.getBoundingClientRect();
    const width = preview.offsetWidth;
    preview.style.left = `${Math.round(clamp(clientX - barBox.left - width / 2, 4, barBox.width - width - 4))}px`;
    const shown = { time, cell: atlas ? cell : -1, latency: null };
    page.controller.preview = shown;
    // On screen with the next frame the browser paints.
    requestAnimationFrame(() => {
      shown.latency = performance.now() - eventTime;
    });
  }
  function hidePreview() {
    preview.hidden = true;
    page.controller.preview = null;
  }

  // --- what the player says ---------------------------------------------------------------

  function render() {
    const status = ui.status;
    const length = duration();
    if (!status || !length)
      return;
    const position = ui.drag ? ui.drag.time : ui.held !== null ? ui.held : status.position;
    const section = sectionAt(position);
    // The screen reader's figures, always; the rest only while it shows.
    setAttribute(seek, 'aria-valuemax', String(Math.floor(length)));
    setAttribute(seek, 'aria-valuenow', String(Math.floor(position)));
    setAttribute(seek, 'aria-valuetext', `${clock(position)} of ${clock(length)}${section ? `, ${section}` : ''}`);
    const silent = status.muted || status.volume === 0;
    setAttribute(volume, 'aria-valuenow', String(status.volume));
    setAttribute(volume, 'aria-valuetext', status.muted ? `${status.volume} %, sound off` : `${status.volume} %`);
    setAttribute($('play'), 'aria-label', status.paused ? 'Play' : 'Pause');
    setAttribute($('mute'), 'aria-label', silent ? 'Sound on' : 'Sound off');
    setAttribute($('full'), 'aria-label', document.fullscreenElement ? 'Leave full screen' : 'Full screen');
    if (!ui.shown)
      return;
    setAttribute(bar, 'data-paused', String(status.paused));
    setAttribute(bar, 'data-silent', String(silent));
    setAttribute(bar, 'data-full', String(Boolean(document.fullscreenElement)));
    setText('time', `${clock(position)} / ${clock(length)}`);
    setText('section-name', section);
    const hover = ui.hoverX !== null ? timeAt(ui.hoverX) : -1;
    for (const segment of ui.segments) {
      const span = segment.end - segment.start;
      const played = clamp((position - segment.start) / span, 0, 1);
      const hovered = clamp((hover - segment.start) / span, 0, 1);
      if (segment.shownPlayed !== played) {
        segment.shownPlayed = played;
        segment.played.style.transform = `scaleX(${played})`;
      }
      if (segment.shownHovered !== hovered) {
        segment.shownHovered = hovered;
        segment.hovered.style.transform = `scaleX(${hovered})`;
      }
    }
    setStyle(thumb, 'left', `${(100 * clamp(position / length, 0, 1)).toFixed(2)}%`);
    setStyle($('volume-level'), 'width', `${status.volume}%`);
    setStyle($('volume-thumb'), 'left', `${status.volume}%`);
  }

  // The seek bar in one piece a section, a gap at each section's start.
  function buildSegments() {
    const length = duration();
    const list = page.sections;
    if (!length || !list.length)
      return;
    track.textContent = '';
    ui.segments = [];
    list.forEach((section, i) => {
      if (section.start >= length)
        return;
      const end = i + 1 < list.length ? Math.min(list[i + 1].start, length) : length;
      if (end <= section.start)
        return;
      const element = document.createElement('div');
      element.className = 'segment';
      const left = 100 * section.start / length, width = 100 * (end - section.start) / length;
      const gapLeft = i > 0 ? 1 : 0, gapRight = end < length ? 1 : 0;
      element.style.left = `calc(${left.toFixed(4)}% + ${gapLeft}px)`;
      element.style.width = `calc(${width.toFixed(4)}% - ${gapLeft + gapRight}px)`;
      const hovered = document.createElement('div');
      hovered.className = 'hovered';
      const played = document.createElement('div');
      played.className = 'played';
      element.append(hovered, played);
      track.appendChild(element);
      ui.segments.push({ start: section.start, end, played, hovered, shownPlayed: -1, shownHovered: -1 });
    });
    render();
  }

  // In the page (and in its focus order) only while the show plays.
  function follow() {
    const playing = usable();
    if (bar.classList.contains('playing') !== playing)
      bar.classList.toggle('playing', playing);
    if (!playing)
      hide();
  }

  return {
    // After every frame shown.
    status(status) {
      const first = !ui.status;
      ui.status = status;
      follow();
      if (first || ui.segments.length === 0)
        buildSegments();
      if (!ui.previewsAsked && status.started)
        loadPreviews();
      render();
    },
    sections() {
      buildSegments();
    },
    pageState() {
      follow();
    },
  };
};
