#include "gl/gl_compositor.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "gl/gl_device.h"
#include "gl/gl_programs.h"
#include "gl/gl_surfaces.h"
#include "gl/gl_transfers.h"
#include "gl/gl_vertex_stream.h"
#include "raster/raster_config.h"
#include "raster/reference_compositor.h"
#include "raster/reference_geometry.h"

namespace gl {

using platform::Bitmap;
using platform::CompositeVertex;
using platform::PictureRectangle;
using platform::TriangleBatch;
using platform::composite::Operator;
using platform::composite::Result;
namespace composite = platform::composite;

namespace {

std::string glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Adds the time from construction to destruction to a total.
class Stopwatch {
public:
    explicit Stopwatch(std::chrono::nanoseconds& total)
        : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~Stopwatch() { total_ += std::chrono::steady_clock::now() - start_; }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    std::chrono::nanoseconds& total_;
    std::chrono::steady_clock::time_point start_;
};

// The seam's checks, in its order: the operator, then the pointers.
Result checkRequest(Operator op, const Bitmap* source, const Bitmap* destination,
                    bool verticesMissing) {
    if (!isKnownOperator(op)) return Result::kUnsupported;
    if (!source || !destination || verticesMissing) return Result::kInvalidRequest;
    return Result::kSuccess;
}

// A present waits for the frame before it for at most this long in all,
// in slices the device allows: a GPU that takes longer has hung.
constexpr std::chrono::milliseconds kLongestFrameWait{500};
// complete() waits for all the work so far at most this long in all: a slow
// frame on a CPU renderer at one thread takes a fraction of it.
constexpr std::chrono::seconds kLongestCompletionWait{20};

}  // namespace

struct GlCompositor::State {
    GlCompositor* self = nullptr;
    std::unique_ptr<Device> device;
    std::string renderer, version;
    int maxSide = 0;  // GL_MAX_TEXTURE_SIZE
    Statistics statistics;
    std::chrono::nanoseconds settleTime{}, submitTime{};

    std::optional<Programs> programs;
    std::optional<SurfaceCache> surfaces;
    std::optional<Transfers> transfers;
    std::optional<ReadBackRing> ring;  // with buffer mapping only
    std::optional<VertexStream> stream;
    GLuint presentArray = 0;     // an empty vertex array for the present's strip
    GLsync lastFrame = nullptr;  // the fence after the last present's swap
    std::unique_ptr<platform::Compositor> reference;  // the self-source case
    bool hardwareFilter = true;                       // see filterWhereWhole

    void setUp() {
        renderer = glString(GL_RENDERER);
        version = glString(GL_VERSION);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
        const DeviceFeatures& features = device->features();
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        if (major * 10 + minor < (features.es ? 30 : 33))
            throw std::string("the OpenGL context is version " + version + ", below " +
                              (features.es ? "ES 3.0" : "3.3"));
        // A rasteriser that snaps coarser than the reference interpolates
        // the texel coordinates off their planes (SwiftShader: 4 bits).
        GLint subpixelBits = 0;
        glGetIntegerv(GL_SUBPIXEL_BITS, &subpixelBits);
        programs.emplace(features.es, subpixelBits < raster::kSubPixelBits);
        // VELMORA_GL_SAMPLING=exact keeps the reference's weights everywhere.
        const char* sampling = std::getenv("VELMORA_GL_SAMPLING");
        hardwareFilter =
            features.filteredSampling && !(sampling && std::string_view(sampling) == "exact");
        surfaces.emplace();
        transfers.emplace(statistics);
        if (features.bufferMapping)
            ring.emplace(statistics,
                         [this](GLsync fence) { waitFor(fence, kLongestCompletionWait); });
        stream.emplace(features, statistics);
        glGenVertexArrays(1, &presentArray);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        if (glGetError() != GL_NO_ERROR)
            throw std::string("OpenGL refused the compositor's set-up");
    }

