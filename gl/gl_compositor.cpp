#include "gl/gl_compositor.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "gl/gl_device.h"

namespace gl {

using platform::Bitmap;
using platform::CompositeVertex;
using platform::PictureRectangle;
using platform::TriangleBatch;
using platform::composite::Operator;
using platform::composite::Result;
namespace composite = platform::composite;

namespace {

// A triangle with a vertex coordinate of larger magnitude (or not finite) is
// skipped, as the software compositors skip it.
constexpr double kMaxCoordinate = double(1 << 20);

// The vertex stream is drawn once it holds this many vertices, which bounds
// its memory whatever a frame queues.
constexpr std::size_t kStreamFlushVertices = std::size_t{1} << 20;

// The bitmaps' words are ARGB, so their bytes in memory are B, G, R, A. They
// go to the GPU and come back as the bytes of GL_RGBA / GL_UNSIGNED_BYTE
// unchanged: GL's "red" holds blue and its "blue" red, which blending (channel
// by channel, alpha in its own place) never notices.
constexpr GLenum kPixelFormat = GL_RGBA;
constexpr GLenum kPixelType = GL_UNSIGNED_BYTE;

// Vertices reach the GPU in clip space. A triangle whose three w are positive
// gets clip w = 1 / w and carries (s / w, t / w, 1): the GPU's own
// perspective-correct interpolation of an attribute A, Σ bᵢ Aᵢ / Wᵢ over
// Σ bᵢ / Wᵢ, is then Σ bᵢ sᵢ / Σ bᵢ wᵢ, the interpolated s over the
// interpolated w, which is what the seam asks for. Any other triangle keeps
// clip w = 1 (plain linear interpolation) and carries (s, t, w), divided in
// the fragment shader.
constexpr const char* kVertexShader = R"(
layout(location = 0) in vec3 position;     // clip x, y, w
layout(location = 1) in vec3 coordinates;  // s, t and their divisor, in texels
out vec3 texelCoordinates;
void main() {
    texelCoordinates = coordinates;
    gl_Position = vec4(position.xy, 0.0, position.z);
}
)";

// Sampling as the reference does it, in its fixed point: the coordinate in
// texels clamped to the sampled rectangle [low, high], rounded to 1/256 of a
// texel; nearest takes the texel containing it, bilinear the 2 × 2 texels
// around it minus half a texel (clamped to the rectangle's edge) weighed in
// 1/256 and rounded once, (Σ + 2^15) >> 16, on straight channels. Every sum
// stays below 2^24, exact in float. The source alpha is
// αs = (a · o + 2^15) >> 16 with the opacity o in 16.16, and the output is
// premultiplied, (Cs · αs, αs) / 255 in 0 … 1, for the blender's factors.
constexpr const char* kFragmentShader = R"(
uniform sampler2D source;
uniform ivec4 texelRectangle;  // first column, first row, last column, last row
uniform float opacity;         // 16.16, 0 … 65536
uniform int bilinear;
in vec3 texelCoordinates;
out vec4 colour;

vec4 fetch(ivec2 texel) {
    ivec2 clamped = clamp(texel, texelRectangle.xy, texelRectangle.zw);
    return floor(texelFetch(source, clamped, 0) * 255.0 + 0.5);
}

void main() {
    vec2 low = vec2(texelRectangle.xy);
    vec2 high = vec2(texelRectangle.zw + 1);
    vec2 coordinate = clamp(texelCoordinates.xy / texelCoordinates.z, low, high);
    vec2 position = floor((coordinate - low) * 256.0 + 0.5);
    vec4 texel;
    if (bilinear != 0) {
        position -= 128.0;
        vec2 cell = floor(position / 256.0);
        vec2 f = position - cell * 256.0;
        ivec2 corner = ivec2(cell) + texelRectangle.xy;
        vec4 top = fetch(corner) * (256.0 - f.x) + fetch(corner + ivec2(1, 0)) * f.x;
        vec4 bottom =
            fetch(corner + ivec2(0, 1)) * (256.0 - f.x) + fetch(corner + ivec2(1, 1)) * f.x;
        texel = floor((top * (256.0 - f.y) + bottom * f.y + 32768.0) / 65536.0);
    } else {
        texel = fetch(ivec2(floor(position / 256.0)) + texelRectangle.xy);
    }
    float alpha = floor((texel.a * opacity + 32768.0) / 65536.0);
    colour = vec4(texel.rgb * alpha / 65025.0, alpha / 255.0);
}
)";

