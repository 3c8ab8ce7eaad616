#pragma once

// ZentContext: the one object everything is drawn through. It keeps the
// drawing state (matrices, texture stages, opacity, depth range, lights and
// material), transforms and lights submitted triangles on the CPU, queues them
// in screen space and hands them in batches to the screen's compositor, which
// draws into the back buffer of the display (or into a render-target texture).
//
// A frame:
//     context->clear();                          // discards the queues, fills the target
//     context->setProjectionMatrix(p);  context->setViewMatrix(v);
//     object->render(*context);                  // setModelMatrix, setMaterial, draw…
//     context->swapBuffers();                    // flush, wait for the display, show
//
// Drawing operations never throw; they return kZent* result codes. The
// implementation is split by concern: context.cpp (construction, frame cycle,
// compositing, pictures, state), context_submission.cpp (matrices and the
// transform pipeline), context_stages.cpp (texture stages and their passes),
// context_lighting.cpp (lights, material and the lighting pass).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math.h"
#include "engine/point_light.h"
#include "engine/texture.h"
#include "engine/vertex_array.h"
#include "platform/compositor.h"
#include "platform/screen.h"

// Result codes of the drawing operations.
inline constexpr int kZentSuccess = 0;
inline constexpr int kZentUnsupported = 1;      // the compositor cannot do it
inline constexpr int kZentInvalidArgument = 2;  // empty reference, null pointer, bad count or range
inline constexpr int kZentNoTexture = 3;        // triangles to draw but stage 0 has no texture
inline constexpr int kZentFailure = 5;          // texture without bitmap, no target, other failure

// Queue capacities: screen-space vertices and 16-bit indices (1000 triangles).
inline constexpr std::uint32_t kZentQueueCapacity = 3000;

// The default near limit of the accepted depth range (float bits 0x3C23D70A).
inline constexpr float kZentDefaultNearDepth = 0.01f;

// The vertex layout the compositor consumes: x, y (pixels), s, t (texels), w.
using QueuedVertex = platform::CompositeVertex;

// Per queued vertex, parallel to the vertex queue.
struct VertexInfo {
    float projectedX, projectedY, depth;  // rows 0–2 of the model-view-projection
    ZentVector3D eyePosition;             // filled only while lighting is on
    ZentVector3D eyeNormal;               // likewise
    float inverseDepth;
    std::uint32_t sourceIndex;         // the vertex's index in currentVertexArray (all of it,
                                       // so that arrays past 65536 vertices stay addressable)
    float ambient, diffuse, specular;  // light sums of the lighting pass
};

// One texture stage. Stage 0 textures every triangle; stages 1 and up draw the
// same triangles again in extra passes before (pass 0) or after (pass 1) lighting.
struct TextureStage {
    std::int32_t mode =
        0;  // 0: coordinates from vector 2 + stage; else from `attribute`; 2: also × matrix
    std::shared_ptr<ZentTexture> texture;
    std::int32_t op = std::int32_t(platform::composite::Operator::kSourceOver);
    bool clampW = false;
    std::int32_t attribute = 0;
    Matrix4 matrix = kIdentityMatrix;
    std::uint8_t pass = 0;
};

class ZentContext {
public:
    // Draws on `screen` through `bufferCount` display buffers (the tables are
    // copied; nothing in them is owned or freed). Throws std::string:
    //  "ERROR: A NULL pointer was passed to ZentContext::ZentContext()",
    //  "ERROR: Cannot create a Tessaro context with fewer than 1 buffers",
    //  "ERROR: Hardware compositing is needed, but isnot available.",
    //  "ERROR: Out of memory.", "ERROR: Could not create the lighting texture.".
    ZentContext(platform::Screen* screen, platform::Bitmap* const* bitmaps,
                platform::ScreenBuffer* const* screenBuffers, std::int32_t bufferCount);
    virtual ~ZentContext();

    ZentContext(const ZentContext&) = delete;
    ZentContext& operator=(const ZentContext&) = delete;

    // --- Frame cycle -----------------------------------------------------------
    // Discards the queues (nothing is drawn), then fills the screen-sized
    // rectangle of the target with the clear colour. Always 0.
    int clear();
    // Draws everything queued (main pass, extra stages, lighting), then empties
    // the queues. 0 at once when nothing is queued.
    int flush();
    // Flushes, waits as the display protocol requires, shows the back buffer and
    // moves to the next buffer.
    void swapBuffers();
    // Flushes, then waits until the compositor has finished with the target.
    void finish();
    // The bitmap drawing goes to; waits until the back buffer may be drawn into.
    platform::Bitmap* getTargetBitMap();

