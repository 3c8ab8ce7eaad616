/*
 * Replays a recorded frame through OpenGL ES on a surfaceless EGL context, to time the drawing
 * with as little work around it as possible. create() builds a State in a fixed order: context,
 * checks on the frame, program, samplers, frame buffer, and finally prepare(), which turns the
 * requests into one vertex buffer, uploaded textures and a list of draws. drawFrame() then only
 * clears and walks that list, and readBack() fetches the result. A frame that this reduced path
 * cannot reproduce is refused with a reason. The context stays current on the creating thread,
 * where the later calls belong too.
 */
#include "llvmpipe_peer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace bench {

using platform::Bitmap;
using platform::CompositeVertex;
using platform::composite::Operator;
namespace composite = platform::composite;

namespace {

// A triangle with a coordinate of larger magnitude (or not finite) is skipped,
// as the software compositors skip it.
constexpr double kMaxCoordinate = double(1 << 20);

// The bitmaps' words are ARGB, so their bytes in memory are B, G, R, A. They
// go to the GPU as the bytes of GL_RGBA / GL_UNSIGNED_BYTE unchanged: GL's
// "red" holds blue and its "blue" red, which filtering and blending (channel
// by channel, alpha in its own place) never notice, and the frame buffer
// comes back as the same words.
//
// Vertices are in clip space: clip w = 1 / w and every attribute multiplied by
// it, so that GL's perspective-correct interpolation, Σ bᵢ Aᵢ / Wᵢ over
// Σ bᵢ / Wᵢ, gives Σ bᵢ sᵢ / Σ bᵢ wᵢ, the interpolated s over the interpolated
// w, which is where the compositing seam samples. (u, v) are s and t over the
// texture's size, so the fragment shader has no arithmetic left but the
// opacity.
constexpr const char* kVertexShader = R"(#version 300 es
layout(location = 0) in vec3 position;  // clip x, y, w
layout(location = 1) in vec2 coordinates;
out vec2 textureCoordinates;
void main() {
    textureCoordinates = coordinates;
    gl_Position = vec4(position.xy, 0.0, position.z);
}
)";

// The texels are premultiplied once, at upload: the output is one fetch times
// the opacity. (The reference filters straight channels; the two agree exactly
// where the four texels share one alpha or one colour, which holds for every
// texture of the demo but at the anti-aliased rims of its pictures.)
constexpr const char* kFragmentShader = R"(#version 300 es
precision mediump float;
uniform sampler2D source;
uniform float opacity;
in vec2 textureCoordinates;
out vec4 colour;
void main() {
    colour = texture(source, textureCoordinates) * opacity;
}
)";

// Every operator of the seam is Fa · S + Fb · D on premultiplied colour, alpha
// included (raster/reference_blending.h); each (Fa, Fb) is one of GL's blend
// factors, so every operator has an exact pair. Plus saturates in the 8-bit
// frame buffer, as the reference saturates it.
struct BlendPair {
    // glBlendFunc applies one pair to colour and alpha alike, which is why a single pair per
    // operator is enough.
    GLenum source, destination;
};
// With premultiplied values, source-over of 128 at alpha 128 on a destination of 255 gives 128 +
// 255 · (1 − 128/255) = 255.
BlendPair blendPair(Operator op) {
    switch (op) {
        case Operator::kClear:
            return {GL_ZERO, GL_ZERO};
        case Operator::kSource:
            return {GL_ONE, GL_ZERO};
        // prepare() drops draws with this operator, since they would leave the frame buffer as it
        // was.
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
        // An unknown operator would be blended as plus here, so prepare() filters with
        // isKnownOperator() first.
        default:
            return {GL_ONE, GL_ONE};  // plus
    }
}

// The attribute pointers at the end of prepare() spell out this layout: three floats at offset 0,
// two at offset 12. Change both together.
struct Vertex {
    float x, y, w;  // clip space
    float u, v;     // texture coordinates times clip w
};
static_assert(sizeof(Vertex) == 20, "five packed floats");

// One request becomes one draw: a range of the shared vertex buffer, counted in vertices, and the
// GL state it needs. The texture and sampler names belong to State.
struct Draw {
    GLuint texture;
    GLuint sampler;
    BlendPair blend;
    float opacity;
    GLint first;
    GLsizei count;
};

// glGetString gives null on failure, from which a std::string must not be built.
std::string glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// The added spaces make only whole names match: a search for "EGL_EXT_platform" does not succeed
// on "EGL_EXT_platform_base". A null list, which eglQueryString returns on failure, counts as
// empty.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const std::string all = std::string(" ") + list + " ";
    return all.find(std::string(" ") + name + " ") != std::string::npos;
}

