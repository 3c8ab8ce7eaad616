#pragma once

// The compositor's programs: drawing (the reference's sampling and opacity in
// the fragment shader, one program per way of sampling and rounding) and
// presenting a bitmap into a window.

#include <epoxy/gl.h>

namespace gl {

// How a draw samples its source (a program each).
enum class Sampling {
    kNearest,   // the reference's nearest texel
    kBilinear,  // the reference's four weighed texels, in its fixed point
    kFiltered,  // the texture unit's bilinear filter at the reference's position
};
inline constexpr int kSamplings = 3;

// A drawing program and where its uniforms are.
struct DrawProgram {
    GLuint program = 0;
    GLint targetSize = -1, opacity = -1, rectangle = -1;
    GLint texelStep = -1;  // Sampling::kFiltered only
};

class Programs {
public:
    // GLSL 3.30 core, or GLSL ES 3.00 when `es`; throws a std::string with the
    // first line of the compiler's log when a shader does not build.
    // `correctSnapping`: the texel coordinates are taken at the pixel centre
    // from the exact vertex positions, for rasterisers that snap vertices
    // coarser than the reference's 1/256 of a pixel.
    Programs(bool es, bool correctSnapping);
    ~Programs();
    Programs(const Programs&) = delete;
    Programs& operator=(const Programs&) = delete;

    // `exactSource`: the premultiplied source rounded to whole levels (for
    // operators whose blend factors are constant).
    const DrawProgram& draw(Sampling sampling, bool exactSource) const {
        return draw_[int(sampling)][exactSource ? 1 : 0];
    }
    // Linear filtering, clamped to the edge: bound with Sampling::kFiltered.
    GLuint filterSampler() const { return filterSampler_; }

    GLuint present() const { return present_; }
    GLint presentAreaLocation() const { return presentArea_; }
    GLuint presentSampler() const { return presentSampler_; }

private:
    void deletePrograms();

    DrawProgram draw_[kSamplings][2];
    GLuint present_ = 0, presentSampler_ = 0, filterSampler_ = 0;
    GLint presentArea_ = -1;
};

}  // namespace gl
