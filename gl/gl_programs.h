#pragma once

// The compositor's two programs: drawing (the reference's sampling and
// opacity in the fragment shader) and presenting a bitmap into a window.

#include <epoxy/gl.h>

namespace gl {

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

    GLuint draw() const { return draw_; }
    GLint targetSizeLocation() const { return targetSize_; }
    GLint opacityLocation() const { return opacity_; }
    GLint rectangleLocation() const { return rectangle_; }
    GLint bilinearLocation() const { return bilinear_; }
    GLint exactSourceLocation() const { return exactSource_; }

    GLuint present() const { return present_; }
    GLint presentAreaLocation() const { return presentArea_; }
    GLuint presentSampler() const { return presentSampler_; }

private:
    GLuint draw_ = 0, present_ = 0, presentSampler_ = 0;
    GLint targetSize_ = -1, opacity_ = -1, rectangle_ = -1, bilinear_ = -1, exactSource_ = -1;
    GLint presentArea_ = -1;
};

}  // namespace gl
