// The renderers' writing protocol and the blend-factor tables.
#include "editor-support/RenderDataWriter.h"

#include "base/Log.h"
#include "editor-support/IOTypedArray.h"
#include "editor-support/MiddlewareManager.h"

namespace engine {
namespace middleware {

namespace {

// out[i] = in[i] + base for every index; answers the largest sum. The bulk of
// a frame's indices goes through here: it is built to vectorise (32-bit sums,
// a running maximum, the full loop optimisation for this one function).
__attribute__((optimize("O3"))) uint32_t offsetIndices(uint16_t* out, const uint16_t* in, size_t count,
                                                       uint32_t base)
{
    uint32_t highest = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t index = in[i] + base;
        highest = index > highest ? index : highest;
        out[i] = static_cast<uint16_t>(index);
    }
    return highest;
}

} // namespace

bool RenderDataWriter::begin(MiddlewareManager* manager, IOTypedArray* materialBuffer)
{
    return begin(manager, static_cast<IOBuffer*>(materialBuffer));
}

bool RenderDataWriter::begin(MiddlewareManager* manager, IOBuffer* materialBuffer)
{
    if (!manager || !materialBuffer || !manager->isUpdating())
        return false;
    _vertices = &manager->vertexBuffer();
    _indices = &manager->indexBuffer();
    _manager = manager;
    start(materialBuffer);
    return true;
}

void RenderDataWriter::beginScratch(IOBuffer* vertices, IOBuffer* indices, IOBuffer* materialBuffer)
{
    _vertices = vertices;
    _indices = indices;
    _manager = nullptr;
    start(materialBuffer);
}

void RenderDataWriter::start(IOBuffer* materialBuffer)
{
    _materials = materialBuffer;
    _materials->reset();
    _materials->clearOutOfRange();
    _materials->appendUint32(0);
    _materials->appendUint32(static_cast<uint32_t>(_indices->writePosition() / 2));
    _firstVertex = _vertices->writePosition() / sizeof(MiddlewareVertex);
    _firstIndexByte = _indices->writePosition();
    _hasMaterial = false;
    _texture = -1;
    _indexCount = 0;
    _entryCount = 0;
    _indexWrapped = false;
}

void RenderDataWriter::addPiece(int32_t textureIndex, BlendFunc blend, const MiddlewareVertex* vertices,
                                size_t vertexCount, const uint16_t* indices, size_t indexCount)
{
    if (!_materials)
        return;
    if (!_hasMaterial || textureIndex != _texture || blend.source != _source || blend.destination != _destination) {
        if (_hasMaterial)
            _materials->storeUint32At(_countPosition, _indexCount);
        _materials->appendUint32(static_cast<uint32_t>(textureIndex));
        _materials->appendUint32(blend.source);
        _materials->appendUint32(blend.destination);
        _countPosition = _materials->writePosition();
        _materials->appendUint32(0);
        ++_entryCount;
        _indexCount = 0;
        _hasMaterial = true;
        _texture = textureIndex;
        _source = blend.source;
        _destination = blend.destination;
    }

    size_t start = _vertices->writePosition();
    size_t vertexBytes = vertexCount * sizeof(MiddlewareVertex);
    _vertices->ensureRoomFor(vertexBytes);
    _vertices->appendBytes(vertices, vertexBytes);

    _indices->ensureRoomFor(indexCount * 2);
    if (start >= sizeof(MiddlewareVertex)) {
        // Written in place in one pass (the write position stays even, so the
        // indices are aligned); all or nothing, like an append.
        const size_t pieceIndexByte = _indices->writePosition();
        auto* out = reinterpret_cast<uint16_t*>(_indices->claimBytes(indexCount * 2));
        // Indices count from the segment's first vertex; 16 bits reach 65,535
        // past it. A piece that would reach further starts a new segment at
        // this renderer's first vertex, when that is later than the current
        // segment's first one.
        const size_t vertex = start / sizeof(MiddlewareVertex);
        if (out) {
            uint32_t highest = offsetIndices(out, indices, indexCount, static_cast<uint32_t>(vertex - segmentBase()));
            if (highest > 0xFFFF && startSegment(pieceIndexByte))
                highest = offsetIndices(out, indices, indexCount, static_cast<uint32_t>(vertex - segmentBase()));
            if (highest > 0xFFFF)
                _indexWrapped = true;
        }
    } else {
        _indices->appendBytes(indices, indexCount * 2);
    }
    _indexCount += static_cast<uint32_t>(indexCount);
}

size_t RenderDataWriter::segmentBase() const { return _manager ? _manager->segmentBase() : _scratchSegmentBase; }

bool RenderDataWriter::startSegment(size_t pieceIndexByte)
{
    const size_t base = segmentBase();
    if (_firstVertex <= base)
        return false; // this renderer alone is past the reach of 16 bits
    // The indices this renderer wrote before this piece counted from the old
    // segment's first vertex; they now count from its own first vertex.
    const auto delta = static_cast<uint16_t>(_firstVertex - base);
    auto* written = reinterpret_cast<uint16_t*>(_indices->bytes() + _firstIndexByte);
    for (size_t i = 0, n = (pieceIndexByte - _firstIndexByte) / 2; i < n; ++i)
        written[i] = static_cast<uint16_t>(written[i] - delta);
    if (_manager)
        _manager->setSegmentBase(_firstVertex);
    else
        _scratchSegmentBase = _firstVertex;
    return true;
}

void RenderDataWriter::end(const char* materialOverflowLine)
{
    if (!_materials)
        return;
    bool materialsOverflowed = _materials->isOutOfRange();
    if (_vertices->isOutOfRange() || _indices->isOutOfRange() || materialsOverflowed || _indexWrapped) {
        _materials->storeUint32At(0, 0);
        if (_indexWrapped && !materialsOverflowed && _manager)
            _manager->noteVertexLimitDrop();
    } else {
        _materials->storeUint32At(0, _entryCount);
        if (_hasMaterial)
            _materials->storeUint32At(_countPosition, _indexCount);
        // After the last entry: the first vertex of this renderer's segment.
        _materials->appendUint32(static_cast<uint32_t>(segmentBase()));
    }
    if (materialsOverflowed && _manager) {
        printLog("%s", materialOverflowLine);
        printLog("You can adjust MAX_MATERIAL_BUFFER_SIZE in Macro");
        printLog("But It's better to optimize resource to avoid large material.Because it can advance performance");
    }
    _materials = nullptr;
}

BlendFunc spineBlendFunc(int blendMode, bool premultipliedAlpha)
{
    switch (blendMode) {
    case 3:
        return {GL_ONE, GL_ONE_MINUS_SRC_COLOR};
    case 2:
        return {GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA};
    case 1:
        return {premultipliedAlpha ? GLenum(GL_ONE) : GLenum(GL_SRC_ALPHA), GL_ONE};
    default:
        return {premultipliedAlpha ? GLenum(GL_ONE) : GLenum(GL_SRC_ALPHA), GL_ONE_MINUS_SRC_ALPHA};
    }
}

BlendFunc dragonBonesBlendFunc(int blendMode, bool premultipliedAlpha)
{
    switch (blendMode) {
    case 12:
        return spineBlendFunc(3, premultipliedAlpha);
    case 10:
        return spineBlendFunc(2, premultipliedAlpha);
    case 1:
        return spineBlendFunc(1, premultipliedAlpha);
    default:
        return spineBlendFunc(0, premultipliedAlpha);
    }
}

} // namespace middleware
} // namespace engine