// Presenting: the shown bitmap's texture drawn over the letterboxed area of the
// window (clip-space corners in `area`), bitmap row 0 at the top, its bytes'
// order put back (the texture's "red" is the bitmap's blue), opaque.
constexpr const char* kPresentVertexShader = R"(
uniform vec4 area;  // left, bottom, right, top in clip space
out vec2 coordinates;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    coordinates = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(mix(area.xy, area.zw, corner), 0.0, 1.0);
}
)";
constexpr const char* kPresentFragmentShader = R"(
uniform sampler2D shown;
in vec2 coordinates;
out vec4 colour;
void main() {
    colour = vec4(texture(shown, coordinates).bgr, 1.0);
}
)";

struct StreamVertex {
    float x, y, w;  // clip space
    float s, t, q;  // texel coordinates and their divisor
};
static_assert(sizeof(StreamVertex) == 24, "six packed floats");

// Everything a run of triangles shares; consecutive requests with equal state
// are drawn by one call.
struct DrawState {
    GLuint framebuffer = 0;
    GLsizei width = 0, height = 0;  // the destination's
    GLuint texture = 0;
    Operator op = Operator::kSourceOver;
    std::int32_t opacity = composite::kOpaque;
    bool bilinear = false;
    GLint rectangle[4] = {0, 0, 0, 0};

    bool operator==(const DrawState& other) const {
        return framebuffer == other.framebuffer && width == other.width && height == other.height &&
               texture == other.texture && op == other.op && opacity == other.opacity &&
               bilinear == other.bilinear && std::equal(rectangle, rectangle + 4, other.rectangle);
    }
};

struct DrawRun {
    DrawState state;
    GLint first;
    GLsizei count;
};

// The GPU's copy of one bitmap: a texture of its size, with a framebuffer
// object once something draws into it.
struct Surface {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0, height = 0;
    bool uploaded = false;
    std::uint64_t uploadedChange = 0;  // the bitmap's change count at the last upload
    bool gpuNewer = false;             // drawn into since memory last got the pixels
};

// The Porter–Duff factors (Fa, Fb) of each operator on premultiplied colour,
// alpha included, as in the reference's table.
struct BlendFactors {
    GLenum source, destination;
};
BlendFactors blendFactors(Operator op) {
    switch (op) {
        case Operator::kClear:
            return {GL_ZERO, GL_ZERO};
        case Operator::kSource:
            return {GL_ONE, GL_ZERO};
        case Operator::kDestination:
            return {GL_ZERO, GL_ONE};
        case Operator::kSourceOver:
            return {GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
        case Operator::kDestinationOver:
            return {GL_ONE_MINUS_DST_ALPHA, GL_ONE};
        case Operator::kSourceIn:
            return {GL_DST_ALPHA, GL_ZERO};
        case Operator::kDestinationIn:
            return {GL_ZERO, GL_SRC_ALPHA};
        case Operator::kSourceOut:
            return {GL_ONE_MINUS_DST_ALPHA, GL_ZERO};
        case Operator::kDestinationOut:
            return {GL_ZERO, GL_ONE_MINUS_SRC_ALPHA};
        case Operator::kSourceAtop:
            return {GL_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
        case Operator::kDestinationAtop:
            return {GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA};
        case Operator::kXor:
            return {GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
        default:
            return {GL_ONE, GL_ONE};  // plus, saturating in the 8-bit framebuffer
    }
}

std::string glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// True when every pixel of the bitmap holds the same word.
bool isOneColour(const Bitmap& bitmap, std::uint32_t& colour) {
    colour = bitmap.pixel(0, 0);
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint32_t* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x)
            if (row[x] != colour) return false;
    }
    return true;
}

GLuint compileShader(GLenum kind, const std::string& text, std::string& log);

// A linked program of the two shaders; throws a std::string on failure.
GLuint linkProgram(const std::string& prefix, const char* vertexText, const char* fragmentText) {
    std::string log;
    const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, prefix + vertexText, log);
    const GLuint fragmentShader =
        vertexShader ? compileShader(GL_FRAGMENT_SHADER, prefix + fragmentText, log) : 0;
    if (!fragmentShader) {
        if (vertexShader) glDeleteShader(vertexShader);
        const std::size_t end = log.find('\n');
        throw std::string("the compositor's shaders do not compile: " + log.substr(0, end));
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        glDeleteProgram(program);
        throw std::string("the compositor's shaders do not link");
    }
    return program;
}