    // Everything into memory and every bitmap let go, then the GL objects.
    void tearDown() {
        if (stream && programs) stream->flush(*programs);
        if (surfaces && transfers) {
            surfaces->forEach([&](Bitmap& bitmap, Surface& surface) {
                if (surface.gpuNewer) transfers->readBack(bitmap, surface);
                if (bitmap.pendingCompositing() == self) bitmap.attachPendingCompositing(nullptr);
            });
        }
        if (lastFrame) glDeleteSync(lastFrame);
        if (presentArray) glDeleteVertexArrays(1, &presentArray);
        ring.reset();
        stream.reset();
        transfers.reset();
        surfaces.reset();
        programs.reset();
    }

    void flushDraws() {
        if (!stream->empty()) stream->flush(*programs);
    }

    bool fits(const Bitmap& bitmap) const {
        return bitmap.width() <= maxSide && bitmap.height() <= maxSide;
    }

    // The GPU's copy of `bitmap` with the pixels of its memory unless the
    // GPU has drawn into it since.
    Surface& currentSurface(Bitmap& bitmap) {
        if (bitmap.pendingCompositing() != self) {
            // Another compositor's work on it lands in its memory first (and
            // may make that compositor's context current).
            bitmap.attachPendingCompositing(self);
            device->makeCurrent();
        }
        Surface& surface = surfaces->surfaceOf(bitmap);
        if (!surface.uploaded || surface.uploadedChange != bitmap.changeCount()) {
            // New, or changed on the CPU (which settled the GPU's work
            // first): the memory is the truth. Queued draws may read the old
            // texture: they go first.
            if (surface.uploaded) flushDraws();
            transfers->upload(bitmap, surface);
        }
        return surface;
    }

    // The draw target's surface; null when the driver refuses it as one.
    Surface* targetSurface(Bitmap& destination) {
        Surface& surface = surfaces->surfaceOf(destination);
        if (!surfaces->makeDrawTarget(surface)) return nullptr;
        return &currentSurface(destination);
    }

    // A request whose source is its destination, drawn as the reference
    // draws it: in memory, reading what the request has already blended.
    template <typename Request, typename Draw>
    Result drawInMemory(Bitmap& bitmap, const Request& request, Draw draw) {
        flushDraws();
        if (Surface* surface = surfaces->find(bitmap)) {
            if (surface->gpuNewer) transfers->readBack(bitmap, *surface);
            surface->uploaded = false;  // memory is newer now
        }
        if (!reference) reference = raster::createReferenceCompositor();
        ++statistics.referenceRequests;
        return draw(*reference, request);
    }

    DrawState stateFor(const Surface& target, GLuint texture, Operator op,
                       const std::optional<std::int32_t>& opacity, composite::Flags flags) {
        DrawState state;
        state.framebuffer = target.framebuffer;
        state.width = target.width;
        state.height = target.height;
        state.texture = texture;
        state.op = op;
        state.opacity = std::int32_t(raster::reference::clampedOpacity(opacity));
        state.sampling =
            hasFlag(flags, composite::Flags::kBilinear) ? Sampling::kBilinear : Sampling::kNearest;
        return state;
    }

    // A bilinear draw over the whole of its source is filtered by the
    // texture unit (gl_programs.cpp says what that costs in rounding), unless
    // the exact weights are asked for; a part of a source keeps them, since
    // the unit would blend in texels beyond the part's edge.
    void filterWhereWhole(DrawState& state, const Bitmap& source) const {
        const bool whole = state.rectangle[0] == 0 && state.rectangle[1] == 0 &&
                           state.rectangle[2] == source.width() - 1 &&
                           state.rectangle[3] == source.height() - 1;
        if (state.sampling == Sampling::kBilinear && whole && hardwareFilter)
            state.sampling = Sampling::kFiltered;
    }

    // Before the next frame is swapped the one before it is done on the GPU:
    // a poll, and only when that finds it unfinished, waits in the slices
    // the device allows.
    void waitForLastFrame() {
        if (!lastFrame) return;
        waitFor(lastFrame, kLongestFrameWait);
        glDeleteSync(lastFrame);
        lastFrame = nullptr;
    }

