/*
 * Runs the demo from the loading picture to the final fade-out. The constructor shows that
 * picture, then builds the world, camera, help picture and input window; run() steps through timed
 * phases, each measured from a clock reading. In the cross-fade, main loop and fade-out a frame
 * takes input, renders, flushes, updates the world, swaps buffers and then calls updatePoses(),
 * which turns the camera for the next frame. Key handlers only set flags and rates, and
 * updatePoses() turns these into motion and fading over the time since prevTime. The context's
 * alpha is shared by everything drawn, so each phase sets it before drawing.
 */
#include "demo/demo.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "audio/audio_context.h"
#include "demo/demo_world.h"
#include "engine/context.h"
#include "platform/clock.h"
#include "platform/input_window.h"
#include "scene/camera.h"

namespace {

constexpr std::uint64_t kStepLength = 5000;    // µs: 200 simulation steps per second
constexpr float kOrbitRate = 1.5707964f;       // rad/s while a cursor key is held (π/2)
constexpr float kHelpFadePerSecond = 5.0f;     // 0.2 s either way
constexpr float kVisibleAlpha = 0.003921569f;  // 1/255
constexpr float kListenerGain = 4.0f;
constexpr std::int32_t kSourceOver = std::int32_t(platform::composite::Operator::kSourceOver);

// The main camera: a 16-unit-wide image plane 12.5 units from the eye for every
// screen width (about 65° across), 6 units from (0, 1, 0), 30° above it.
constexpr float kFocalLength = 12.5f;
constexpr float kReferenceWidth = 1920.0f;
constexpr float kPixelsPerUnit = 120.0f;
constexpr float kCameraDistance = 6.0f;
constexpr float kCameraElevation = -0.5235988f;  // −π/6
constexpr ZentVector3D kOrbitCentre = {0.0f, 1.0f, 0.0f};

// Phase lengths, in seconds.
constexpr float kBlackPause = 0.5f;
// run() has the fade lengths built into its formulas: the fade-in takes the elapsed seconds as
// alpha, the cross-fade multiplies them by 0.5, the fade-out subtracts them from 1. Changing a
// fade's length here alone would make its alpha jump at the end or leave the range 0 to 1.
constexpr double kTitleFadeIn = 1.0;
constexpr double kTitleHold = 2.5;
constexpr double kCrossFade = 2.0;
constexpr double kFadeOut = 1.0;

// The picture's top left corner in screen pixels, and the factor for both its width and height.
struct Placement {
    std::int32_t x;
    std::int32_t y;
    float scale;
};

// Centred on the screen, shrunk to fit when too large, never enlarged.
Placement fitToScreen(const ZentContext& context, const ZentTexture& picture) {
    const float W = float(context.getWidth());
    const float H = float(context.getHeight());
    const float w = float(picture.getWidth());
    const float h = float(picture.getHeight());
    if (h > H || w > W) {
        // The smaller ratio makes both sides fit. A 2400 × 1200 picture on a 1920 × 1080 screen
        // has ratios 0.9 and 0.8; 0.8 gives 1920 × 960, placed at x = 0, y = 60.
        const float scale = std::min(H / h, W / w);
        return {std::int32_t((W - scale * w) * 0.5f), std::int32_t((H - scale * h) * 0.5f), scale};
    }
    return {std::int32_t((W - w) * 0.5f), std::int32_t((H - h) * 0.5f), 1.0f};
}

void setClearColour(ZentContext& context, float r, float g, float b, float a) {
    const float colour[4] = {r, g, b, a};
    context.setClearColour(colour);
}

}  // namespace