GLuint compileShader(GLenum kind, const std::string& text, std::string& log) {
    const GLuint shader = glCreateShader(kind);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        char message[1024] = {};
        glGetShaderInfoLog(shader, sizeof message, nullptr, message);
        log = message;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

struct GlCompositor::State {
    GlCompositor* self = nullptr;
    std::unique_ptr<Device> device;
    std::string renderer, version;
    int maxSide = 0;  // GL_MAX_TEXTURE_SIZE
    Statistics statistics;
    std::chrono::nanoseconds timeOutsideCalls{};

    GLuint program = 0;
    GLuint presentProgram = 0, presentSampler = 0;
    GLint presentAreaLocation = -1;
    GLint opacityLocation = -1, rectangleLocation = -1, bilinearLocation = -1;
    GLuint vertexArray = 0, vertexBuffer = 0;
    std::size_t vertexBufferCapacity = 0;  // in vertices

    std::vector<StreamVertex> vertices;  // this frame's stream; keeps its capacity
    std::vector<DrawRun> runs;
    std::unordered_map<Bitmap*, Surface> surfaces;
    GLuint scratch = 0;  // a copy of a destination that is also the source
    int scratchWidth = 0, scratchHeight = 0;

    void setUp() {
        renderer = glString(GL_RENDERER);
        version = glString(GL_VERSION);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
        const bool desktop = !device->features().es;
        const int glVersion = epoxy_gl_version();
        if (glVersion < (desktop ? 33 : 30))
            throw std::string("the OpenGL context is version " + version + ", below " +
                              (desktop ? "3.3" : "ES 3.0"));
        const std::string prefix = desktop ? "#version 330 core\n"
                                           : "#version 300 es\nprecision highp float;\n"
                                             "precision highp int;\n";
        program = linkProgram(prefix, kVertexShader, kFragmentShader);
        presentProgram = linkProgram(prefix, kPresentVertexShader, kPresentFragmentShader);
        glUseProgram(presentProgram);
        glUniform1i(glGetUniformLocation(presentProgram, "shown"), 0);
        presentAreaLocation = glGetUniformLocation(presentProgram, "area");
        glGenSamplers(1, &presentSampler);
        glSamplerParameteri(presentSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(presentSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(presentSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(presentSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "source"), 0);
        opacityLocation = glGetUniformLocation(program, "opacity");
        rectangleLocation = glGetUniformLocation(program, "texelRectangle");
        bilinearLocation = glGetUniformLocation(program, "bilinear");

        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &vertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(StreamVertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(StreamVertex),
                              reinterpret_cast<const void*>(3 * sizeof(float)));

        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (glGetError() != GL_NO_ERROR)
            throw std::string("OpenGL refused the compositor's set-up");
    }

    void tearDown() {
        for (auto& [bitmap, surface] : surfaces) {
            if (surface.gpuNewer) readBack(*bitmap, surface);
            if (bitmap->pendingCompositing() == self) bitmap->attachPendingCompositing(nullptr);
            deleteSurface(surface);
        }
        surfaces.clear();
        if (scratch) glDeleteTextures(1, &scratch);
        if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
        if (program) glDeleteProgram(program);
        if (presentProgram) glDeleteProgram(presentProgram);
        if (presentSampler) glDeleteSamplers(1, &presentSampler);
    }

    static void deleteSurface(Surface& surface) {
        if (surface.framebuffer) glDeleteFramebuffers(1, &surface.framebuffer);
        if (surface.texture) glDeleteTextures(1, &surface.texture);
        surface = {};
    }

    // The GPU's copy of `bitmap`, its pixels those of the bitmap's memory
    // unless the GPU has drawn into it since; with a framebuffer when
    // `drawTarget`.
    Surface& surfaceOf(Bitmap& bitmap, bool drawTarget) {
        if (bitmap.pendingCompositing() != self) {
            // Another compositor's work on it lands in its memory first (and
            // may make that compositor's context current).
            bitmap.attachPendingCompositing(self);
            device->makeCurrent();
        }
        Surface& surface = surfaces[&bitmap];
        if (surface.texture == 0) {
            surface.width = bitmap.width();
            surface.height = bitmap.height();
            glGenTextures(1, &surface.texture);
            glBindTexture(GL_TEXTURE_2D, surface.texture);
            // The shader fetches texels itself: no mipmaps, no filtering.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface.width, surface.height, 0, kPixelFormat,
                         kPixelType, nullptr);
        }
        if (drawTarget && surface.framebuffer == 0) {
            glGenFramebuffers(1, &surface.framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   surface.texture, 0);
        }
        if (!surface.uploaded || surface.uploadedChange != bitmap.changeCount()) {
            // New, or changed on the CPU (which settled the GPU's work
            // first): the memory is the truth. Queued draws may read the old
            // texture: they go first.
            if (surface.uploaded) flushDraws();
            upload(bitmap, surface);
        }
        return surface;
    }

    // A full-screen fill is what every frame starts with: a bitmap of one
    // colour becomes a clear rather than a copy of its every pixel.
    void upload(Bitmap& bitmap, Surface& surface) {
        std::uint32_t colour = 0;
        if (surface.framebuffer && isOneColour(bitmap, colour)) {
            glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
            glClearColor(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                         float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ++statistics.clears;
        } else {
            glBindTexture(GL_TEXTURE_2D, surface.texture);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, bitmap.stride());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, surface.width, surface.height, kPixelFormat,
                            kPixelType, bitmap.row(0));
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            ++statistics.uploads;
        }
        surface.uploaded = true;
        surface.uploadedChange = bitmap.changeCount();
        surface.gpuNewer = false;
    }

    void readBack(Bitmap& bitmap, Surface& surface) {
        glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
        glPixelStorei(GL_PACK_ROW_LENGTH, bitmap.stride());
        glReadPixels(0, 0, surface.width, surface.height, kPixelFormat, kPixelType, bitmap.row(0));
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        surface.gpuNewer = false;
        ++statistics.readBacks;
    }

    // The texture a request reads `source` from; a copy when it is also the
    // destination, since a framebuffer cannot sample its own texture.
    bool fits(const Bitmap& bitmap) const {
        return bitmap.width() <= maxSide && bitmap.height() <= maxSide;
    }

    GLuint sourceTexture(Bitmap& source, Bitmap& destination, const Surface& target) {
        if (&source != &destination) return surfaceOf(source, false).texture;
        flushDraws();
        if (!scratch || scratchWidth != target.width || scratchHeight != target.height) {
            if (!scratch) glGenTextures(1, &scratch);
            glBindTexture(GL_TEXTURE_2D, scratch);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, target.width, target.height, 0, kPixelFormat,
                         kPixelType, nullptr);
            scratchWidth = target.width;
            scratchHeight = target.height;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
        glBindTexture(GL_TEXTURE_2D, scratch);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, target.width, target.height);
        return scratch;
    }

    void addRun(const DrawState& state, std::size_t first) {
        const std::size_t count = vertices.size() - first;
        if (count == 0) return;
        if (!runs.empty() && runs.back().state == state &&
            std::size_t(runs.back().first) + std::size_t(runs.back().count) == first) {
            runs.back().count += GLsizei(count);
        } else {
            runs.push_back({state, GLint(first), GLsizei(count)});
        }
        if (vertices.size() >= kStreamFlushVertices) flushDraws();
    }

    // Sends the queued stream in one upload and draws its runs.
    void flushDraws() {
        if (runs.empty()) {
            vertices.clear();
            return;
        }
        ++statistics.flushes;
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        if (vertices.size() > vertexBufferCapacity) {
            vertexBufferCapacity = std::max(vertices.size(), 2 * vertexBufferCapacity);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBufferCapacity * sizeof(StreamVertex)),
                         nullptr, GL_STREAM_DRAW);
        } else {
            // Orphans the storage the previous flush's draws may still read.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBufferCapacity * sizeof(StreamVertex)),
                         nullptr, GL_STREAM_DRAW);
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertices.size() * sizeof(StreamVertex)),
                        vertices.data());
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glActiveTexture(GL_TEXTURE0);
        const DrawState* last = nullptr;
        for (const DrawRun& run : runs) {
            const DrawState& state = run.state;
            if (!last || last->framebuffer != state.framebuffer) {
                glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
                glViewport(0, 0, state.width, state.height);
            }
            if (!last || last->texture != state.texture)
                glBindTexture(GL_TEXTURE_2D, state.texture);
            if (!last || last->op != state.op) {
                const BlendFactors factors = blendFactors(state.op);
                glBlendFuncSeparate(factors.source, factors.destination, factors.source,
                                    factors.destination);
            }
            if (!last || last->opacity != state.opacity)
                glUniform1f(opacityLocation, float(state.opacity));
            if (!last || last->bilinear != state.bilinear)
                glUniform1i(bilinearLocation, state.bilinear ? 1 : 0);
            if (!last || !std::equal(state.rectangle, state.rectangle + 4, last->rectangle))
                glUniform4iv(rectangleLocation, 1, state.rectangle);
            glDrawArrays(GL_TRIANGLES, run.first, run.count);
            ++statistics.drawCalls;
            last = &state;
        }
        runs.clear();
        vertices.clear();
    }

    // Pushes one corner, mapping pixels to clip space (no flip: row 0 of the
    // bitmap is row 0 of the framebuffer, as it is of the texture).
    void pushVertex(const CompositeVertex& v, float xScale, float yScale, bool projective) {
        const float x = v.x * xScale - 1.0f, y = v.y * yScale - 1.0f;
        if (projective) {
            const float clipW = 1.0f / v.w;
            vertices.push_back({x * clipW, y * clipW, clipW, v.s * clipW, v.t * clipW, 1.0f});
        } else {
            vertices.push_back({x, y, 1.0f, v.s, v.t, v.w});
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
        state_->flushDraws();
        state_->tearDown();
    } else {
        for (auto& [bitmap, surface] : state_->surfaces)
            if (bitmap->pendingCompositing() == this) bitmap->attachPendingCompositing(nullptr);
    }
}