    // A poll of `fence`, and only when that finds it unsignalled, waits in
    // the slices the device allows for at most `longest` in all.
    void waitFor(GLsync fence, std::chrono::nanoseconds longest) {
        GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
        const std::uint64_t slice = device->features().longestClientWait;
        if (slice > 0) {
            const auto start = std::chrono::steady_clock::now();
            while (status == GL_TIMEOUT_EXPIRED &&
                   std::chrono::steady_clock::now() - start < longest) {
                ++statistics.clientWaits;
                status = glClientWaitSync(fence, 0, GLuint64(slice));
            }
        }
    }
};

GlCompositor::GlCompositor(std::unique_ptr<Device> device) : state_(std::make_unique<State>()) {
    state_->self = this;
    state_->device = std::move(device);
    if (!state_->device || !state_->device->makeCurrent())
        throw std::string("the OpenGL context cannot be made current");
    try {
        state_->setUp();
    } catch (...) {
        state_->tearDown();
        throw;
    }
}

GlCompositor::~GlCompositor() {
    if (state_->device->makeCurrent()) {
        state_->tearDown();
    } else if (state_->surfaces) {
        state_->surfaces->forEach([&](Bitmap& bitmap, Surface&) {
            if (bitmap.pendingCompositing() == this) bitmap.attachPendingCompositing(nullptr);
        });
    }
}

const std::string& GlCompositor::renderer() const { return state_->renderer; }
const std::string& GlCompositor::version() const { return state_->version; }
int GlCompositor::maxBitmapSide() const { return state_->maxSide; }
const Statistics& GlCompositor::statistics() const { return state_->statistics; }

Result GlCompositor::drawTriangles(const TriangleBatch& batch) {
    const Result checked = checkRequest(batch.op, batch.source, batch.destination,
                                        batch.triangleCount > 0 && !batch.vertices);
    if (checked != Result::kSuccess) return checked;
    if (batch.triangleCount == 0 || batch.op == Operator::kDestination) return Result::kSuccess;
    State& s = *state_;
    Stopwatch stopwatch(s.submitTime);
    Bitmap& destination = *batch.destination;
    Bitmap& source = const_cast<Bitmap&>(*batch.source);
    if (!s.fits(destination) || !s.fits(source) || !s.device->makeCurrent())
        return Result::kSuccess;
    if (&source == &destination) {
        return s.drawInMemory(destination, batch,
                              [](platform::Compositor& reference, const TriangleBatch& request) {
                                  return reference.drawTriangles(request);
                              });
    }

    Surface* target = s.targetSurface(destination);
    if (!target) return Result::kSuccess;
    const GLuint texture = s.currentSurface(source).texture;
    DrawState state = s.stateFor(*target, texture, batch.op, batch.sourceOpacity, batch.flags);
    state.rectangle[2] = source.width() - 1;
    state.rectangle[3] = source.height() - 1;
    s.filterWhereWhole(state, source);
    if (s.stream->addBatch(state, batch)) target->gpuNewer = true;
    if (s.stream->full()) s.flushDraws();
    return Result::kSuccess;
}

Result GlCompositor::drawRectangle(const PictureRectangle& rectangle) {
    const Result checked =
        checkRequest(rectangle.op, rectangle.source, rectangle.destination, false);
    if (checked != Result::kSuccess) return checked;
    raster::reference::PictureSetup setup;
    if (!raster::reference::setUpPicture(rectangle, setup)) return Result::kSuccess;
    State& s = *state_;
    Stopwatch stopwatch(s.submitTime);
    Bitmap& picture = const_cast<Bitmap&>(*rectangle.source);
    Bitmap& destination = *rectangle.destination;
    if (!s.fits(destination) || !s.fits(picture) || !s.device->makeCurrent())
        return Result::kSuccess;
    if (&picture == &destination) {
        return s.drawInMemory(destination, rectangle,
                              [](platform::Compositor& reference, const PictureRectangle& request) {
                                  return reference.drawRectangle(request);
                              });
    }

    Surface* target = s.targetSurface(destination);
    if (!target) return Result::kSuccess;
    const GLuint texture = s.currentSurface(picture).texture;
    DrawState state =
        s.stateFor(*target, texture, rectangle.op, rectangle.sourceOpacity, rectangle.flags);
    // The clipped source rectangle, where the set-up found it in the picture.
    const std::ptrdiff_t offset = setup.source.origin - picture.row(0);
    const std::int64_t left = offset % picture.stride(), top = offset / picture.stride();
    state.rectangle[0] = GLint(left);
    state.rectangle[1] = GLint(top);
    state.rectangle[2] = GLint(left + setup.source.width - 1);
    state.rectangle[3] = GLint(top + setup.source.height - 1);
    s.filterWhereWhole(state, picture);

    // The quad over the destination pixels the set-up found (on whole pixels,
    // so no centre lies on its edges), with the texel coordinates there,
    // left + (x − origin) · 65536 / scale: interpolating across a huge quad of
    // which a few pixels show would cost their coordinates precision. (The
    // reference takes the floor of the position in 1/256 of a texel where the
    // shader rounds it: at worst 1/256 of a texel apart, a level of a
    // bilinear weight. Shifting by half a step would put the exact positions
    // of common scales on the rounding's edge, where the float interpolation
    // decides.)
    const raster::reference::PixelRectangle& bounds = setup.bounds;
    const double x0 = double(bounds.left), y0 = double(bounds.top);
    const double x1 = double(bounds.right + 1), y1 = double(bounds.bottom + 1);
    const double perX = 65536.0 / double(setup.scaleX), perY = 65536.0 / double(setup.scaleY);
    const double s0 = double(left) + (x0 - double(setup.originX)) * perX;
    const double t0 = double(top) + (y0 - double(setup.originY)) * perY;
    const double s1 = s0 + (x1 - x0) * perX, t1 = t0 + (y1 - y0) * perY;
    auto corner = [](double x, double y, double u, double v) {
        return CompositeVertex{float(x), float(y), float(u), float(v), 1.0f};
    };
    const CompositeVertex quad[4] = {corner(x0, y0, s0, t0), corner(x1, y0, s1, t0),
                                     corner(x1, y1, s1, t1), corner(x0, y1, s0, t1)};
    s.stream->addQuad(state, quad);
    target->gpuNewer = true;
    if (s.stream->full()) s.flushDraws();
    return Result::kSuccess;
}

void GlCompositor::finish() {
    State& s = *state_;
    if (!s.device->makeCurrent()) return;
    {
        Stopwatch stopwatch(s.submitTime);
        s.flushDraws();
    }
    s.surfaces->forEach([&](Bitmap& bitmap, Surface& surface) {
        if (surface.gpuNewer) s.transfers->readBack(bitmap, surface);
    });
}

void GlCompositor::complete() {
    State& s = *state_;
    if (!s.device->makeCurrent()) return;
    {
        Stopwatch stopwatch(s.submitTime);
        s.flushDraws();
    }
    ++s.statistics.completions;
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) return;
    // A device that allows polls only (a browser) ends the work with
    // glFinish, which it bounds itself.
    if (s.device->features().longestClientWait == 0) glFinish();
    s.waitFor(fence, kLongestCompletionWait);
    glDeleteSync(fence);
}

