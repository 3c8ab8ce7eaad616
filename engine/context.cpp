// ZentContext: construction, destruction, the frame cycle, compositing of the
// queues and of pictures, and the simple state operations.

#include "engine/context.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/conversions.h"

namespace {

using platform::composite::Result;

// The one mapping of compositor results to the context's: success stays 0,
// "cannot do it" becomes 1, anything else 5.
int resultOfCompositing(Result compositorResult) {
    switch (compositorResult) {
        case Result::kSuccess:
            return kZentSuccess;
        case Result::kUnsupported:
            return kZentUnsupported;
        default:
            return kZentFailure;
    }
}

// Compositing is available when the screen's compositor can blend one pixel
// of a small ARGB picture; ours always can, a replacement might refuse.
bool compositingAvailable(platform::Screen& screen) {
    // Failure to allocate either probe bitmap also counts as no compositing, so the constructor
    // refuses to go on.
    auto probeSource = platform::Bitmap::allocate(16, 16);
    auto probeTarget = platform::Bitmap::allocate(1, 1);
    if (!probeSource || !probeTarget) return false;
    platform::PictureRectangle probe;
    probe.source = probeSource.get();
    probe.destination = probeTarget.get();
    probe.sourceWidth = 16;
    probe.sourceHeight = 16;
    // Only an explicit kUnsupported counts as a refusal; a probe that fails for another reason
    // still passes. The 16×16 source falls on a 1×1 destination, so at most one pixel is written.
    return screen.compositor().drawRectangle(probe) != Result::kUnsupported;
}

}  // namespace

// All arguments and the compositor are checked before any member is set, and failures are thrown
// as std::string. The two tables are copied, so the caller's arrays may go afterwards, but the
// bitmaps and screen buffers they point to are only borrowed: the destructor does not delete them.
ZentContext::ZentContext(platform::Screen* screen_, platform::Bitmap* const* bitmapTable,
                         platform::ScreenBuffer* const* screenBufferTable, std::int32_t count) {
    if (!screen_ || !bitmapTable || !screenBufferTable) {
        throw std::string("ERROR: A NULL pointer was passed to ZentContext::ZentContext()");
    }
    if (count < 1)
        throw std::string("ERROR: Cannot create a Tessaro context with fewer than 1 buffers");
    // Every buffer is drawn into and shown: an empty entry is no buffer.
    for (std::int32_t i = 0; i < count; ++i) {
        if (!bitmapTable[i] || !screenBufferTable[i]) {
            throw std::string("ERROR: A NULL pointer was passed to ZentContext::ZentContext()");
        }
    }
    if (!compositingAvailable(*screen_)) {
        throw std::string("ERROR: Hardware compositing is needed, but isnot available.");
    }

    screen = screen_;
    bufferCount = count;
    width = screen->width();
    height = screen->height();
    halfWidth = float(width) * 0.5f;
    halfHeight = float(height) * 0.5f;

    // The nothrow form returns null instead of throwing std::bad_alloc, which lets the failure be
    // reported as a std::string like the others.
    bitmaps.reset(new (std::nothrow) platform::Bitmap*[std::size_t(count)]);
    if (!bitmaps) throw std::string("ERROR: Out of memory.");
    screenBuffers.reset(new (std::nothrow) platform::ScreenBuffer*[std::size_t(count)]);
    if (!screenBuffers) throw std::string("ERROR: Out of memory.");
    for (std::int32_t i = 0; i < count; ++i) {
        bitmaps[i] = bitmapTable[i];
        screenBuffers[i] = screenBufferTable[i];
    }

    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    setClearColour(black);
    displayedIndex = 0;
    // With two or more buffers drawing starts in buffer 1 while buffer 0 counts as shown; a single
    // buffer is both drawn into and shown.
    backIndex = bufferCount > 1 ? 1 : 0;

    alpha = 1.0f;
    alphaFixed = platform::composite::kOpaque;

    perspectiveCorrection = true;
    nearDepth = kZentDefaultNearDepth;
    farDepth = std::numeric_limits<float>::max();
    lighting = true;
    backFaceCulling = false;

    // flush reads textureStages[0] without testing the size, so one stage must exist from the
    // start.
    setTextureStageCount(1);

    material = {1.0f, 1.0f, 1.0f};
    shininess = 16.0f;
    frontFaceWinding = 0;
    modelViewProjectionStale = true;
    modelViewStale = true;

    createLightingTexture();

    displayPort = std::make_unique<platform::MessagePort>();
    displayReady = true;
    // Only double buffering gets a safe port. For other counts it stays null, and the waits that
    // test it are skipped.
    if (bufferCount == 2) safePort = std::make_unique<platform::MessagePort>();
    safeToWrite = true;

    for (std::int32_t i = 0; i < bufferCount; ++i) {
        // The buffers receive plain pointers to ports that the context owns, which is why the
        // destructor has to clear them again.
        screenBuffers[i]->safePort = safePort.get();
        screenBuffers[i]->displayPort = displayPort.get();
    }
}