// Errors are thrown as std::string, not as std::exception, so a caller must catch that type. The
// window is opened last, after the slow loading.
Demo::Demo(std::shared_ptr<ZentContext> context_) : context(std::move(context_)) {
    if (!context)
        throw std::string("ERROR: Cannot create the demo without a valid Tessaro context");

    // The loading picture stays on screen while the world is built.
    setClearColour(*context, 0, 0, 0, 0);
    context->clear();
    {
        // Needed for this one frame only, so the demo's hold on the texture ends with the block,
        // before the world is loaded.
        std::shared_ptr<ZentTexture> loading =
            loadTexture(context.get(), "Textures/zent-demo-loading.png");
        const Placement fit = fitToScreen(*context, *loading);
        context->drawTexture(loading, fit.x, fit.y, kSourceOver, fit.scale);
        context->swapBuffers();
    }

    world = std::make_shared<DemoWorld>(context.get(), kStepLength);

    audioContext = world->getAudioContext();
    // A missing audio context is no error: the demo runs silent, and later uses of audioContext
    // test it again.
    if (audioContext) {
        audioContext->setGain(kListenerGain);
    } else {
        std::printf("Could not set up audio. Will have to live in silence...\n");
    }

    const std::uint32_t W = std::uint32_t(context->getWidth());
    const std::uint32_t H = std::uint32_t(context->getHeight());
    // Scales the size of a pixel so that the image plane keeps its width: at 1920 pixels s is 1
    // and 1920 / 120 = 16 units; at 960 pixels s is 2 and 960 × 2 / 120 = 16 again.
    const float s = kReferenceWidth / float(W);
    camera = std::make_shared<Camera>(W, H, kFocalLength, s / kPixelsPerUnit, s / kPixelsPerUnit,
                                      0.0f, 0.0f, 100.0f, 10000.0f);
    Transform& placement = camera->getTransform();
    // The order matters: back along z, tilt about the origin, then up to the orbit centre. The eye
    // goes from (0, 0, 6) to about (0, 3, 5.2) and ends at (0, 4, 5.2). Lifting before the tilt
    // would turn it about the wrong point.
    placement.translate(0, 0, kCameraDistance);
    placement.rotateX(kCameraElevation);
    placement.translate(kOrbitCentre);

    perspectiveCorrection = lighting = shadows = true;
    context->setPerspectiveCorrection(true);
    yawRate = pitchRate = 0.0f;
    demoStart = prevTime = 0;

    helpTexture = loadTexture(context.get(), "Textures/zent-demo-help.png");
    // Worked out once, as the screen's size is read only here for it; drawHelp() reuses the result
    // each frame.
    const Placement help = fitToScreen(*context, *helpTexture);
    helpX = help.x;
    helpY = help.y;
    helpScale = help.scale;
    helpAlpha = 0.0f;
    helpVisible = false;

    window = platform::openInputWindow(*context->getScreen());
    if (!window) throw std::string("ERROR: Could not create a window");
}

// The last events are taken before anything is released, because a key handler may still use the
// context and the world.
Demo::~Demo() {
    if (window) {
        processEvents();
        window.reset();
    }
    audioContext.reset();
    helpTexture.reset();
    context.reset();
    camera.reset();
    world.reset();
}

// Microseconds, the unit of kStepLength. The phases and the simulation all read this one clock.
std::uint64_t Demo::currentTime() { return platform::processClock().currentTime(); }

// Empties the queue without waiting and tells whether to quit. An interrupt also sets interrupted,
// which makes run() leave out the fade-out.
bool Demo::processEvents() {
    if (!window->pending()) return false;
    // A request to quit stands, whatever else arrives in the same batch.
    bool quit = false;
    while (std::optional<platform::InputEvent> event = window->next()) {
        if (event->kind == platform::InputEvent::Kind::CloseRequest) {
            quit = true;
        } else if (event->kind == platform::InputEvent::Kind::Interrupt) {
            interrupted = quit = true;
        } else if (event->characters.size() == 1) {
            // The handler is called before quit is tested; the other way round, || would skip keys
            // that follow a quit. Text of any length but one goes to handleSpecialKey().
            quit = handleKey(event->characters[0], event->qualifier, event->pressed) || quit;
        } else {
            quit = handleSpecialKey(event->rawCode, event->qualifier, &*event,
                                    event->characters.data(), event->characters.size(),
                                    event->pressed) ||
                   quit;
        }
    }
    return quit;
}

// Keys act when released; a press does nothing. Returns true only for escape.
bool Demo::handleKey(char character, std::uint32_t, bool pressed) {
    if (pressed) return false;
    switch (character) {
        case platform::kEscapeCharacter:
            return true;
        case 'H':
        case 'h':
            helpVisible = !helpVisible;
            break;
        case 'L':
        case 'l':
            lighting = !lighting;
            context->setLighting(lighting);
            // Shadows need the lights, but the shadows flag keeps the user's choice: with both on,
            // L turns both off and a second L brings both back. S with the lights off changes only
            // the flag.
            world->setShadowsEnabled(lighting && shadows);
            break;
        case 'S':
        case 's':
            shadows = !shadows;
            world->setShadowsEnabled(lighting && shadows);
            break;
        case 'T':
        case 't':
            perspectiveCorrection = !perspectiveCorrection;
            context->setPerspectiveCorrection(perspectiveCorrection);
            break;
        default:
            break;
    }
    return false;
}