void GlCompositor::readBackLater(Bitmap& bitmap, const ReadBackReady& ready) {
    State& s = *state_;
    if (s.ring && s.device->makeCurrent()) {
        {
            // Handing the draws over is the calling thread's work; the copy
            // and the hand-over of the one before are the read-back's.
            Stopwatch stopwatch(s.submitTime);
            s.flushDraws();
        }
        const Surface* surface = s.surfaces->find(bitmap);
        if (surface && surface->gpuNewer && surface->framebufferComplete) {
            // The GPU starts on this frame while the copy before it, done
            // since, is mapped and handed over; then this one is queued.
            glFlush();
            s.ring->handOverAllBut(0);
            s.ring->start(*surface, ready);
            return;
        }
    }
    // The memory holds the pixels (or gets them at once): the copies before
    // this one go first.
    drainReadBacks();
    Compositor::readBackLater(bitmap, ready);
}

void GlCompositor::drainReadBacks() {
    State& s = *state_;
    if (s.ring && s.ring->pending() > 0 && s.device->makeCurrent()) s.ring->handOverAllBut(0);
}

void GlCompositor::settle(Bitmap& bitmap) {
    State& s = *state_;
    Stopwatch stopwatch(s.settleTime);
    if (!s.device->makeCurrent()) return;
    s.flushDraws();
    Surface* surface = s.surfaces->find(bitmap);
    if (surface && surface->gpuNewer) s.transfers->readBack(bitmap, *surface);
}