const std::string& GlCompositor::renderer() const { return state_->renderer; }
const std::string& GlCompositor::version() const { return state_->version; }
int GlCompositor::maxBitmapSide() const { return state_->maxSide; }
const Statistics& GlCompositor::statistics() const { return state_->statistics; }

Result GlCompositor::drawTriangles(const TriangleBatch& batch) {
    if (!isKnownOperator(batch.op)) return Result::kUnsupported;
    if (!batch.source || !batch.destination || (batch.triangleCount > 0 && !batch.vertices))
        return Result::kInvalidRequest;
    if (batch.triangleCount == 0 || batch.op == Operator::kDestination) return Result::kSuccess;
    State& s = *state_;
    Bitmap& destination = *batch.destination;
    Bitmap& source = const_cast<Bitmap&>(*batch.source);
    if (!s.fits(destination) || !s.fits(source) || !s.device->makeCurrent())
        return Result::kSuccess;

    Surface& target = s.surfaceOf(destination, true);
    DrawState state;
    state.framebuffer = target.framebuffer;
    state.width = target.width;
    state.height = target.height;
    state.texture = s.sourceTexture(source, destination, target);
    state.op = batch.op;
    state.opacity =
        std::clamp(batch.sourceOpacity.value_or(composite::kOpaque), 0, composite::kOpaque);
    state.bilinear = hasFlag(batch.flags, composite::Flags::kBilinear);
    state.rectangle[2] = source.width() - 1;
    state.rectangle[3] = source.height() - 1;

    const float xScale = 2.0f / float(target.width), yScale = 2.0f / float(target.height);
    const std::size_t first = s.vertices.size();
    for (std::uint64_t triangle = 0; triangle < batch.triangleCount; ++triangle) {
        std::uint32_t index[3];
        if (batch.indices) {
            for (int corner = 0; corner < 3; ++corner)
                index[corner] = batch.indices[3 * triangle + std::uint64_t(corner)];
        } else {
            if (3 * triangle + 2 >= batch.vertexCount) break;
            for (int corner = 0; corner < 3; ++corner)
                index[corner] = std::uint32_t(3 * triangle) + std::uint32_t(corner);
        }
        if (index[0] >= batch.vertexCount || index[1] >= batch.vertexCount ||
            index[2] >= batch.vertexCount)
            continue;
        bool drawable = true, projective = true;
        for (std::uint32_t i : index) {
            const CompositeVertex& v = batch.vertices[i];
            // Written so that NaN fails as well.
            drawable =
                drawable && std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate;
            projective = projective && v.w > 0.0f && std::isfinite(1.0f / v.w) &&
                         std::isfinite(v.s) && std::isfinite(v.t);
        }
        if (!drawable) continue;
        for (std::uint32_t i : index) s.pushVertex(batch.vertices[i], xScale, yScale, projective);
    }
    target.gpuNewer = true;
    s.addRun(state, first);
    return Result::kSuccess;
}