    // --- Pictures --------------------------------------------------------------
    // Flush, then composite the whole texture at (x, y) scaled in both directions.
    int drawTexture(const std::shared_ptr<ZentTexture>& texture, std::int32_t x, std::int32_t y,
                    std::int32_t op, float scale);
    // Flush, then composite a rectangle of the texture.
    int drawTextureRegion(const std::shared_ptr<ZentTexture>& texture, std::int32_t sourceX,
                          std::int32_t sourceY, std::int32_t sourceWidth, std::int32_t sourceHeight,
                          std::int32_t x, std::int32_t y, float scale, std::int32_t op);

    // --- State -----------------------------------------------------------------
    // A different value flushes first; an equal one changes nothing.
    void setAlpha(float alpha);
    float getAlpha() const { return alpha; }
    // Four floats r, g, b, a; 2 for a null pointer. No flush.
    int setClearColour(const float* rgba);
    int getClearColour(float* rgba) const;
    // 2 when near < kZentEpsilon or near ≥ far; no flush.
    int setDepthRange(float nearDepth, float farDepth);
    float getNearDepth() const { return nearDepth; }
    float getFarDepth() const { return farDepth; }
    void setFrontFaceWinding(std::int32_t winding) { frontFaceWinding = winding; }
    std::int32_t getFrontFaceWinding() const { return frontFaceWinding; }
    void setPerspectiveCorrection(bool on) { perspectiveCorrection = on; }
    bool getPerspectiveCorrection() const { return perspectiveCorrection; }
    void setBackFaceCulling(bool on) { backFaceCulling = on; }
    bool getBackFaceCulling() const { return backFaceCulling; }
    void setLighting(bool on) { lighting = on; }
    bool getLighting() const { return lighting; }
    // A different texture (or none) flushes first.
    void setRenderTarget(const std::shared_ptr<ZentTexture>& target);
    const std::shared_ptr<ZentTexture>& getRenderTarget() const { return renderTarget; }
    platform::Screen* getScreen() const { return screen; }
    // The render target's size when one is set, else the screen's.
    std::int32_t getWidth() const;
    std::int32_t getHeight() const;

    // --- Matrices and submission (context_submission.cpp) ----------------------
    // Copy 16 floats; a null pointer throws "ERROR: Null pointer passed to" +
    // the operation's name. No flush.
    void setModelMatrix(const float* m);
    void setViewMatrix(const float* m);
    void setProjectionMatrix(const float* m);
    const float* getProjectionMatrix() const { return projectionMatrix.data(); }
    const float* getViewMatrix() const { return viewMatrix.data(); }
    const float* getModelMatrix() const { return modelMatrix.data(); }
    // Recomputed first when stale.
    const float* getModelViewProjectionMatrix();
    const float* getModelViewMatrix();
    const float* getNormalMatrix();
    // Vertices first … first + count − 1, three at a time.
    int drawTriangles(const std::shared_ptr<ZentVertexArray>& array, std::int32_t first,
                      std::uint32_t count);
    // Index triples into the array.
    int drawIndexedTriangles(const std::uint16_t* indices, std::uint32_t indexCount,
                             const std::shared_ptr<ZentVertexArray>& array);

    // --- Texture stages (context_stages.cpp) -----------------------------------
    void setTextureStageCount(std::uint32_t count);
    std::uint32_t getTextureStageCount() const { return textureStageCount; }
    void setTexture(const std::shared_ptr<ZentTexture>& texture, std::uint32_t stage,
                    std::int32_t mode);
    void setTextureStage(std::uint32_t stage, std::int32_t attribute, std::int32_t op, bool clampW,
                         std::uint8_t pass, const Matrix4* matrix);
    void resetTextureStage(std::uint32_t stage);
    int removeTexture(std::uint32_t stage);
    // The stage record (tests, and callers that inspect stages).
    const TextureStage& getTextureStage(std::uint32_t stage) const {
        return textureStages.at(stage);
    }
    std::size_t getTextureStageRecordCount() const { return textureStages.size(); }

    // --- Lights and material (context_lighting.cpp) ----------------------------
    // Appends the light; no flush. Throws "ERROR: A NULL pointer was passed to
    // ZentContext::addLight()" for an empty reference, leaving the list as it was.
    void addLight(const std::shared_ptr<ZentPointLight>& light);
    int removeLight(const std::shared_ptr<ZentPointLight>& light);
    void removeAllLights();
    std::shared_ptr<ZentPointLight> getLight(std::int32_t index) const;
    std::uint32_t getLightCount() const { return std::uint32_t(lights.size()); }
    // Equal values change nothing; otherwise flush first.
    void setMaterial(float ambient, float diffuse, float specular, float shininessExponent);
    void setMaterial(const ZentVector3D& reflectance, float shininessExponent);
    const ZentVector3D& getMaterial(float* shininessOut) const;
    void createLightingTexture();
    const ZentTexture* getLightingTexture() const { return lightingTexture.get(); }