// Triangles still queued are dropped, not drawn. The order matters: outstanding notifications are
// awaited, the buffers are detached from the ports, and only then are the ports emptied and
// destroyed.
ZentContext::~ZentContext() {
    // Let the display finish with our ports before they go: one outstanding
    // notification each, at most.
    if (!safeToWrite && safePort) {
        while (!safePort->get()) safePort->waitSignal();
        safeToWrite = true;
    }
    if (!displayReady && displayPort) {
        while (!displayPort->get()) displayPort->waitSignal();
        displayReady = true;
    }
    for (std::int32_t i = 0; i < bufferCount; ++i) {
        if (!screenBuffers || !screenBuffers[i]) continue;
        // The buffers are not destroyed here, so they must not keep pointers to ports that are
        // about to go.
        screenBuffers[i]->safePort = nullptr;
        screenBuffers[i]->displayPort = nullptr;
    }
    if (safePort) {
        while (safePort->get()) {
        }
        safePort.reset();
    }
    if (displayPort) {
        while (displayPort->get()) {
        }
        displayPort.reset();
    }
    for (TextureStage& stage : textureStages) stage.texture.reset();
    textureStages.clear();
    lightEyePositions.clear();
    lightingTexture.reset();
    lights.clear();
    renderTarget.reset();
}

// The port is polled before sleeping, so a notification that has already arrived is taken without
// waiting, and polled again after each wake-up, since a signal alone does not prove that a message
// is there.
void ZentContext::waitForPort(platform::MessagePort& port) {
    // One notification is what we wait for; any others are stale and dropped.
    while (!port.get()) port.waitSignal();
    while (port.get()) {
    }
}

// May block. After a swap with two buffers, the first caller that needs the screen's bitmap waits
// here until the display has let go of it; later calls in that frame return at once. A texture
// target takes precedence and skips this wait. Its bitmap may be null, so callers have to cope
// with that.
platform::Bitmap* ZentContext::getTargetBitMap() {
    if (renderTarget) return renderTarget->getBitMap();
    if (!safeToWrite && safePort) {
        waitForPort(*safePort);
        safeToWrite = true;
    }
    return bitmaps[backIndex];
}

int ZentContext::clear() {
    // Queued triangles are discarded instead of flushed, so anything queued but not yet drawn
    // before a clear never appears.
    queuedIndexCount = 0;
    queuedVertexCount = 0;
    platform::Bitmap* target = getTargetBitMap();
    // The screen's size even while a texture is the target; the fill clips.
    if (target) platform::fillRectangle(*target, 0, 0, width - 1, height - 1, clearColourARGB);
    return kZentSuccess;
}