Result GlCompositor::drawRectangle(const PictureRectangle& rectangle) {
    if (!isKnownOperator(rectangle.op)) return Result::kUnsupported;
    if (!rectangle.source || !rectangle.destination) return Result::kInvalidRequest;
    if (rectangle.scaleX <= 0 || rectangle.scaleY <= 0 || rectangle.sourceWidth <= 0 ||
        rectangle.sourceHeight <= 0 || rectangle.op == Operator::kDestination)
        return Result::kSuccess;

    // The source rectangle clipped to the picture; the clipped rectangle is
    // what lands at the destination corner.
    Bitmap& picture = const_cast<Bitmap&>(*rectangle.source);
    const std::int64_t left = std::max<std::int64_t>(rectangle.sourceLeft, 0);
    const std::int64_t top = std::max<std::int64_t>(rectangle.sourceTop, 0);
    const std::int64_t right = std::min<std::int64_t>(
        std::int64_t(rectangle.sourceLeft) + rectangle.sourceWidth, picture.width());
    const std::int64_t bottom = std::min<std::int64_t>(
        std::int64_t(rectangle.sourceTop) + rectangle.sourceHeight, picture.height());
    if (left >= right || top >= bottom) return Result::kSuccess;

    // Destination pixel k from the corner has its centre at k + 0.5, which maps
    // back to (k + 0.5) / scale texels from the rectangle's edge; pixels are
    // drawn while k < (size · scale + 32767) >> 16, so the quad ends on that
    // whole pixel and no centre lies on its edges.
    auto scaledLength = [](std::int64_t size, std::int32_t scale) {
        return (size * scale + 32767) >> 16;
    };
    const double x0 = double(rectangle.destinationX), y0 = double(rectangle.destinationY);
    const std::int64_t columns = scaledLength(right - left, rectangle.scaleX);
    const std::int64_t rows = scaledLength(bottom - top, rectangle.scaleY);
    const double x1 = x0 + double(columns), y1 = y0 + double(rows);
    const Bitmap& destination = *rectangle.destination;
    if (columns <= 0 || rows <= 0 || x1 <= 0.0 || y1 <= 0.0 || x0 >= destination.width() ||
        y0 >= destination.height())
        return Result::kSuccess;

    State& s = *state_;
    if (!s.fits(destination) || !s.fits(picture) || !s.device->makeCurrent())
        return Result::kSuccess;
    Surface& target = s.surfaceOf(*rectangle.destination, true);
    DrawState state;
    state.framebuffer = target.framebuffer;
    state.width = target.width;
    state.height = target.height;
    state.texture = s.sourceTexture(picture, *rectangle.destination, target);
    state.op = rectangle.op;
    state.opacity =
        std::clamp(rectangle.sourceOpacity.value_or(composite::kOpaque), 0, composite::kOpaque);
    state.bilinear = hasFlag(rectangle.flags, composite::Flags::kBilinear);
    state.rectangle[0] = GLint(left);
    state.rectangle[1] = GLint(top);
    state.rectangle[2] = GLint(right - 1);
    state.rectangle[3] = GLint(bottom - 1);

    // The quad clipped to the destination (on whole pixels, so no centre
    // moves), with the texel coordinates there, left + (x − x0) · 65536 / scale:
    // interpolating across a huge quad of which a few pixels show would cost
    // their coordinates precision.
    const double clippedX0 = std::max(x0, 0.0), clippedY0 = std::max(y0, 0.0);
    const double clippedX1 = std::min(x1, double(destination.width()));
    const double clippedY1 = std::min(y1, double(destination.height()));
    const double perX = 65536.0 / double(rectangle.scaleX),
                 perY = 65536.0 / double(rectangle.scaleY);
    const double s0 = double(left) + (clippedX0 - x0) * perX;
    const double t0 = double(top) + (clippedY0 - y0) * perY;
    const double s1 = double(left) + (clippedX1 - x0) * perX;
    const double t1 = double(top) + (clippedY1 - y0) * perY;
    const float xScale = 2.0f / float(target.width), yScale = 2.0f / float(target.height);
    auto corner = [](double x, double y, double u, double v) {
        return CompositeVertex{float(x), float(y), float(u), float(v), 1.0f};
    };
    const CompositeVertex quad[4] = {
        corner(clippedX0, clippedY0, s0, t0), corner(clippedX1, clippedY0, s1, t0),
        corner(clippedX1, clippedY1, s1, t1), corner(clippedX0, clippedY1, s0, t1)};
    const std::size_t first = s.vertices.size();
    for (int i : {0, 1, 2, 0, 2, 3}) s.pushVertex(quad[i], xScale, yScale, false);
    target.gpuNewer = true;
    s.addRun(state, first);
    return Result::kSuccess;
}