// eglGetError also resets the error, so this has to be called once, directly after the failed call
// and before any other EGL call.
std::string eglErrorText() {
    char text[32];
    std::snprintf(text, sizeof text, "EGL error 0x%04x", unsigned(eglGetError()));
    return text;
}

// Returns 0 on failure, which GL never uses as a shader name; the log is written only in that
// case.
GLuint compileShader(GLenum kind, const char* text, std::string& log) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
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

// Premultiplied copy of a bitmap's pixels, rows packed: round(C · a / 255).
std::vector<std::uint32_t> premultipliedPixels(const Bitmap& bitmap) {
    // Rows are packed to the bitmap's width without its stride padding, as glTexSubImage2D reads
    // them in textureOf().
    std::vector<std::uint32_t> pixels(std::size_t(bitmap.width()) * bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint32_t* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            const std::uint32_t texel = row[x], a = texel >> 24;
            auto channel = [&](int shift) {
                // Adding 127 rounds to the nearest value: 0x80FF0000 has alpha 128, so red becomes
                // (255 · 128 + 127) / 255 = 128 and the word 0x80800000. A result never exceeds
                // 255, so it cannot spill into the next channel.
                return ((((texel >> shift) & 0xFF) * a + 127) / 255) << shift;
            };
            pixels[std::size_t(y) * bitmap.width() + x] =
                (a << 24) | channel(16) | channel(8) | channel(0);
        }
    }
    return pixels;
}

}  // namespace