// Draws the whole queue as one batch and leaves the counts alone, so that flush can run further
// passes over the same vertices.
int ZentContext::compositeQueue(std::int32_t op, const platform::Bitmap* source,
                                platform::Bitmap* target, bool withOpacity) {
    platform::TriangleBatch batch;
    batch.op = platform::composite::Operator(op);
    batch.source = source;
    batch.destination = target;
    batch.vertices = vertexQueue.data();
    batch.vertexCount = queuedVertexCount;
    // With indices, three of them make a triangle: 4 vertices and 6 indices give 2 triangles.
    // Without indices the vertices are taken in threes, so the same 2 triangles need 6 vertices.
    if (queuedIndexCount > 0) {
        batch.indices = indexQueue.data();
        batch.triangleCount = queuedIndexCount / 3;
    } else {
        batch.triangleCount = queuedVertexCount / 3;
    }
    if (withOpacity) batch.sourceOpacity = alphaFixed;
    batch.flags = platform::composite::kEngineFlags;
    return resultOfCompositing(screen->compositor().drawTriangles(batch));
}

// Passes are blended onto one target in order: the base texture, the first group of extra stages,
// the lighting if enabled, then the second group, which therefore lies over the lighting. State
// that these passes read, such as opacity or target, must not change while triangles are queued;
// the setters here that change it flush first.
int ZentContext::flush() {
    // An empty queue returns before the texture check and before getTargetBitMap, so a needless
    // flush neither fails nor waits for the display.
    if (queuedVertexCount == 0) return kZentSuccess;

    const TextureStage& base = textureStages[0];
    if (!base.texture) return kZentNoTexture;
    if (!base.texture->getBitMap()) return kZentFailure;
    platform::Bitmap* target = getTargetBitMap();
    if (!target) return kZentFailure;

    // The base result is kept to the end: if this pass fails, the later ones still run, the queue
    // is still emptied, and the caller then gets the failure.
    const int mainResult = compositeQueue(base.op, base.texture->getBitMap(), target, true);

    // The later passes rewrite s, t, w of the queued vertices in place; nothing
    // may be queued between here and the reset below. A failing extra pass
    // returns with the queues as they are.
    if (int result = drawExtraStages(0, target); result != kZentSuccess) return result;
    if (lighting) drawLighting(target);
    if (int result = drawExtraStages(1, target); result != kZentSuccess) return result;

    queuedIndexCount = 0;
    queuedVertexCount = 0;
    return mainResult;
}

void ZentContext::waitForCompositing(platform::Bitmap* bitmap) {
    // getTargetBitMap can yield null for a texture target without a bitmap, and its result is
    // passed straight in.
    if (!bitmap) return;
    bitmap->waitForCompositing();
}

// The compositor must have finished with the target before the buffer is handed over, or a
// half-drawn frame could be shown. The previous swap's display notification is collected before a
// new swap is requested, so at most one is outstanding, as the destructor expects.
void ZentContext::swapBuffers() {
    flush();
    waitForCompositing(getTargetBitMap());
    if (!displayReady) {
        waitForPort(*displayPort);
        displayReady = true;
    }
    displayedIndex = backIndex;
    while (!screen->changeScreenBuffer(*screenBuffers[displayedIndex])) {
        // Refused: the display is busy; ask again at once.
    }
    // The wait for the safe notification is left to getTargetBitMap, so the caller can do other
    // work before its next drawing.
    if (bufferCount == 2) safeToWrite = false;
    displayReady = false;
    // With three buffers the back index runs 1, 2, 0, 1; with two it alternates, and with one it
    // stays 0.
    backIndex = (backIndex + 1) % bufferCount;
}

// Completes the drawing without showing it: on return the compositor is done with the current
// target. The result of the flush is not passed on.
void ZentContext::finish() {
    flush();
    waitForCompositing(getTargetBitMap());
}

int ZentContext::compositePicture(const std::shared_ptr<ZentTexture>& texture, std::int32_t sourceX,
                                  std::int32_t sourceY, std::int32_t sourceWidth,
                                  std::int32_t sourceHeight, std::int32_t x, std::int32_t y,
                                  float scale, std::int32_t op) {
    // Triangles queued earlier must lie beneath the picture, so they are drawn first, even when
    // the texture then turns out to be null.
    flush();
    if (!texture) return kZentInvalidArgument;
    platform::Bitmap* target = getTargetBitMap();
    if (!texture->getBitMap() || !target) return kZentFailure;

    platform::PictureRectangle rectangle;
    rectangle.op = platform::composite::Operator(op);
    rectangle.source = texture->getBitMap();
    rectangle.destination = target;
    rectangle.sourceLeft = sourceX;
    rectangle.sourceTop = sourceY;
    rectangle.sourceWidth = sourceWidth;
    rectangle.sourceHeight = sourceHeight;
    rectangle.destinationX = x;
    rectangle.destinationY = y;
    // The scale becomes 16.16 fixed point, the same on both axes: 1.0 gives 65536 and 0.5 gives
    // 32768.
    rectangle.scaleX = rectangle.scaleY = truncateToInt32(scale * 65536.0f);
    rectangle.sourceOpacity = alphaFixed;
    rectangle.flags = platform::composite::kEngineFlags;
    return resultOfCompositing(screen->compositor().drawRectangle(rectangle));
}