void GlCompositor::finish() {
    State& s = *state_;
    if (!s.device->makeCurrent()) return;
    s.flushDraws();
    for (auto& [bitmap, surface] : s.surfaces)
        if (surface.gpuNewer) s.readBack(*bitmap, surface);
}

namespace {

// Adds the time from construction to destruction to a total.
class Stopwatch {
public:
    explicit Stopwatch(std::chrono::nanoseconds& total)
        : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~Stopwatch() { total_ += std::chrono::steady_clock::now() - start_; }

private:
    std::chrono::nanoseconds& total_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

void GlCompositor::settle(Bitmap& bitmap) {
    State& s = *state_;
    Stopwatch stopwatch(s.timeOutsideCalls);
    if (!s.device->makeCurrent()) return;
    s.flushDraws();
    const auto found = s.surfaces.find(&bitmap);
    if (found != s.surfaces.end() && found->second.gpuNewer) s.readBack(bitmap, found->second);
}

void GlCompositor::finishDrawing(Bitmap& bitmap) {
    State& s = *state_;
    Stopwatch stopwatch(s.timeOutsideCalls);
    const auto found = s.surfaces.find(&bitmap);
    if (found == s.surfaces.end() || !found->second.gpuNewer) return;
    if (!s.device->makeCurrent()) return;
    s.flushDraws();
    // Everything sent so far, which includes every request writing the bitmap.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) {
        glFinish();
        return;
    }
    constexpr GLuint64 kSecond = 1'000'000'000;
    GLenum waited;
    do {
        waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kSecond);
    } while (waited == GL_TIMEOUT_EXPIRED);
    glDeleteSync(fence);
}