bool Demo::handleSpecialKey(std::uint32_t, std::uint32_t, const void*, const char* text,
                            std::size_t textLength, bool pressed) {
    // A cursor key arrives as two characters, the control sequence introducer and a letter from A
    // to D. Anything else, empty text included, is ignored.
    if (textLength != 2 || text[0] != platform::kControlSequenceIntroducer) return false;
    // A press sets the axis turning until the release sets its rate to 0. The two keys of an axis
    // share one rate, so the latest event decides.
    const float rate = pressed ? kOrbitRate : 0.0f;
    switch (text[1]) {
        case 'A':
            pitchRate = -rate;
            break;  // up
        case 'B':
            pitchRate = rate;
            break;  // down
        case 'C':
            yawRate = rate;
            break;  // right
        case 'D':
            yawRate = -rate;
            break;  // left
        default:
            break;
    }
    return false;
}

// Brings the world up to now, then moves the camera and the help's alpha by the time since the
// last call. prevTime must be set before the first call, as run() does.
void Demo::updatePoses(std::uint64_t now) {
    world->update(now);
    if (prevTime < demoStart)
        throw std::string("ERROR: Demo::prevTime not set before updatePoses() call");
    const double dt = DemoWorld::secondsBetween(prevTime, now);

    // Orbit about (0, 1, 0): move that point to the origin, yaw about the world's
    // vertical axis, pitch about the camera's own x axis, move back.
    Transform& placement = camera->getTransform();
    placement.translate(-kOrbitCentre);
    // At 30 frames a second a held key turns by 1.5707964 / 30 = 0.052 rad, or 3° a frame; a
    // slower frame turns further, so the speed stays the same.
    placement.rotateY(float(dt * yawRate));
    // Read after the yaw, which turns this axis too. Elements 0 to 2 of the matrix are the
    // camera's x axis, 12 to 14 its position.
    const ZentVector3D pitchAxis(placement.forward[0], placement.forward[1], placement.forward[2]);
    placement.rotate(pitchAxis, float(dt * pitchRate));
    placement.translate(kOrbitCentre);

    if (audioContext) {
        const ZentVector3D position(placement.forward[12], placement.forward[13],
                                    placement.forward[14]);
        const ZentVector3D angularVelocity =
            yawRate * ZentVector3D(0, 1, 0) + pitchRate * pitchAxis;
        const ZentVector3D velocity = cross(angularVelocity, position);
        audioContext->setListenerPose(placement.forward, &velocity);
    }

    if (helpVisible && helpAlpha < 1.0f) {
        // At 1/30 s a frame adds about 0.17, so six frames show the help fully. The clamp stops it
        // at 1, and a key press halfway turns the fade round from its present value.
        helpAlpha = std::min(float(helpAlpha + kHelpFadePerSecond * dt), 1.0f);
    } else if (!helpVisible && helpAlpha > 0.0f) {
        helpAlpha = std::max(float(helpAlpha - kHelpFadePerSecond * dt), 0.0f);
    }
    prevTime = now;
}

void Demo::drawHelp() {
    if (helpAlpha < kVisibleAlpha) return;
    // The help has its own alpha, independent of the scene's, so the context's value is saved and
    // put back for whatever is drawn next.
    const float previousAlpha = context->getAlpha();
    context->setAlpha(helpAlpha);
    context->drawTexture(helpTexture, helpX, helpY, kSourceOver, helpScale);
    context->setAlpha(previousAlpha);
}

// The observer is optional. Its callback returns true to end the main loop after the current
// frame.
bool Demo::mainLoopFrameEnded() {
    return mainLoopObserver.frameEnded && mainLoopObserver.frameEnded();
}