int ZentContext::drawTexture(const std::shared_ptr<ZentTexture>& texture, std::int32_t x,
                             std::int32_t y, std::int32_t op, float scale) {
    // A null texture gets size 0 here and is rejected by compositePicture, after its flush.
    const std::int32_t w = texture ? texture->getWidth() : 0;
    const std::int32_t h = texture ? texture->getHeight() : 0;
    return compositePicture(texture, 0, 0, w, h, x, y, scale, op);
}

int ZentContext::drawTextureRegion(const std::shared_ptr<ZentTexture>& texture,
                                   std::int32_t sourceX, std::int32_t sourceY,
                                   std::int32_t sourceWidth, std::int32_t sourceHeight,
                                   std::int32_t x, std::int32_t y, float scale, std::int32_t op) {
    return compositePicture(texture, sourceX, sourceY, sourceWidth, sourceHeight, x, y, scale, op);
}

// Opacity is read when the queue is drawn, not when triangles are queued, so the waiting ones are
// flushed with the old value first. An unchanged value returns early and keeps the batch whole.
void ZentContext::setAlpha(float value) {
    if (value == alpha) return;
    flush();
    alpha = value;
    alphaFixed = truncateToInt32(value * 65536.0f);
}

int ZentContext::setClearColour(const float* rgba) {
    if (!rgba) return kZentInvalidArgument;
    for (int i = 0; i < 4; ++i) clearColour[i] = rgba[i];
    // Components are expected in 0 to 1 and are rounded to the nearest byte: 0.5 gives 127.5 + 0.5
    // = 128. The mask keeps a value outside that range from spilling into the neighbouring
    // channels.
    auto byteOf = [](float v) { return std::uint32_t(truncateToInt32(v * 255.0f + 0.5f)) & 0xFFu; };
    clearColourARGB =
        byteOf(rgba[3]) << 24 | byteOf(rgba[0]) << 16 | byteOf(rgba[1]) << 8 | byteOf(rgba[2]);
    return kZentSuccess;
}

int ZentContext::getClearColour(float* rgba) const {
    if (!rgba) return kZentInvalidArgument;
    for (int i = 0; i < 4; ++i) rgba[i] = clearColour[i];
    return kZentSuccess;
}

int ZentContext::setDepthRange(float nearValue, float farValue) {
    // Written so that a NaN limit is refused too.
    if (!(nearValue >= kZentEpsilon) || !(nearValue < farValue)) return kZentInvalidArgument;
    // Reached only with near at least kZentEpsilon and strictly below far; a refused call leaves
    // the previous range in force.
    nearDepth = nearValue;
    farDepth = farValue;
    return kZentSuccess;
}

// Null returns drawing to the screen's back buffer. Queued triangles belong to the old target and
// are flushed before the switch, and the shared pointer keeps the texture alive while it is the
// target.
void ZentContext::setRenderTarget(const std::shared_ptr<ZentTexture>& target) {
    if (target.get() == renderTarget.get()) return;
    flush();
    renderTarget = target;
}

// Follows the current target, so the answer changes with setRenderTarget, whereas the width member
// that clear uses is the screen's.
std::int32_t ZentContext::getWidth() const {
    return renderTarget ? renderTarget->getWidth() : width;
}

std::int32_t ZentContext::getHeight() const {
    return renderTarget ? renderTarget->getHeight() : height;
}