    // --- Queue inspection (tests and benchmarks) --------------------------------
    std::uint32_t getQueuedVertexCount() const { return queuedVertexCount; }
    std::uint32_t getQueuedIndexCount() const { return queuedIndexCount; }
    const QueuedVertex* getVertexQueue() const { return vertexQueue.data(); }
    const VertexInfo* getVertexInfo() const { return vertexInfo.data(); }
    const std::uint16_t* getIndexQueue() const { return indexQueue.data(); }
    std::int32_t getBackIndex() const { return backIndex; }
    std::int32_t getDisplayedIndex() const { return displayedIndex; }
    std::int32_t getAlphaFixed() const { return alphaFixed; }
    std::uint32_t getClearColourARGB() const { return clearColourARGB; }

private:
    // One compositor call over the queued triangles; returns its kZent* result.
    int compositeQueue(std::int32_t op, const platform::Bitmap* source, platform::Bitmap* target,
                       bool withOpacity);
    int compositePicture(const std::shared_ptr<ZentTexture>& texture, std::int32_t sourceX,
                         std::int32_t sourceY, std::int32_t sourceWidth, std::int32_t sourceHeight,
                         std::int32_t x, std::int32_t y, float scale, std::int32_t op);
    static void waitForPort(platform::MessagePort& port);
    static void waitForCompositing(platform::Bitmap* bitmap);

    // Submission helpers (context_submission.cpp).
    struct Preparation {
        const ZentVector3D* vectors;  // the array's first vector
        int stride;                   // vectors per vertex
        int textureVector;            // which vector stage 0 reads
        float windingSign;
    };
    Preparation prepareSubmission(const std::shared_ptr<ZentVertexArray>& array);
    void transformVertex(const Preparation& prep, std::uint32_t sourceIndex, std::uint32_t slot);
    void transformArray(const Preparation& prep, std::uint32_t vertexCount, std::uint32_t base);
    bool passesTriangleTests(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                             float windingSign) const;
    // A flush in the middle of a submission: its result does not matter, and the
    // queues start again from empty whether or not it succeeded.
    void flushAndRestartQueues();

    // Extra stages (context_stages.cpp) and the lighting pass (context_lighting.cpp).
    int drawExtraStages(std::uint8_t pass, platform::Bitmap* target);
    void drawLighting(platform::Bitmap* target);

    platform::Screen* screen = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float halfWidth = 0.0f;
    float halfHeight = 0.0f;
    std::unique_ptr<platform::Bitmap*[]> bitmaps;
    std::unique_ptr<platform::ScreenBuffer*[]> screenBuffers;
    std::int32_t bufferCount = 0;
    std::int32_t displayedIndex = 0;
    std::int32_t backIndex = 0;
    std::unique_ptr<platform::MessagePort> displayPort;
    bool displayReady = true;
    std::unique_ptr<platform::MessagePort> safePort;
    bool safeToWrite = true;
    std::shared_ptr<ZentTexture> renderTarget;
    std::vector<TextureStage> textureStages;
    std::uint32_t textureStageCount = 0;
    Matrix4 projectionMatrix = kIdentityMatrix;
    Matrix4 viewMatrix = kIdentityMatrix;
    Matrix4 modelMatrix = kIdentityMatrix;
    Matrix4 modelViewProjectionMatrix = kIdentityMatrix;
    bool modelViewProjectionStale = true;
    Matrix4 modelViewMatrix = kIdentityMatrix;
    bool modelViewStale = true;
    Matrix4 normalMatrix = kIdentityMatrix;
    bool normalStale = false;
    float alpha = 1.0f;
    std::int32_t alphaFixed = platform::composite::kOpaque;
    float nearDepth = kZentDefaultNearDepth;
    float farDepth = 3.4028235e38f;
    std::int32_t frontFaceWinding = 0;
    bool perspectiveCorrection = true;
    bool backFaceCulling = false;
    std::array<float, 4> clearColour = {0.0f, 0.0f, 0.0f, 1.0f};
    std::uint32_t clearColourARGB = 0xFF000000u;
    std::array<QueuedVertex, kZentQueueCapacity> vertexQueue{};
    std::array<VertexInfo, kZentQueueCapacity> vertexInfo{};
    // Shared, so that triangles left queued (a failed extra pass, or a stage
    // count raised after the submission) never read an array already released.
    std::shared_ptr<const ZentVertexArray> currentVertexArray;
    std::uint32_t queuedVertexCount = 0;
    std::array<std::uint16_t, kZentQueueCapacity> indexQueue{};
    std::uint32_t queuedIndexCount = 0;
    bool lighting = true;
    std::vector<std::shared_ptr<ZentPointLight>> lights;
    std::unique_ptr<ZentTexture> lightingTexture;
    std::vector<ZentVector3D> lightEyePositions;
    ZentVector3D material = {1.0f, 1.0f, 1.0f};  // ambient, diffuse, specular reflection
    float shininess = 16.0f;
};