void Demo::run() {
    // 1. Start.
    std::shared_ptr<ZentTexture> title = loadTexture(context.get(), "Textures/zent-demo-title.png");
    const std::uint64_t t0 = currentTime();
    demoStart = prevTime = t0;
    const std::uint64_t t1 = currentTime();
    world->startTime(t0);
    setClearColour(*context, 0, 0, 0, 0);
    context->clear();
    context->swapBuffers();

    // 2. A black pause.
    for (;;) {
        // A quit in the pause or the fade-in returns at once, with no fade-out.
        if (processEvents()) return;
        if (float(DemoWorld::secondsBetween(t1, currentTime())) > kBlackPause) break;
    }

    // 3. The title fills the screen's height, centred across.
    setClearColour(*context, 0, 0, 0, 0);
    context->clear();
    context->swapBuffers();
    // Only the height is fitted, so a wide title is cut at both sides: 1920 × 1080 on 1280 × 1024
    // gives a scale of 0.948, a width of about 1820 and titleX = -270.
    const float titleScale = float(context->getHeight()) / float(title->getHeight());
    const std::int32_t titleX =
        std::int32_t((float(context->getWidth()) - float(title->getWidth()) * titleScale) * 0.5f);
    const std::uint64_t fadeInStart = currentTime();

    // 4. Title fade-in.
    std::uint64_t lastReading = fadeInStart;
    for (;;) {
        if (processEvents()) return;
        lastReading = currentTime();
        const double e = DemoWorld::secondsBetween(fadeInStart, lastReading);
        // The frame that passes the limit is still drawn, at exactly 1, so the fade never stops
        // short: a reading of 1.03 s gives 1.0. Its time then starts the hold.
        const bool last = e > kTitleFadeIn;
        context->setAlpha(last ? 1.0f : float(e));
        context->clear();
        context->drawTexture(title, titleX, 0, kSourceOver, titleScale);
        context->swapBuffers();
        if (last) break;
    }

    // 5. Title hold; a quit here skips the cross-fade and the main loop.
    const std::uint64_t holdStart = lastReading;
    bool quit = false;
    for (;;) {
        quit = processEvents();
        lastReading = currentTime();
        const double e = DemoWorld::secondsBetween(holdStart, lastReading);
        context->drawTexture(title, titleX, 0, kSourceOver, titleScale);
        context->swapBuffers();
        if (quit || e > kTitleHold) break;
    }

    // 6. Cross-fade from the title into the live room.
    world->startTime(currentTime());
    // Starts the fade-out when the hold was quit; otherwise each later frame replaces it with the
    // time just after its swap, so the fade-out follows on from the last frame shown.
    std::uint64_t fadeOutStart = lastReading;
    if (!quit) {
        const std::uint64_t crossFadeStart = lastReading;
        for (;;) {
            quit = processEvents();
            const double e = DemoWorld::secondsBetween(crossFadeStart, currentTime());
            const bool last = e > kCrossFade;
            // The two alphas add up to 1: after 0.5 s the room is drawn with 0.25 and the title
            // with 0.75.
            const float f = last ? 1.0f : float(e * 0.5);
            context->setAlpha(f);
            world->render(*camera);
            context->setAlpha(1.0f - f);
            context->drawTexture(title, titleX, 0, kSourceOver, titleScale);
            context->flush();
            world->update(currentTime());
            context->swapBuffers();
            fadeOutStart = currentTime();
            updatePoses(fadeOutStart);
            if (quit || last) break;
        }
    }

    // 7. The simulation restarts from here.
    title.reset();
    context->setAlpha(1.0f);
    // After a quit in the hold no updatePoses() has run and prevTime is still the start of the
    // demo. Without this line the fade-out's first step would span the whole title.
    prevTime = currentTime();
    world->startTime(prevTime);

    // 8. The main loop; the frame in which quit was asked is still drawn.
    while (!quit) {
        if (mainLoopObserver.frameBegins) mainLoopObserver.frameBegins();
        quit = processEvents();
        world->render(*camera);
        drawHelp();
        context->flush();
        world->update(currentTime());
        context->swapBuffers();
        fadeOutStart = currentTime();
        updatePoses(fadeOutStart);
        // The observer can only ask for an end; a quit from processEvents() stays set whatever it
        // returns.
        if (mainLoopFrameEnded()) quit = true;
    }

    // 9. Fade-out, unless the run was interrupted.
    if (interrupted) return;
    helpVisible = false;
    for (;;) {
        // The result is dropped because the demo is already ending, but the queue is still
        // emptied.
        processEvents();
        const double e = DemoWorld::secondsBetween(fadeOutStart, currentTime());
        const bool last = e > kFadeOut;
        // The last frame is drawn with alpha 0 even when the reading is past the limit, so the
        // fade ends complete.
        context->setAlpha(last ? 0.0f : float(1.0 - e));
        world->render(*camera);
        // Repeated each frame since an H released during the fade would have turned the help on
        // again in processEvents(). updatePoses() thus only lowers its alpha.
        helpVisible = false;
        drawHelp();
        context->flush();
        world->update(currentTime());
        context->swapBuffers();
        updatePoses(currentTime());
        if (last) return;
    }
}