bool GlCompositor::fill(Bitmap& bitmap, int x0, int y0, int x1, int y1, std::uint32_t argb) {
    State& s = *state_;
    Stopwatch stopwatch(s.timeOutsideCalls);
    // Only a bitmap the GPU holds as it is: anything else is filled in memory
    // and uploaded at its next use.
    const auto found = s.surfaces.find(&bitmap);
    if (found == s.surfaces.end()) return false;
    Surface& surface = found->second;
    if (!surface.framebuffer || !surface.uploaded ||
        surface.uploadedChange != bitmap.changeCount() || !s.device->makeCurrent())
        return false;
    s.flushDraws();
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);  // rows as in memory: no flip
    glClearColor(float(argb & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                 float((argb >> 16) & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    surface.gpuNewer = true;
    ++s.statistics.clears;
    return true;
}

std::chrono::nanoseconds GlCompositor::takeSettleTime() {
    const std::chrono::nanoseconds spent = state_->timeOutsideCalls;
    state_->timeOutsideCalls = {};
    return spent;
}

void GlCompositor::forget(Bitmap& bitmap) {
    State& s = *state_;
    const auto found = s.surfaces.find(&bitmap);
    if (found == s.surfaces.end()) return;
    if (s.device->makeCurrent()) State::deleteSurface(found->second);
    s.surfaces.erase(found);
}

bool GlCompositor::present(Bitmap& shown) {
    State& s = *state_;
    int width = 0, height = 0;
    s.device->drawableSize(width, height);
    if (width <= 0 || height <= 0 || !s.fits(shown) || !s.device->makeCurrent()) return false;
    const Surface& surface = s.surfaceOf(shown, true);
    s.flushDraws();

    // Scaled to the window with its aspect kept, centred, black around it.
    const double scale = std::min(double(width) / surface.width, double(height) / surface.height);
    const double areaWidth = surface.width * scale / width,
                 areaHeight = surface.height * scale / height;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    glUseProgram(s.presentProgram);
    glUniform4f(s.presentAreaLocation, float(-areaWidth), float(-areaHeight), float(areaWidth),
                float(areaHeight));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, surface.texture);
    glBindSampler(0, s.presentSampler);
    glBindVertexArray(s.vertexArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindSampler(0, 0);
    glEnable(GL_BLEND);
    s.device->swapBuffers();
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