// Owns the EGL context and the GL objects made in it. A set-up that fails halfway is cleaned up by
// the destructor, which tells from the zero names what was never created.
struct LlvmpipePeer::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string renderer, version;
    int width = 0, height = 0;
    std::uint32_t clearColour = 0;
    GLuint program = 0, vertexArray = 0, vertexBuffer = 0;
    GLuint renderbuffer = 0, framebuffer = 0;
    GLuint samplers[2] = {0, 0};  // nearest, bilinear
    GLint opacityLocation = -1;
    // Keyed by address, with the pixels copied at the first use: a picture used by many requests
    // is uploaded once, and later changes to the bitmap are not seen.
    std::map<const Bitmap*, GLuint> textures;
    std::vector<Draw> draws;

    ~State() {
        // GL names can be deleted only while their context is current, so they go first, then the
        // context is released and destroyed, and the display is closed last.
        if (context == EGL_NO_CONTEXT) return;
        for (auto& [bitmap, texture] : textures) glDeleteTextures(1, &texture);
        if (samplers[0]) glDeleteSamplers(2, samplers);
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        if (renderbuffer) glDeleteRenderbuffers(1, &renderbuffer);
        if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
        if (program) glDeleteProgram(program);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        eglTerminate(display);
    }

    // An OpenGL ES 3.0 context without a display or a surface.
    bool createContext(std::string& reason) {
        // Asked without a display, this lists the client extensions, which must be known before
        // the platform call below may be used.
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
            !hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
            reason = "EGL offers no surfaceless platform (install Mesa's EGL driver, libegl-mesa0)";
            return false;
        }
        display =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            reason = "cannot initialise EGL's surfaceless display: " + eglErrorText();
            display = EGL_NO_DISPLAY;
            return false;
        }
        // The first extension allows a context to be current with no surface, the second allows
        // creating it without a config. eglBindAPI chooses the API for which eglCreateContext
        // makes the context.
        const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
        if (!hasExtension(extensions, "EGL_KHR_surfaceless_context") ||
            !hasExtension(extensions, "EGL_KHR_no_config_context") ||
            !eglBindAPI(EGL_OPENGL_ES_API)) {
            reason = "EGL cannot make an OpenGL ES context without a surface";
            return false;
        }
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                     EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT) {
            reason = "EGL offers no OpenGL ES 3.0 context: " + eglErrorText();
            return false;
        }
        // From here until the destructor, the GL calls of this class rely on this context being
        // current on the calling thread.
        if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            reason = "cannot make the EGL context current: " + eglErrorText();
            return false;
        }
        renderer = glString(GL_RENDERER);
        version = glString(GL_VERSION);
        return true;
    }

    bool createProgram(std::string& reason) {
        std::string log;
        const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, kVertexShader, log);
        // Not compiled when the vertex shader failed, so that the log still describes the first
        // error.
        const GLuint fragmentShader =
            vertexShader ? compileShader(GL_FRAGMENT_SHADER, kFragmentShader, log) : 0;
        if (!fragmentShader) {
            if (vertexShader) glDeleteShader(vertexShader);
            // Keeps the first line of the log; without a line break, find() gives npos and the
            // whole text stays.
            reason = "the replay's shaders do not compile: " + log.substr(0, log.find('\n'));
            return false;
        }
        program = glCreateProgram();
        glAttachShader(program, vertexShader);
        glAttachShader(program, fragmentShader);
        glLinkProgram(program);
        // The shaders are still attached, so GL only marks them and frees them together with the
        // program.
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            reason = "the replay's shaders do not link";
            return false;
        }
        // glUniform calls act on the program in use, so this comes first. The program stays in
        // use, and drawFrame() never selects it again. The sampler reads texture unit 0, the one
        // setUp() activates.
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "source"), 0);
        opacityLocation = glGetUniformLocation(program, "opacity");
        return true;
    }

    // Called from prepare(), which keeps premultiplying and uploading out of the time drawFrame()
    // measures.
    GLuint textureOf(const Bitmap& bitmap) {
        const auto found = textures.find(&bitmap);
        if (found != textures.end()) return found->second;
        const std::vector<std::uint32_t> pixels = premultipliedPixels(bitmap);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // One level is enough, because the samplers use filters without mipmaps.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, bitmap.width(), bitmap.height());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, bitmap.width(), bitmap.height(), GL_RGBA,
                        GL_UNSIGNED_BYTE, pixels.data());
        textures.emplace(&bitmap, texture);
        return texture;
    }

    // The frame's requests as draws over one vertex buffer.
    bool prepare(const Frame& frame, int omittedRequest, std::string& reason) {
        std::vector<Vertex> vertices;
        // Pixels 0 to width map to −1 to 1: at a width of 1920, x = 960 gives 0. The y axis is not
        // flipped, so the picture's top row lands in GL's lowest row, the one glReadPixels returns
        // first.
        const float xScale = 2.0f / float(width), yScale = 2.0f / float(height);
        auto push = [&](const CompositeVertex& corner, float uScale, float vScale) {
            // With w = 0.5 at the right edge, clip w is 2 and clip x is 1 · 2 = 2, which GL's
            // division brings back to 1. Callers must have ruled out a w whose reciprocal is not
            // finite.
            const float clipW = 1.0f / corner.w;
            vertices.push_back({(corner.x * xScale - 1.0f) * clipW,
                                (corner.y * yScale - 1.0f) * clipW, clipW,
                                corner.s * uScale * clipW, corner.t * vScale * clipW});
        };
        for (std::size_t index = 0; index < frame.requests.size(); ++index) {
            // The number is a position in the recorded list; −1 matches none, so the complete
            // frame is drawn.
            if (int(index) == omittedRequest) continue;
            const Request& request = frame.requests[index];
            const Bitmap* source =
                request.triangles ? request.batch.source : request.rectangle.source;
            const Bitmap* destination =
                request.triangles ? request.batch.destination : request.rectangle.destination;
            const Operator op = request.triangles ? request.batch.op : request.rectangle.op;
            const auto opacity =
                request.triangles ? request.batch.sourceOpacity : request.rectangle.sourceOpacity;
            const composite::Flags flags =
                request.triangles ? request.batch.flags : request.rectangle.flags;
            // Such requests are skipped without refusing the frame. The null test has to precede
            // the reads of the source's size below.
            if (!composite::isKnownOperator(op) || !source) continue;
            if (destination != frame.destination) {
                reason = "the frame draws into a second bitmap; the replay draws into one";
                return false;
            }
            if (source == frame.destination) {
                reason = "the frame reads its destination as a source; the replay does not copy it";
                return false;
            }
            const float uScale = 1.0f / float(source->width()),
                        vScale = 1.0f / float(source->height());
            const GLint first = GLint(vertices.size());
            if (request.triangles) {
                const platform::TriangleBatch& batch = request.batch;
                for (std::uint64_t triangle = 0; triangle < batch.triangleCount; ++triangle) {
                    std::uint32_t index[3];
                    // Without an index array the vertices are taken in order: triangle 2 uses 6, 7
                    // and 8.
                    for (int corner = 0; corner < 3; ++corner)
                        index[corner] = batch.indices
                                            ? batch.indices[3 * triangle + std::uint64_t(corner)]
                                            : std::uint32_t(3 * triangle) + std::uint32_t(corner);
                    bool drawable = true;
                    // The three corners are checked before any is pushed, so a skipped triangle
                    // leaves no partial group behind and the buffer stays in threes.
                    for (std::uint32_t i : index) {
                        if (i >= batch.vertexCount) {
                            drawable = false;
                            break;
                        }
                        const CompositeVertex& v = batch.vertices[i];
                        // A NaN fails the comparison as well, so it is skipped like a coordinate
                        // that is too large.
                        drawable = drawable && std::fabs(v.x) <= kMaxCoordinate &&
                                   std::fabs(v.y) <= kMaxCoordinate;
                        // Written as a negated test so that a NaN in w is refused too. The
                        // reciprocal is tested because a tiny w such as 1e-40 is above 0 but gives
                        // infinity. Unlike a bad index or coordinate, this gives up the whole
                        // frame.
                        if (drawable && !(v.w > 0.0f && std::isfinite(1.0f / v.w))) {
                            reason =
                                "the frame has a triangle with w not above 0, which the "
                                "lean replay does not draw";
                            return false;
                        }
                    }
                    if (!drawable) continue;
                    for (std::uint32_t i : index) push(batch.vertices[i], uScale, vScale);
                }
            } else {
                // A whole picture scaled to a quad from its top-left corner (a
                // part of one would sample its neighbours at the edges).
                const platform::PictureRectangle& r = request.rectangle;
                if (r.sourceLeft != 0 || r.sourceTop != 0 || r.sourceWidth != source->width() ||
                    r.sourceHeight != source->height()) {
                    reason = "the frame draws part of a picture, which the lean replay does not";
                    return false;
                }
                // Nothing is drawn for these, and the divisions by the scale below depend on it
                // being positive.
                if (r.scaleX <= 0 || r.scaleY <= 0) continue;
                const float x0 = float(r.destinationX), y0 = float(r.destinationY);
                // Scales are 16.16 fixed point, and the size is rounded to the nearest pixel with
                // exact halves going down: 101 texels at 32768 (one half) make 50.5, stored as 50.
                // The 64-bit product keeps large pictures from overflowing.
                const float x1 = x0 + float((std::int64_t(r.sourceWidth) * r.scaleX + 32767) >> 16);
                const float y1 =
                    y0 + float((std::int64_t(r.sourceHeight) * r.scaleY + 32767) >> 16);
                // The source position under the rounded edge, not the picture's full size: for
                // those 50 pixels it is 50 · 65536 / 32768 = 100 of 101 texels. The step stays
                // exactly two texels a pixel instead of being stretched.
                const float s1 = (x1 - x0) * 65536.0f / float(r.scaleX),
                            t1 = (y1 - y0) * 65536.0f / float(r.scaleY);
                const CompositeVertex quad[4] = {{x0, y0, 0.0f, 0.0f, 1.0f},
                                                 {x1, y0, s1, 0.0f, 1.0f},
                                                 {x1, y1, s1, t1, 1.0f},
                                                 {x0, y1, 0.0f, t1, 1.0f}};
                // Two triangles sharing the diagonal from corner 0 to corner 2.
                for (int i : {0, 1, 2, 0, 2, 3}) push(quad[i], uScale, vScale);
            }
            // The count is 0 when each triangle was skipped. Leaving before textureOf() avoids
            // uploading a picture that is not drawn; vertices already pushed stay in the buffer
            // unused, so later offsets still hold.
            const GLsizei count = GLsizei(vertices.size()) - first;
            if (count == 0 || op == Operator::kDestination) continue;
            const bool bilinear = hasFlag(flags, composite::Flags::kBilinear);
            // A missing opacity means opaque, and others are clamped to the valid range; 32768
            // reaches the shader as 0.5.
            draws.push_back(
                {textureOf(*source), samplers[bilinear ? 1 : 0], blendPair(op),
                 float(std::clamp(opacity.value_or(composite::kOpaque), 0, composite::kOpaque)) /
                     65536.0f,
                 first, count});
        }

        // The buffer is filled once, after the last request, when the final size is known. The
        // vertex array stays bound, and drawFrame() relies on that.
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &vertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(),
                     GL_STATIC_DRAW);
        // Attributes 0 and 1 are the locations named in the vertex shader.
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(3 * sizeof(float)));
        return true;
    }

    bool setUp(const Frame& frame, int omittedRequest, std::string& reason) {
        width = frame.before->width();
        height = frame.before->height();
        // The frame starts from a clear, as every main-loop frame does.
        clearColour = frame.before->pixel(0, 0);
        // Because each visible pixel equals the first, drawFrame() can start with glClear instead
        // of uploading a starting picture.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (frame.before->pixel(x, y) != clearColour) {
                    reason = "the frame does not start from a clear";
                    return false;
                }
        GLint maxSide = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
        if (width > maxSide || height > maxSide) {
            reason = "the frame is larger than GL's largest frame buffer";
            return false;
        }
        if (!createProgram(reason)) return false;
        // A sampler bound to a unit overrides the texture's own parameters, so a picture drawn
        // both ways needs one upload. Index 1 is bilinear, as prepare() assumes. Clamping repeats
        // the border texels instead of wrapping to the opposite side.
        glGenSamplers(2, samplers);
        for (int k = 0; k < 2; ++k) {
            const GLint filter = k ? GL_LINEAR : GL_NEAREST;
            glSamplerParameteri(samplers[k], GL_TEXTURE_MIN_FILTER, filter);
            glSamplerParameteri(samplers[k], GL_TEXTURE_MAG_FILTER, filter);
            glSamplerParameteri(samplers[k], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(samplers[k], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  renderbuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            reason = "the replay's frame buffer is incomplete";
            return false;
        }
        glViewport(0, 0, width, height);
        // Pixels are four bytes, so with this alignment rows have no gaps, matching the packed
        // arrays of the upload and of readBack().
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glDisable(GL_DEPTH_TEST);
        // Triangles may wind either way, so none may be dropped for its orientation.
        glDisable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // Has to come before prepare(), whose textures are bound to the active unit.
        glActiveTexture(GL_TEXTURE0);
        if (!prepare(frame, omittedRequest, reason)) return false;
        // Waits for the uploads, so that the first timed frame does not pay for them. GL keeps an
        // error until it is read, so the one test below covers the calls of the whole set-up.
        glFinish();
        if (glGetError() != GL_NO_ERROR) {
            reason = "OpenGL refused the replay's set-up";
            return false;
        }
        return true;
    }
};

