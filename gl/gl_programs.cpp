#include "gl/gl_programs.h"

#include <string>
#include <utility>

namespace gl {
namespace {

// Vertices come in destination pixels, the same for every pass over them, and
// reach the GPU with clip w = 1, so that every attribute is interpolated
// linearly on screen, as the seam asks: s, t and their divisor w, divided per
// fragment.
constexpr const char* kVertexShader = R"(
layout(location = 0) in vec2 position;     // destination pixels
layout(location = 1) in vec3 coordinates;  // s, t and their divisor, in texels
uniform vec2 targetSize;
out vec3 texelCoordinates;
#ifdef CORRECT_SNAPPING
out vec2 exactPosition;
#endif
void main() {
    texelCoordinates = coordinates;
#ifdef CORRECT_SNAPPING
    exactPosition = position;
#endif
    gl_Position = vec4(position * (2.0 / targetSize) - 1.0, 0.0, 1.0);
}
)";

// Sampling as the reference does it, in its fixed point: the coordinate in
// texels clamped to the sampled rectangle [low, high], rounded to 1/256 of a
// texel; nearest takes the texel containing it, bilinear the 2 × 2 texels
// around it minus half a texel (clamped to the rectangle's edge) weighed in
// 1/256 and rounded once, (Σ + 2^15) >> 16, on straight channels. Every sum
// stays below 2^24, exact in float. The source alpha is
// αs = (a · o + 2^15) >> 16 with the opacity o in 16.16.
//
// FILTERED asks the texture unit for the bilinear sample instead, where the
// rectangle is the whole texture (so that the texture's own clamp to its edge
// is the rectangle's): at the position rounded to 1/256 of a texel as above,
// plus a quarter of that step, so that a unit that takes the position to
// 1/256 of a texel by truncation or by rounding lands on the reference's.
// The unit's own rounding of the weighed sum remains (8-bit interpolation on
// llvmpipe, float on softpipe; the README's table of golden suites has what
// it adds), and it costs one fetch where the reference's weights take four
// and their arithmetic, on a CPU renderer most of a frame.
//
// The output is the premultiplied source (Cs · αs / 255, αs) in 0 … 1 for
// the blender's factors. Where the operator's factors are constant (source,
// plus), EXACT_SOURCE rounds Cs · αs / 255 to the nearest level as the
// reference does, so that the blender only copies or adds whole levels, which
// it does exactly (Cs · αs / 255 is never within 1/510 of a half level, far
// more than the float product's error). For the others the product stays
// unrounded: a blender that works at a higher precision than the framebuffer
// then rounds the whole Fa · S + Fb · D once, as the reference does.
//
// Each choice of sampling and rounding is a program of its own (the prefix's
// #defines), so that no fragment pays for a branch it does not take.
//
// The rasteriser interpolates s, t and w from the vertices as it snapped them,
// to 1/2^SUBPIXEL_BITS of a pixel. The reference snaps to 1/256 for coverage
// only and takes its planes through the exact vertices; a GPU that snaps
// coarser (SwiftShader: 1/16) moves each plane by up to a 32nd of a pixel,
// enough to pick the next texel along a texture's sharp edges. With
// CORRECT_SNAPPING the exact position is interpolated too: the snapped plane
// of an attribute a at the fragment is the exact plane at that interpolated
// position p (both are affine, and p is the snapped barycentric blend of the
// exact corners), so
//
//     a(fragment) = a(p) + ∇a · (fragment − p),
//
// with ∇a taken from the snapped plane's derivatives: their difference from
// the exact gradient is of the order of the snapping, times an offset of that
// order, far below 1/256 of a texel.
constexpr const char* kFragmentShader = R"(
uniform sampler2D source;
uniform ivec4 texelRectangle;  // first column, first row, last column, last row
uniform float opacity;         // 16.16, 0 … 65536
#if FILTERED
uniform vec2 texelStep;  // 1/256 of a texel in texture coordinates
#endif
in vec3 texelCoordinates;
#ifdef CORRECT_SNAPPING
in vec2 exactPosition;
#endif
out vec4 colour;

vec4 fetch(ivec2 texel) {
    ivec2 clamped = clamp(texel, texelRectangle.xy, texelRectangle.zw);
    return floor(texelFetch(source, clamped, 0) * 255.0 + 0.5);
}

void main() {
    vec3 planes = texelCoordinates;
#ifdef CORRECT_SNAPPING
    vec2 offset = gl_FragCoord.xy - exactPosition;
    planes += dFdx(texelCoordinates) * offset.x + dFdy(texelCoordinates) * offset.y;
#endif
#if FILTERED
    // The whole texture: its clamp to the edge is the rectangle's.
    vec2 position = floor(planes.xy / planes.z * 256.0 + 0.5);
    vec4 texel = floor(texture(source, (position + 0.25) * texelStep) * 255.0 + 0.5);
#else
    vec2 low = vec2(texelRectangle.xy);
    vec2 high = vec2(texelRectangle.zw + 1);
    vec2 coordinate = clamp(planes.xy / planes.z, low, high);
    vec2 position = floor((coordinate - low) * 256.0 + 0.5);
#if BILINEAR
    position -= 128.0;
    vec2 cell = floor(position * (1.0 / 256.0));
    vec2 f = position - cell * 256.0;
    ivec2 corner = ivec2(cell) + texelRectangle.xy;
    vec4 top = fetch(corner) * (256.0 - f.x) + fetch(corner + ivec2(1, 0)) * f.x;
    vec4 bottom = fetch(corner + ivec2(0, 1)) * (256.0 - f.x) + fetch(corner + ivec2(1, 1)) * f.x;
    vec4 texel = floor((top * (256.0 - f.y) + bottom * f.y + 32768.0) * (1.0 / 65536.0));
#else
    vec4 texel = fetch(ivec2(floor(position * (1.0 / 256.0))) + texelRectangle.xy);
#endif
#endif
    float alpha = floor((texel.a * opacity + 32768.0) * (1.0 / 65536.0));
    vec3 premultiplied = texel.rgb * alpha;
#if EXACT_SOURCE
    premultiplied = floor(premultiplied * (1.0 / 255.0) + 0.5) * 255.0;
#endif
    colour = vec4(premultiplied, alpha * 255.0) * (1.0 / 65025.0);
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

}  // namespace

Programs::Programs(bool es, bool correctSnapping) {
    const std::string prefix =
        std::string(es ? "#version 300 es\nprecision highp float;\nprecision highp int;\n"
                       : "#version 330 core\n") +
        (correctSnapping ? "#define CORRECT_SNAPPING\n" : "");
    try {
        for (int sampling = 0; sampling < kSamplings; ++sampling) {
            for (int exact = 0; exact < 2; ++exact) {
                const std::string defines =
                    "#define FILTERED " +
                    std::to_string(int(sampling == int(Sampling::kFiltered))) +
                    "\n#define BILINEAR " +
                    std::to_string(int(sampling == int(Sampling::kBilinear))) +
                    "\n#define EXACT_SOURCE " + std::to_string(exact) + "\n";
                DrawProgram& draw = draw_[sampling][exact];
                draw.program = linkProgram(prefix + defines, kVertexShader, kFragmentShader);
                glUseProgram(draw.program);
                glUniform1i(glGetUniformLocation(draw.program, "source"), 0);
                draw.targetSize = glGetUniformLocation(draw.program, "targetSize");
                draw.opacity = glGetUniformLocation(draw.program, "opacity");
                draw.rectangle = glGetUniformLocation(draw.program, "texelRectangle");
                draw.texelStep = glGetUniformLocation(draw.program, "texelStep");
            }
        }
        present_ = linkProgram(prefix, kPresentVertexShader, kPresentFragmentShader);
    } catch (...) {
        deletePrograms();
        throw;
    }
    glUseProgram(present_);
    glUniform1i(glGetUniformLocation(present_, "shown"), 0);
    presentArea_ = glGetUniformLocation(present_, "area");
    glGenSamplers(1, &presentSampler_);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(presentSampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenSamplers(1, &filterSampler_);
    glSamplerParameteri(filterSampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(filterSampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(filterSampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(filterSampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void Programs::deletePrograms() {
    for (auto& row : draw_)
        for (DrawProgram& draw : row)
            if (draw.program) glDeleteProgram(std::exchange(draw.program, 0));
    if (present_) glDeleteProgram(std::exchange(present_, 0));
}

Programs::~Programs() {
    deletePrograms();
    glDeleteSamplers(1, &presentSampler_);
    glDeleteSamplers(1, &filterSampler_);
}

}  // namespace gl
