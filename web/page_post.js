// Runs inside the program's module (emcc --post-js), where emscripten's OpenAL
// library keeps its state: the page reads the Web Audio context's state and
// counts the bounce sounds the program starts. On the threaded page the
// workers load this file too; only the page's own thread has a window.
if (typeof window !== 'undefined' && window.velmora && typeof AL !== 'undefined') {
  (function () {
    const velmora = window.velmora;
    const AL_PLAYING = 0x1012;
    velmora.audioContext = () => (AL.currentCtx ? AL.currentCtx.audioCtx : null);
    Object.defineProperty(velmora, 'audioState', {
      configurable: true,
      enumerable: true,
      get: () => {
        const context = velmora.audioContext();
        return context ? context.state : 'none';
      },
    });
    // The demo plays one sound, the bounce, by starting a source.
    const setSourceState = AL.setSourceState;
    AL.setSourceState = function (source, state) {
      if (state === AL_PLAYING) velmora.bounces += 1;
      return setSourceState.apply(this, arguments);
    };
  })();
}
