#pragma once

// The recorded demo frame drawn the lean way through EGL and OpenGL ES 3.0 on
// Mesa, headless (the surfaceless platform): every source bitmap uploaded once,
// one vertex buffer holding all of the frame's triangles, one draw per request
// with the premultiplied blend pair of its operator and its filter, a shader
// that fetches one texel with GL's own filtering, the frame ended by glFinish.
// Nothing is read back while frames are timed.
//
//     std::string reason;
//     auto peer = bench::LlvmpipePeer::create(frame, &reason);   // null: reason says why
//     double ms = peer->drawFrame();                               // one timed frame
//     peer->readBack(pixels);                                      // outside the timing
//
// Mesa reads LP_NUM_THREADS when the driver loads: set it before create().

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demo_frame_recording.h"

namespace bench {

class LlvmpipePeer {
public:
    // The frame's bitmaps must live until set-up is done; the peer keeps
    // copies of what it needs on the GPU. Null, with a one-line reason, when
    // there is no EGL context, or when the frame asks for something the lean
    // replay does not draw (a second destination, a destination read as a
    // source, a non-positive w); *noDevice tells the first case apart.
    // `omittedRequest`, when not negative, is the index of a request left out,
    // to see the picture check fail.
    static std::unique_ptr<LlvmpipePeer> create(const Frame& frame, std::string* reason,
                                                bool* noDevice, int omittedRequest = -1);
    ~LlvmpipePeer();

    LlvmpipePeer(const LlvmpipePeer&) = delete;
    LlvmpipePeer& operator=(const LlvmpipePeer&) = delete;

    // Draws the whole frame, its clear included, and waits for it (glFinish);
    // returns the wall time in milliseconds.
    double drawFrame();

    // The frame buffer as ARGB words, rows from the top, width × height.
    void readBack(std::vector<std::uint32_t>& pixels);

    // GL_RENDERER and GL_VERSION.
    const std::string& renderer() const;
    const std::string& version() const;

    struct State;

private:
    explicit LlvmpipePeer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace bench
