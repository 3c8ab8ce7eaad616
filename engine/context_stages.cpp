// ZentContext: texture stages and the extra passes of stages 1 and up.

#include <algorithm>

#include "engine/context.h"

namespace {

// Appends default records until the list holds at least `count`.
void growStages(std::vector<TextureStage>& stages, std::size_t count) {
    if (stages.size() < count) stages.resize(count);
}

}  // namespace

void ZentContext::setTextureStageCount(std::uint32_t count) {
    growStages(textureStages, count);
    textureStageCount = count;
}

void ZentContext::setTexture(const std::shared_ptr<ZentTexture>& texture, std::uint32_t stage,
                             std::int32_t mode) {
    growStages(textureStages, std::size_t(stage) + 1);
    TextureStage& record = textureStages[stage];
    if (record.texture) {
        // Rebinding the bound texture costs nothing, not even a mode change.
        if (record.texture == texture) return;
        // Queued triangles were meant to be drawn with the old texture.
        flush();
        record.texture.reset();
    }
    record.texture = texture;
    record.mode = mode;
}

void ZentContext::setTextureStage(std::uint32_t stage, std::int32_t attribute, std::int32_t op,
                                  bool clampW, std::uint8_t pass, const Matrix4* matrix) {
    growStages(textureStages, std::size_t(stage) + 1);
    TextureStage& record = textureStages[stage];
    record.attribute = attribute;
    record.op = op;
    record.clampW = clampW;
    record.pass = pass;
    if (matrix) record.matrix = *matrix;
}

void ZentContext::resetTextureStage(std::uint32_t stage) {
    // A stage that does not exist yet is created with the defaults, which is
    // what resetting it would give.
    growStages(textureStages, std::size_t(stage) + 1);
    TextureStage& record = textureStages[stage];
    record.mode = 0;
    record.pass = 0;
    record.op = std::int32_t(platform::composite::Operator::kSourceOver);
    record.clampW = false;
}

int ZentContext::removeTexture(std::uint32_t stage) {
    if (stage >= textureStages.size() || !textureStages[stage].texture) return 0;
    textureStages[stage].texture.reset();
    return 1;
}

int ZentContext::drawExtraStages(std::uint8_t pass, platform::Bitmap* target) {
    if (textureStageCount < 2) return kZentSuccess;
    const std::uint32_t lastStage =
        std::min<std::uint32_t>(textureStageCount, std::uint32_t(textureStages.size()));
    for (std::uint32_t i = 1; i < lastStage; ++i) {
        const TextureStage& stage = textureStages[i];
        if (stage.pass != pass) continue;
        // A stage without a texture, or whose texture has no bitmap, cannot be
        // drawn; nothing below may touch it.
        if (!stage.texture || !stage.texture->getBitMap()) return kZentFailure;

        const std::int32_t vector = stage.mode == 0 ? std::int32_t(i) + 2 : stage.attribute;
        const ZentVertexArray* array = currentVertexArray.get();
        const int stride = array ? array->getVectorsPerVertex() : 0;
        // Only vectors that exist in every vertex may be read.
        if (!array || vector < 0 || vector >= stride) return kZentFailure;
        const ZentVector3D* vectors = array->data();
        const std::uint32_t arrayVertices = array->getVertexCount();

        for (std::uint32_t k = 0; k < queuedVertexCount; ++k) {
            const VertexInfo& info = vertexInfo[k];
            if (info.sourceIndex >= arrayVertices) return kZentFailure;
            const ZentVector3D& t =
                vectors[std::size_t(info.sourceIndex) * std::size_t(stride) + std::size_t(vector)];
            ZentVector3D stw = stage.mode == 2 ? transformPoint(stage.matrix, t) : t;
            if (perspectiveCorrection) stw = stw * info.inverseDepth;
            if (stage.clampW && stw.z < kZentEpsilon) stw.z = kZentEpsilon;
            QueuedVertex& queued = vertexQueue[k];
            queued.s = stw.x;
            queued.t = stw.y;
            queued.w = stw.z;
        }

        const int result = compositeQueue(stage.op, stage.texture->getBitMap(), target, true);
        if (result != kZentSuccess) return result;
    }
    return kZentSuccess;
}