void GlCompositor::finishDrawing(Bitmap& bitmap) {
    State& s = *state_;
    Stopwatch stopwatch(s.settleTime);
    Surface* surface = s.surfaces->find(bitmap);
    if (!surface || !surface->gpuNewer || !s.device->makeCurrent()) return;
    // Sent, not waited for: whatever uses the bitmap next (a present, a
    // draw, a lock) is on this context, after these commands.
    s.flushDraws();
    glFlush();
}

bool GlCompositor::fill(Bitmap& bitmap, int x0, int y0, int x1, int y1, std::uint32_t argb) {
    State& s = *state_;
    Stopwatch stopwatch(s.settleTime);
    // A bitmap the GPU holds as it is, or one it draws into that the fill
    // covers whole (what every frame starts with): anything else is filled
    // in memory and uploaded at its next use.
    Surface* surface = s.surfaces->find(bitmap);
    if (!surface || !surface->framebufferComplete) return false;
    const bool whole = x0 == 0 && y0 == 0 && x1 == surface->width - 1 && y1 == surface->height - 1;
    const bool current = surface->uploaded && surface->uploadedChange == bitmap.changeCount();
    if ((!whole && !current) || !s.device->makeCurrent()) return false;
    s.flushDraws();
    s.transfers->clear(*surface, x0, y0, x1, y1, argb);
    surface->uploaded = true;
    surface->uploadedChange = bitmap.changeCount();
    return true;
}

std::chrono::nanoseconds GlCompositor::takeSettleTime() {
    const std::chrono::nanoseconds spent = state_->settleTime;
    state_->settleTime = {};
    return spent;
}

std::chrono::nanoseconds GlCompositor::takeSubmitTime() {
    const std::chrono::nanoseconds spent = state_->submitTime;
    state_->submitTime = {};
    return spent;
}

void GlCompositor::forget(Bitmap& bitmap) {
    State& s = *state_;
    // The entry goes whatever happens: the bitmap may be gone next.
    s.surfaces->erase(bitmap, s.device->makeCurrent());
}

bool GlCompositor::present(Bitmap& shown) {
    State& s = *state_;
    Stopwatch stopwatch(s.submitTime);
    int width = 0, height = 0;
    s.device->drawableSize(width, height);
    if (width <= 0 || height <= 0 || !s.fits(shown) || !s.device->makeCurrent()) return false;
    const Surface* surface = s.targetSurface(shown);
    if (!surface) return false;
    s.flushDraws();

    // Scaled to the window with its aspect kept, centred, black around it.
    const double scale = std::min(double(width) / surface->width, double(height) / surface->height);
    const double areaWidth = surface->width * scale / width,
                 areaHeight = surface->height * scale / height;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    glUseProgram(s.programs->present());
    glUniform4f(s.programs->presentAreaLocation(), float(-areaWidth), float(-areaHeight),
                float(areaWidth), float(areaHeight));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, surface->texture);
    glBindSampler(0, s.programs->presentSampler());
    glBindVertexArray(s.presentArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindSampler(0, 0);
    glEnable(GL_BLEND);
    s.waitForLastFrame();
    s.device->swapBuffers();
    s.lastFrame = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    return true;
}

std::unique_ptr<GlCompositor> createHeadlessCompositor(std::string* reason) {
    std::unique_ptr<Device> device = createHeadlessDevice(reason);
    if (!device) return nullptr;
    try {
        return std::make_unique<GlCompositor>(std::move(device));
    } catch (const std::string& message) {
        if (reason) *reason = message;
        return nullptr;
    }
}

std::unique_ptr<GlCompositor> createWindowCompositor(platform::GlWindow& window,
                                                     std::string* reason) {
    std::unique_ptr<Device> device = createWindowDevice(window, reason);
    if (!device) return nullptr;
    try {
        return std::make_unique<GlCompositor>(std::move(device));
    } catch (const std::string& message) {
        if (reason) *reason = message;
        return nullptr;
    }
}

bool isSoftwareRenderer(std::string_view renderer) {
    for (std::string_view name : {"llvmpipe", "softpipe", "SWR", "Software Rasterizer"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

}  // namespace gl
