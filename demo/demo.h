#pragma once

// Demo: drives the show once the display and the context exist. It shows the
// loading picture while the world is built, the title fading in, holding and
// cross-fading into the live room, runs the interactive main loop (H help,
// L lighting, S shadow, T perspective correction, cursor keys orbit the camera,
// Escape quits) and fades the world out.
//
//     auto demo = std::make_shared<Demo>(context);
//     demo->run();        // returns when the user has quit and the fade-out is over

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/input.h"

class AudioContext;
class Camera;
class DemoWorld;
class ZentContext;
class ZentTexture;

// Optional instrumentation of the main loop (statistics, benchmarks).
struct MainLoopObserver {
    // Called when a main-loop frame begins and ends (after its swapBuffers and
    // updatePoses). Returning true from frameEnded asks the demo to quit, as
    // Escape would.
    std::function<void()> frameBegins;
    std::function<bool()> frameEnded;
};

class Demo {
public:
    // Throws "ERROR: Cannot create the demo without a valid Tessaro context",
    // "ERROR: Could not create a window", and the picture and world messages.
    explicit Demo(std::shared_ptr<ZentContext> context);
    virtual ~Demo();

    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    void run();
    // Moves the camera and the listener, fades the help overlay; records prevTime.
    void updatePoses(std::uint64_t now);
    // The help overlay at its current opacity (nothing below 1/255).
    void drawHelp();
    static std::uint64_t currentTime();

    // Handles every waiting input event; true when the user asked to quit (an
    // interrupt also ends run() without its fade-out).
    virtual bool processEvents();
    // A key that types one character; acts on the release only.
    virtual bool handleKey(char character, std::uint32_t qualifier, bool pressed);
    // Any other key; the cursor keys set the orbit rates while held.
    virtual bool handleSpecialKey(std::uint32_t rawCode, std::uint32_t qualifier, const void* event,
                                  const char* text, std::size_t textLength, bool pressed);

    void setMainLoopObserver(MainLoopObserver observer) { mainLoopObserver = std::move(observer); }

    // State, for tests.
    DemoWorld& getWorld() { return *world; }
    Camera& getCamera() { return *camera; }
    float getHelpAlpha() const { return helpAlpha; }
    bool getHelpVisible() const { return helpVisible; }
    bool getLighting() const { return lighting; }
    bool getShadows() const { return shadows; }
    bool getPerspectiveCorrection() const { return perspectiveCorrection; }
    float getYawRate() const { return yawRate; }
    float getPitchRate() const { return pitchRate; }

private:
    bool mainLoopFrameEnded();

    std::shared_ptr<DemoWorld> world;
    std::shared_ptr<Camera> camera;
    std::shared_ptr<ZentContext> context;
    std::unique_ptr<platform::EventSource> window;
    bool perspectiveCorrection = true;
    bool lighting = true;
    bool shadows = true;
    float yawRate = 0.0f;
    float pitchRate = 0.0f;
    std::uint64_t demoStart = 0;
    std::uint64_t prevTime = 0;
    std::shared_ptr<ZentTexture> helpTexture;
    std::int32_t helpX = 0;
    std::int32_t helpY = 0;
    float helpScale = 1.0f;
    float helpAlpha = 0.0f;
    bool helpVisible = false;
    std::shared_ptr<AudioContext> audioContext;
    MainLoopObserver mainLoopObserver;
    bool interrupted = false;
};
