// The page around the program: window.velmora (what the page shows of a run,
// for people and for tests), the emscripten Module with the program's output,
// the data file's download progress, the start layer, the canvas and
// fullscreen. Loaded before the data file's loader and the program.
'use strict';

(function () {
  const velmora = {
    lines: [],          // standard output and standard error, in order
    exitCode: null,     // the program's exit code once the run ended
    frameHashes: [],    // with ?hash: each shown frame's FNV-1a 64 hash, hex
    captures: {},       // with ?capture=I,J…: frame index → its R, G, B bytes, base64
    framesShown: 0,
    bounces: 0,         // bounce sounds started (counted where OpenAL plays a source)
    started: false,     // the start gesture was taken (or ?autostart) and the run began
    bench: null,        // the BENCH line of ?bench
    firstFrameTime: null,  // performance.now() when the first frame was shown
  };
  // Until OpenAL has made its Web Audio context (page_post.js replaces this).
  Object.defineProperty(velmora, 'audioState', {
    configurable: true, enumerable: true, get: () => 'none',
  });
  window.velmora = velmora;

  const element = (id) => document.getElementById(id);

  // Emscripten's own warning when the threaded page's thread waits for the
  // pool (it waits a frame's drawing at most): for the console, not the run's output.
  const runtimeWarning = 'Blocking on the main thread is very dangerous';

  function output(text) {
    if (text.startsWith(runtimeWarning)) {
      console.warn(text);
      return;
    }
    velmora.lines.push(text);
    if (text.startsWith('BENCH ')) velmora.bench = text;
    console.log(text);
  }

  // file_packager reports "Downloading data... (LOADED/TOTAL)", then ''.
  function setStatus(text) {
    const bar = element('progress-bar');
    const label = element('progress-label');
    if (!bar || !label) return;
    const numbers = /\((\d+(?:\.\d+)?)\/(\d+(?:\.\d+)?)\)/.exec(text || '');
    if (numbers) {
      const loaded = Number(numbers[1]);
      const total = Number(numbers[2]);
      bar.max = total;
      bar.value = loaded;
      label.textContent =
        'Loading the pictures and sound: ' + Math.floor((100 * loaded) / Math.max(total, 1)) + '%';
    } else if (text) {
      label.textContent = text;
    }
  }

  // Yielding through a message port runs at once after what is queued (a
  // timeout would be held back to 4 ms after a few in a row).
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => { const resolve = waiting.shift(); if (resolve) resolve(); };

  let canvasContext = null;
  let image = null;

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      const root = document.documentElement;
      if (root.requestFullscreen) root.requestFullscreen().catch(() => {});
    }
  }

  function resumeAudio() {
    const context = velmora.audioContext && velmora.audioContext();
    if (context && context.state === 'suspended') context.resume().catch(() => {});
  }

  const page = {
    showMessage(text) {
      const message = element('message');
      message.textContent = text;
      message.hidden = false;
    },
    sizeCanvas(width, height, twoD) {
      const canvas = element('canvas');
      canvas.width = width;
      canvas.height = height;
      if (!twoD) return;  // gl's WebGL context is made on it
      canvasContext = canvas.getContext('2d', { alpha: false });
      image = canvasContext.createImageData(width, height);
    },
    webglRendererIsHardware() {
      const probe = document.createElement('canvas').getContext('webgl2');
      if (!probe) return 0;
      const info = probe.getExtension('WEBGL_debug_renderer_info');
      const renderer = String(probe.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : probe.RENDERER));
      const lose = probe.getExtension('WEBGL_lose_context');
      if (lose) lose.loseContext();
      // Without the real name there is nothing to go by: the software compositor.
      if (!info) return 0;
      return /SwiftShader|llvmpipe|softpipe|Software|Basic Render/i.test(renderer) ? 0 : 1;
    },
    replaceCanvas() {
      const old = element('canvas');
      const fresh = old.cloneNode(false);
      old.replaceWith(fresh);
      canvasContext = null;
      image = null;
    },
    present(pixels, width, height) {
      if (!image || image.width !== width || image.height !== height) page.sizeCanvas(width, height, 1);
      image.data.set(pixels);
      canvasContext.putImageData(image, 0, 0);
    },
    frameCaptured(index, rgb) {
      // btoa takes a binary string: built in slices within an argument list's length.
      let binary = '';
      for (let start = 0; start < rgb.length; start += 0x8000)
        binary += String.fromCharCode.apply(null, rgb.subarray(start, start + 0x8000));
      velmora.captures[index] = btoa(binary);
    },
    frameShown(hash) {
      if (velmora.framesShown === 0) velmora.firstFrameTime = performance.now();
      velmora.framesShown += 1;
      if (hash !== null) velmora.frameHashes.push(hash);
    },
    yieldToBrowser(untilAnimationFrame) {
      return new Promise((resolve) => {
        if (untilAnimationFrame) {
          // On after the frame the browser shows next, not inside its
          // animation callbacks, which would hold that frame back by the
          // whole of the next one's drawing.
          requestAnimationFrame(() => {
            waiting.push(resolve);
            channel.port2.postMessage(0);
          });
        } else {
          waiting.push(resolve);
          channel.port2.postMessage(0);
        }
      });
    },
    waitForStart(autostart) {
      element('progress').hidden = true;
      return new Promise((resolve) => {
        const begin = () => {
          element('start').hidden = true;
          velmora.started = true;
          resolve();
        };
        if (autostart) {
          begin();
          return;
        }
        const layer = element('start');
        layer.hidden = false;
        const take = (event) => {
          event.preventDefault();
          event.stopPropagation();
          window.removeEventListener('keydown', take, true);
          layer.removeEventListener('click', take);
          element('canvas').focus();
          begin();
        };
        window.addEventListener('keydown', take, true);
        layer.addEventListener('click', take);
      });
    },
    exited(code) {
      velmora.exitCode = code;
      element('progress').hidden = true;
    },
    toggleFullscreen,
  };

  // A failure of the page itself (no SharedArrayBuffer, a file that does not
  // load, a crash): one line, as the program's own failures.
  function fail(text, code) {
    output(text);
    page.showMessage(text);
    velmora.exitCode = code;
    element('progress').hidden = true;
  }

  const query = window.location.search;
  window.Module = {
    arguments: [query],
    print: output,
    printErr: output,
    setStatus,
    canvas: null,
    velmoraPage: page,
    // The threaded page's pool: the compositor's threads (`threads`, by default
    // one per logical processor) and one to spare.
    velmoraPoolSize: (() => {
      const asked = Number(new URLSearchParams(query).get('threads'));
      const threads = Number.isInteger(asked) && asked > 0 ? asked : navigator.hardwareConcurrency || 1;
      return Math.min(threads, 256) + 1;
    })(),
    // An abort is the program's crash: the code a shell gives a SIGABRT.
    onAbort: (what) => fail('ERROR: The program stopped: ' + what, 134),
  };

  // The data file's loader, then the program, in this order.
  function load(sources) {
    for (const source of sources) {
      const script = document.createElement('script');
      script.src = source;
      script.async = false;
      script.onerror = () => fail('ERROR: Could not load ' + source, 10);
      document.body.appendChild(script);
    }
  }

  window.addEventListener('DOMContentLoaded', () => {
    const program = document.body.dataset.program;
    if (document.body.dataset.threaded === 'yes' && !window.crossOriginIsolated) {
      fail('ERROR: The threaded page needs SharedArrayBuffer: serve it with the headers ' +
           'Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: ' +
           'require-corp (./build.sh serve-web does), or open index.html', 10);
      return;
    }
    load(['velmora-data.js', program]);
  });

  window.addEventListener('DOMContentLoaded', () => {
    element('fullscreen').addEventListener('click', (event) => {
      event.stopPropagation();
      toggleFullscreen();
      element('canvas').focus();
    });
    // A browser may hold sound back until a gesture: every click or key asks again.
    window.addEventListener('click', resumeAudio);
    window.addEventListener('keydown', resumeAudio);
  });
})();