// noDevice must not be null and separates a machine without a usable context from a frame that was
// refused; reason may be null. On failure the State is destroyed here, together with what it had
// created.
std::unique_ptr<LlvmpipePeer> LlvmpipePeer::create(const Frame& frame, std::string* reason,
                                                   bool* noDevice, int omittedRequest) {
    auto state = std::make_unique<State>();
    std::string why;
    *noDevice = !state->createContext(why);
    if (*noDevice || !state->setUp(frame, omittedRequest, why)) {
        if (reason) *reason = why;
        return nullptr;
    }
    return std::unique_ptr<LlvmpipePeer>(new LlvmpipePeer(std::move(state)));
}

LlvmpipePeer::LlvmpipePeer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because the unique_ptr has to be able to delete it.
LlvmpipePeer::~LlvmpipePeer() = default;

// Returns wall time in milliseconds. It can be called repeatedly, as the clear discards the
// previous frame and the list of draws is not changed.
double LlvmpipePeer::drawFrame() {
    State& s = *state_;
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t c = s.clearColour;
    // The low byte, blue, goes to GL's red, in the same swapped order as the textures: 0xFF102030
    // passes 0x30, 0x20, 0x10, 0xFF.
    glClearColor(float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                 float((c >> 16) & 0xFF) / 255.0f, float(c >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Starts as null in each frame, so the first draw sets texture, sampler, blending and opacity
    // whatever was left behind. After that, only values that differ from the previous draw are
    // sent.
    const Draw* last = nullptr;
    for (const Draw& draw : s.draws) {
        if (!last || last->texture != draw.texture) glBindTexture(GL_TEXTURE_2D, draw.texture);
        if (!last || last->sampler != draw.sampler) glBindSampler(0, draw.sampler);
        if (!last || last->blend.source != draw.blend.source ||
            last->blend.destination != draw.blend.destination)
            glBlendFunc(draw.blend.source, draw.blend.destination);
        if (!last || last->opacity != draw.opacity) glUniform1f(s.opacityLocation, draw.opacity);
        glDrawArrays(GL_TRIANGLES, draw.first, draw.count);
        last = &draw;
    }
    // GL may merely queue the draws; waiting here makes the time include their execution.
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Call it after drawFrame(). It reads the frame buffer that setUp() left bound, top row first and
// without padding; the words are premultiplied ARGB.
void LlvmpipePeer::readBack(std::vector<std::uint32_t>& pixels) {
    State& s = *state_;
    pixels.assign(std::size_t(s.width) * s.height, 0);
    glReadPixels(0, 0, s.width, s.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
}

const std::string& LlvmpipePeer::renderer() const { return state_->renderer; }
const std::string& LlvmpipePeer::version() const { return state_->version; }

}  // namespace bench
