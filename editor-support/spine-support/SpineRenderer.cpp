// The Spine renderer: skeleton set-up and the per-pass writing of its pose.
#include "editor-support/spine-support/SpineRenderer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "base/Log.h"
#include "editor-support/IOTypedArray.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/RenderDataWriter.h"
#include "editor-support/Texture2D.h"
#include "editor-support/spine-support/AttachmentVertices.h"
#include "editor-support/spine-support/EngineAttachmentLoader.h"
#include "editor-support/spine-support/SpineRuntimeHooks.h"

namespace spine {

namespace {

using engine::middleware::IOTypedArray;
using engine::middleware::MiddlewareManager;
using engine::middleware::MiddlewareVertex;

// Type code handed to IOTypedArray when initialize makes the material buffer; kFloat32Array is the
// one drawFrame uses for the debug buffer.
constexpr int kUint32Array = 7;
constexpr int kFloat32Array = 8;
// The scratch of region corners (meshes are posed straight into their records).
constexpr size_t kInitialWorldVertices = 1000;

// Handed to RenderDataWriter::end each time a material write is closed, both for an empty skeleton
// and after the slots are drawn.
const char kMaterialOverflow[] = "Spine material data is too large,buffer has no space to put in it!!!!!!!!!!";

// The manager whose pass the renderer writes into; null outside its pass.
MiddlewareManager* managerInPass()
{
    // existingInstance is used rather than getInstance, so asking never makes a manager: with no
    // manager, or with one that is not updating, the result is null and drawFrame writes nothing.
    MiddlewareManager* manager = MiddlewareManager::existingInstance();
    return manager && manager->isUpdating() ? manager : nullptr;
}

} // namespace

// Retired disposals wait until no BusyScope of this renderer is open: only the scope that brings
// _busy to zero flushes them, so an initialisation nested inside a listener cannot free a skeleton
// or state an outer call is still walking.
SpineRenderer::BusyScope::~BusyScope()
{
    if (--_renderer->_busy == 0)
        _renderer->flushRetired();
    // The caller may still read the renderer once the scope ends.
    if (_renderer->refCount() == 1)
        _renderer->dropRefLater();
    else
        _renderer->dropRef();
}

// Null when allocation fails; otherwise the new renderer's reference is dropped later rather than
// now, so the caller receives a live object it does not have to release.
SpineRenderer* SpineRenderer::create()
{
    auto* renderer = new (std::nothrow) SpineRenderer();
    if (renderer)
        renderer->dropRefLater();
    return renderer;
}

SpineRenderer* SpineRenderer::createWithFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                                             float scale)
{
    auto* renderer = new (std::nothrow) SpineRenderer(skeletonDataFile, atlasFile, scale);
    if (renderer)
        renderer->dropRefLater();
    return renderer;
}

SpineRenderer::SpineRenderer() = default;

SpineRenderer::SpineRenderer(const std::string& skeletonDataFile, const std::string& atlasFile, float scale)
{
    // While constructing, the virtual initialize is this class's own.
    initWithJsonFile(skeletonDataFile, atlasFile, scale);
}

// Pending disposals run first, while the skeleton and data they may have been made over still
// exist.
SpineRenderer::~SpineRenderer()
{
    flushRetired();
    // The skeleton goes before the data it was made over.
    if (_skeleton)
        spSkeleton_dispose(_skeleton);
    _skeleton = nullptr;
    _skeletonData.reset();
    delete _materialBuffer;
    delete _debugBuffer;
    // existingInstance, so tearing a renderer down never creates a manager just to unregister from
    // it.
    if (MiddlewareManager* manager = MiddlewareManager::existingInstance())
        manager->removeTimer(this);
}

// Disposal is queued while the renderer is busy and runs at once otherwise; flushRetired runs the
// queue in reverse order.
void SpineRenderer::retire(std::function<void()> disposal)
{
    _retired.push_back(std::move(disposal));
    if (_busy == 0)
        flushRetired();
}

void SpineRenderer::flushRetired()
{
    // Last retired first: an animation state goes before the skeleton data
    // it was made over.
    while (!_retired.empty()) {
        // The function is moved out and popped before it is called, so a disposal that retires
        // something more cannot invalidate it; the loop then flushes what it added too.
        std::function<void()> disposal = std::move(_retired.back());
        _retired.pop_back();
        disposal();
    }
}

// Returns false, leaving source untouched, when a page texture loader is installed (the caller
// then creates the atlas from the file through the runtime) or when the file cannot be read. The
// hooks are installed first so the loader query sees them.
bool SpineRenderer::atlasFileSource(const std::string& atlasFile, SpineAtlasSource* source)
{
    installSpineRuntimeHooks();
    if (spinePageTextureLoader())
        return false;
    int length = 0;
    char* bytes = spReadFile(atlasFile.c_str(), &length);
    if (!bytes)
        return false;
    // The runtime's buffer is copied by its reported length and freed at once: the text need not
    // end in a zero byte.
    source->text.assign(bytes, static_cast<size_t>(length));
    spFree(bytes);
    // The directory the pages' file names are relative to, as the
    // runtime's own file reading takes it.
    const size_t slash = atlasFile.find_last_of("/\\");
    // For example "res/hero.atlas" gives "res", "res\\hero.atlas" also "res", and a bare
    // "hero.atlas" an empty directory.
    source->directory = slash == std::string::npos ? std::string() : atlasFile.substr(0, slash);
    return true;
}

void SpineRenderer::initWithFile(SkeletonFormat format, const std::string& skeletonDataFile,
                                 const std::string& atlasFile, float scale)
{
    SpineAtlasSource source;
    // The lambdas capture by reference; this is sound because initWithData calls them before
    // returning.
    if (atlasFileSource(atlasFile, &source)) {
        initWithData([&] { return holdSkeletonData(format, skeletonDataFile, source, scale); });
        return;
    }
    initWithData([&] {
        // With a page texture loader the atlas is built from the file by the runtime, and
        // holdOwnSkeletonData takes it over.
        return holdOwnSkeletonData(format, skeletonDataFile, spAtlas_createFromFile(atlasFile.c_str(), nullptr),
                                   scale);
    });
}

void SpineRenderer::initWithJsonFile(const std::string& skeletonDataFile, const std::string& atlasFile, float scale)
{
    initWithFile(SkeletonFormat::Json, skeletonDataFile, atlasFile, scale);
}

void SpineRenderer::initWithJsonFile(const std::string& skeletonDataFile, spAtlas* atlas, float scale)
{
    initWithData([&] { return holdOwnSkeletonData(SkeletonFormat::Json, skeletonDataFile, atlas, scale); });
}

void SpineRenderer::initWithJsonFile(const std::string& skeletonDataFile, const SpineAtlasSource& atlas,
                                     float scale)
{
    initWithData([&] { return holdSkeletonData(SkeletonFormat::Json, skeletonDataFile, atlas, scale); });
}

void SpineRenderer::initWithBinaryFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                                       float scale)
{
    initWithFile(SkeletonFormat::Binary, skeletonDataFile, atlasFile, scale);
}

void SpineRenderer::initWithBinaryFile(const std::string& skeletonDataFile, spAtlas* atlas, float scale)
{
    initWithData([&] { return holdOwnSkeletonData(SkeletonFormat::Binary, skeletonDataFile, atlas, scale); });
}

// holdData is called exactly once, after the old skeleton and data have been detached and queued
// for disposal; the renderer is busy throughout, so that disposal runs only when this call ends.
void SpineRenderer::initWithData(const std::function<std::shared_ptr<SkeletonDataHold>()>& holdData)
{
    installSpineRuntimeHooks();
    // Keeps the queued skeleton and data alive until initialize and gatherLinesAhead have run,
    // even if script entered during loading calls update or initialises again.
    BusyScope busy(this);
    spSkeleton* oldSkeleton = _skeleton;
    // Moved, not copied, so _skeletonData is empty while holdData runs and a nested call sees no
    // old data of its own.
    std::shared_ptr<SkeletonDataHold> oldData = std::move(_skeletonData);
    if (oldSkeleton || oldData) {
        retire([oldSkeleton, oldData]() mutable {
            if (oldSkeleton)
                spSkeleton_dispose(oldSkeleton);
            oldData.reset();
        });
    }
    _skeletonData = nullptr;
    _atlas = nullptr;
    _attachmentLoader = nullptr;
    _skeleton = nullptr;
    SpinePackingScope packing;
    // Loading the atlas may run script (a page texture's parameter
    // callback), which may initialise this renderer again: what this call
    // loads is taken only now.
    std::shared_ptr<SkeletonDataHold> data = holdData();
    // Anything set here was set by a nested call made from inside holdData; it is queued for
    // disposal like the old skeleton, and this call's result wins.
    if (_skeletonData || _skeleton) {
        // A nested initialisation came first; this one's result replaces it.
        spSkeleton* nestedSkeleton = _skeleton;
        std::shared_ptr<SkeletonDataHold> nestedData = std::move(_skeletonData);
        retire([nestedSkeleton, nestedData]() mutable {
            if (nestedSkeleton)
                spSkeleton_dispose(nestedSkeleton);
            nestedData.reset();
        });
        _skeleton = nullptr;
    }
    // May be null; then atlas, loader and skeleton all stay null, and the virtual initialize still
    // runs with no skeleton.
    _skeletonData = std::move(data);
    if (_skeletonData) {
        _atlas = _skeletonData->atlas();
        // A data hold without readable skeleton data keeps its atlas and loader but gives no
        // skeleton.
        _attachmentLoader = _skeletonData->loader();
        // An atlas that could not be read (the runtime logged why) gives no
        // skeleton, nor does data that could not be read.
        if (spSkeletonData* skeletonData = _skeletonData->data())
            _skeleton = spSkeleton_create(skeletonData);
    }
    _ownsSkeletonData = true;
    // Virtual: a subclass's initialize runs here, after the skeleton exists, and gatherLinesAhead
    // then sees its state as well.
    initialize();
    gatherLinesAhead();
}

void SpineRenderer::initialize()
{
    // Only sized when empty, so a later initialise keeps a buffer that has already been grown.
    if (_worldVertices.empty())
        _worldVertices.resize(kInitialWorldVertices);
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    manager->addTimer(this);
    // Made once per renderer and kept across re-initialisation; the destructor deletes it.
    if (!_materialBuffer)
        _materialBuffer = new IOTypedArray(kUint32Array, engine::middleware::kMaterialBufferBytes, false);
    reserveFrameRoom(manager);
}

// Sums what drawSlots would write for the current attachments: for example a region record with 4
// vertices and 6 indices and a mesh with 30 vertices and 84 indices ask for 34 vertices and 90
// 16-bit indices.
void SpineRenderer::reserveFrameRoom(MiddlewareManager* manager)
{
    // The next pass writes what the skeleton shows now: the shared buffers
    // make room for it while the scene loads, as an armature's do.
    if (!_skeleton)
        return;
    size_t vertices = 0, indices = 0;
    for (int i = 0; i < _skeleton->slotsCount; ++i) {
        const spSlot* slot = _skeleton->slots[i];
        spAttachment* attachment = slot ? slot->attachment : nullptr;
        if (!attachment)
            continue;
        const AttachmentVertices* record = nullptr;
        if (attachment->type == SP_ATTACHMENT_REGION)
            record = verticesOfRegion(reinterpret_cast<spRegionAttachment*>(attachment));
        else if (attachment->type == SP_ATTACHMENT_MESH)
            record = verticesOfMesh(reinterpret_cast<spMeshAttachment*>(attachment));
        // Records with no triangle set or an empty one draw nothing and so reserve nothing.
        if (!record || !record->triangles || record->triangles->vertexCount <= 0 || record->triangles->indexCount <= 0)
            continue;
        // Regions count at most 4 vertices, the four corners drawSlots computes into
        // _worldVertices; meshes count all of theirs.
        const int vertexCount = attachment->type == SP_ATTACHMENT_REGION ? std::min(record->triangles->vertexCount, 4)
                                                                         : record->triangles->vertexCount;
        vertices += static_cast<size_t>(vertexCount);
        indices += static_cast<size_t>(record->triangles->indexCount);
    }
    manager->reserveRoom(vertices * sizeof(MiddlewareVertex), indices * sizeof(uint16_t));
}

AttachmentVertices* SpineRenderer::verticesOfRegion(spRegionAttachment* attachment) const
{
    // Casts the renderer object without a check: callers treat a null record as an attachment that
    // draws nothing.
    return static_cast<AttachmentVertices*>(attachment->rendererObject);
}

AttachmentVertices* SpineRenderer::verticesOfMesh(spMeshAttachment* attachment) const
{
    return static_cast<AttachmentVertices*>(attachment->rendererObject);
}

void SpineRenderer::setTimeScale(float scale)
{
    // NaN and infinities are refused with a log line, and the previous scale is kept.
    if (!std::isfinite(scale)) {
        engine::printLog("Skeleton.setTimeScale: %g is not a finite number, the time scale stays %g", scale,
                         _timeScale);
        return;
    }
    _timeScale = scale;
}

float SpineRenderer::scaledStep(float dt) const
{
    float step = dt * _timeScale;
    // A finite dt times a finite scale can still overflow: such a step becomes 0, so that frame
    // does not advance.
    return std::isfinite(step) ? step : 0;
}

void SpineRenderer::update(float dt)
{
    // A script that calls update from a listener of this renderer's own
    // animation is not let into the runtime a second time.
    if (isBusy())
        return;
    BusyScope busy(this);
    // Lines are closed only when a frame was actually drawn inside the manager's pass with a
    // skeleton.
    if (drawFrame(dt))
        endFrameLines();
}

// Records each 64-byte line the block touches, with zero bytes counted as one: a block at 0x1030
// of 0x50 bytes ends at 0x1080 and notes 0x1000 and 0x1040.
void SpineRenderer::noteLines(const void* block, size_t bytes)
{
    if (!block)
        return;
    constexpr uintptr_t kLine = 64;
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t end = start + std::max<size_t>(bytes, 1);
    for (uintptr_t line = start & ~(kLine - 1); line < end; line += kLine) {
        // Past kMaxFrameLines further lines are dropped silently; the frame is still drawn.
        if (_frameLines.size() >= kMaxFrameLines)
            return;
        // Neighbouring records often share a line: one request is enough.
        if (_frameLines.empty() || _frameLines.back() != reinterpret_cast<const void*>(line))
            _frameLines.push_back(reinterpret_cast<const void*>(line));
    }
}

void SpineRenderer::endFrameLines()
{
    // Runs are merged from sorted lines: 0x1000, 0x1040 and 0x1100 give one run of two lines at
    // 0x1000 and one of one at 0x1100.
    if (_gatherLines) {
        // Packed records share lines with records noted apart from them:
        // each line once, in address order (the order the records were made).
        std::sort(_frameLines.begin(), _frameLines.end());
        _frameLines.erase(std::unique(_frameLines.begin(), _frameLines.end()), _frameLines.end());
        _frameRuns.clear();
        for (const void* line : _frameLines) {
            const auto at = reinterpret_cast<uintptr_t>(line);
            if (!_frameRuns.empty() && _frameRuns.back().first + _frameRuns.back().lines * 64 == at)
                ++_frameRuns.back().lines;
            else
                _frameRuns.push_back(LineRun{at, 1});
        }
        _frameLineCount = _frameLines.size();
        // The signature the runs were gathered under; later frames compare against it.
        _linesSignature = _frameSignature;
        _framesSinceGathering = 0;
    } else if (_framesSinceGathering < kGatheringInterval) {
        ++_framesSinceGathering;
    }
    // A skeleton whose attachments change at every frame gathers at most
    // every kGatheringInterval frames: meanwhile a few of its lines go
    // unasked for.
    _gatherLines = _frameSignature != _linesSignature && _framesSinceGathering >= kGatheringInterval;
}

void SpineRenderer::prefetchUpdate(int step)
{
    if (step >= 2) {
        // The list itself, read at the next step.
        const auto* list = reinterpret_cast<const char*>(_frameRuns.data());
        const size_t bytes = _frameRuns.size() * sizeof(LineRun);
        for (size_t at = 0; at < bytes; at += 64)
            __builtin_prefetch(list + at);
        return;
    }
    for (const LineRun& run : _frameRuns) {
        for (size_t k = 0; k < run.lines; ++k)
            __builtin_prefetch(reinterpret_cast<const void*>(run.first + k * 64));
    }
}

bool SpineRenderer::drawsFromRecord(const spAttachment* attachment) const
{
    // This skeleton's own loader made most attachments: no look into the
    // loader to tell.
    const spAttachmentLoader* ownLoader = _attachmentLoader ? &_attachmentLoader->super : nullptr;
    return attachment &&
           ((ownLoader && attachment->attachmentLoader == ownLoader) || hasEngineAttachmentVertices(attachment));
}

void SpineRenderer::noteFrameRecords()
{
    // Only called with a skeleton: both callers return first when _skeleton is null.
    noteLines(this, sizeof(SpineRenderer));
    noteLines(_skeleton, sizeof(spSkeleton));
    noteLines(_skeleton->bones, sizeof(spBone*) * static_cast<size_t>(_skeleton->bonesCount));
    noteLines(_skeleton->slots, sizeof(spSlot*) * static_cast<size_t>(_skeleton->slotsCount));
    noteLines(_skeleton->drawOrder, sizeof(spSlot*) * static_cast<size_t>(_skeleton->slotsCount));
    noteLines(_skeleton->updateCache, sizeof(spSkeletonUpdateItem) * static_cast<size_t>(_skeleton->updateCacheCount));
    // Only the eight floats of region corners are touched by a frame, not the whole scratch.
    noteLines(_worldVertices.data(), 8 * sizeof(float));
    noteLines(_materialBuffer, sizeof(IOTypedArray));
    for (int i = 0; i < _skeleton->slotsCount; ++i) {
        const spSlot* slot = _skeleton->drawOrder[i];
        if (!slot)
            continue;
        noteLines(slot, sizeof(spSlot));
        noteDataLines(slot->data, sizeof(spSlotData));
        spAttachment* attachment = slot->attachment;
        if (!drawsFromRecord(attachment))
            continue;
        AttachmentVertices* record = nullptr;
        int vertexCount = 0;
        if (attachment->type == SP_ATTACHMENT_REGION) {
            auto* region = reinterpret_cast<spRegionAttachment*>(attachment);
            noteDataLines(region, sizeof(spRegionAttachment));
            record = verticesOfRegion(region);
            // The same four-corner cap drawSlots applies, so no more of a region's vertices are
            // noted than are written.
            vertexCount = record ? std::min(record->triangles->vertexCount, 4) : 0;
        } else if (attachment->type == SP_ATTACHMENT_MESH) {
            auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
            record = verticesOfMesh(mesh);
            // Mirrors drawSlots: a mesh without a record or world vertices is skipped before any
            // of its data is noted.
            if (!record || mesh->super.worldVerticesLength <= 0)
                continue;
            noteDataLines(mesh, sizeof(spMeshAttachment));
            noteDataLines(mesh->super.bones, sizeof(int) * static_cast<size_t>(std::max(mesh->super.bonesCount, 0)));
            noteDataLines(mesh->super.vertices,
                          sizeof(float) * static_cast<size_t>(std::max(mesh->super.verticesCount, 0)));
            vertexCount = record->triangles->vertexCount;
        }
        // Drawn pieces only: a page without a texture draws nothing.
        if (!record || !record->texture)
            continue;
        const TriangleSet* triangles = record->triangles;
        noteDataLines(record, sizeof(AttachmentVertices));
        noteDataLines(record->texture, sizeof(engine::middleware::Texture2D));
        noteDataLines(triangles, sizeof(TriangleSet));
        noteDataLines(triangles->vertices, sizeof(MiddlewareVertex) * static_cast<size_t>(std::max(vertexCount, 0)));
        noteDataLines(triangles->indices, sizeof(uint16_t) * static_cast<size_t>(std::max(triangles->indexCount, 0)));
    }
    if (_materialBuffer)
        noteLines(_materialBuffer->bytes(), _materialBuffer->writePosition());
    // The bones, posed after drawing (spine::SpineAnimation) or by the
    // script.
    for (int k = 0; k < _skeleton->bonesCount; ++k) {
        const spBone* bone = _skeleton->bones[k];
        noteLines(bone, sizeof(spBone));
        noteDataLines(bone->data, sizeof(spBoneData));
    }
}

bool SpineRenderer::noteLinesAhead()
{
    // With no skeleton nothing is noted and endFrameLines is not run.
    if (!_skeleton)
        return false;
    _gatherLines = true;
    _frameLines.clear();
    _dataShared = _skeletonData && _skeletonData->isShared();
    _frameSignature = 0;
    // Signed the way drawFrame signs, skeleton then each draw-order attachment, so an unchanged
    // first pass matches this signature and does not gather again.
    signFrame(_skeleton);
    for (int i = 0; i < _skeleton->slotsCount; ++i) {
        const spSlot* slot = _skeleton->drawOrder[i];
        signFrame(slot ? slot->attachment : nullptr);
    }
    noteFrameRecords();
    return true;
}

void SpineRenderer::gatherLinesAhead()
{
    if (noteLinesAhead())
        endFrameLines();
}

bool SpineRenderer::drawFrame(float dt)
{
    // Outside the manager's pass nothing is advanced, drawn or noted, and update does not close
    // lines.
    MiddlewareManager* manager = managerInPass();
    if (!manager)
        return false;
    engine::middleware::RenderDataWriter writer;
    // With no skeleton an empty material list is still written, the line lists are emptied and the
    // next drawn frame gathers.
    if (!_skeleton) {
        // Nothing to draw: the material list says so.
        if (writer.begin(manager, _materialBuffer))
            writer.end(kMaterialOverflow);
        _frameLines.clear();
        _frameRuns.clear();
        _frameLineCount = 0;
        _gatherLines = true;
        return false;
    }
    // Captured before drawing, since drawSlots signs the frame and endFrameLines decides the next
    // gathering from it.
    const bool gather = _gatherLines;
    if (gather) {
        _frameLines.clear();
        _dataShared = _skeletonData && _skeletonData->isShared();
    }
    _drawn = true;
    _frameSignature = 0;
    signFrame(_skeleton);
    if (_worldVertices.size() < kInitialWorldVertices)
        _worldVertices.resize(kInitialWorldVertices);
    // While paused the skeleton's own clock stands still, but the frame is still drawn.
    if (!_paused)
        spSkeleton_update(_skeleton, scaledStep(dt));
    // The renderer's 0 to 255 colour becomes the runtime's 0 to 1: an alpha of 255 gives 1, 51
    // gives 0.2.
    _skeleton->color = spColor{_color.r / 255.0f, _color.g / 255.0f, _color.b / 255.0f, _color.a / 255.0f};

    const bool debugging = _debugSlots || _debugBones;
    if (debugging) {
        if (!_debugBuffer)
            _debugBuffer = new IOTypedArray(kFloat32Array, engine::middleware::kDebugBufferBytes, false);
        _debugBuffer->reset();
        // One frame that did not fit does not blank the debug data of the
        // frames after it.
        _debugBuffer->clearOutOfRange();
        // The slot section begins with its float count, written after drawSlots has counted it.
        if (_debugSlots)
            _debugBuffer->appendFloat32(0); // the slot float count, stored below
    }
    const bool wrote = writer.begin(manager, _materialBuffer);
    // A writer that could not begin is passed as null: the slots are still signed, and debug
    // corners still recorded, but nothing is written.
    const float slotFloats = drawSlots(_skeleton, wrote ? &writer : nullptr, nullptr);

    if (_debugSlots)
        _debugBuffer->storeFloat32At(0, slotFloats);
    if (wrote)
        writer.end(kMaterialOverflow);
    if (gather)
        noteFrameRecords();
    if (_debugBones)
        writeDebugBones();
    // On overflow the count at the head and the float after it are zeroed, so the frame reports no
    // debug data rather than a cut-off list.
    if (debugging && _debugBuffer->isOutOfRange()) {
        _debugBuffer->storeFloat32At(0, 0);
        _debugBuffer->storeFloat32At(4, 0);
        engine::printLog("Spine debug data is too large,debug buffer has no space to put in it!!!!!!!!!!");
        engine::printLog("You can adjust MAX_DEBUG_BUFFER_SIZE in Macro");
    }
    return true;
}

// With scratch, vertices go into the caller's vector and the frame is neither signed nor debugged,
// so this renderer's records and debug buffer stay as they were.
float SpineRenderer::drawSlots(spSkeleton* skeleton, engine::middleware::RenderDataWriter* writer,
                              std::vector<MiddlewareVertex>* scratch)
{
    float slotFloats = 0;
    // Debug corners belong only to the real frame, never to a scratch run.
    const bool debugSlots = !scratch && _debugSlots;
    const spColor& skeletonColor = skeleton->color;
    // Each skeleton's slots, attachments and bones lie apart in memory, and
    // with many skeletons a frame finds few of them in the cache: the slot
    // two ahead and what the next one points to are asked for early, so
    // their loads overlap the work on this one.
    const auto prefetchSlot = [skeleton](int k) {
        if (k < skeleton->slotsCount)
            __builtin_prefetch(skeleton->drawOrder[k]);
    };
    const auto prefetchSlotParts = [skeleton](int k) {
        if (k >= skeleton->slotsCount)
            return;
        if (const spSlot* next = skeleton->drawOrder[k]) {
            __builtin_prefetch(next->attachment);
            __builtin_prefetch(next->data);
            __builtin_prefetch(next->bone);
        }
    };
    // All slots and bones first, at once: their loads overlap one another.
    for (int k = 0; k < skeleton->slotsCount; ++k)
        prefetchSlot(k);
    for (int k = 0; k < skeleton->bonesCount; ++k)
        __builtin_prefetch(skeleton->bones[k]);
    prefetchSlotParts(0);
    for (int i = 0; i < skeleton->slotsCount; ++i) {
        prefetchSlot(i + 2);
        prefetchSlotParts(i + 1);
        spSlot* slot = skeleton->drawOrder[i];
        spAttachment* attachment = slot ? slot->attachment : nullptr;
        if (!scratch)
            signFrame(attachment);
        if (!drawsFromRecord(attachment))
            continue;
        AttachmentVertices* record = nullptr;
        spColor attachmentColor;
        bool placed = false; // positions already in the record
        if (attachment->type == SP_ATTACHMENT_REGION) {
            auto* region = reinterpret_cast<spRegionAttachment*>(attachment);
            spRegionAttachment_computeWorldVertices(region, slot->bone, _worldVertices.data(), 0, 2);
            record = verticesOfRegion(region);
            attachmentColor = region->color;
            if (debugSlots) {
                _debugBuffer->appendBytes(_worldVertices.data(), 8 * sizeof(float));
                slotFloats += 8;
            }
        } else if (attachment->type == SP_ATTACHMENT_MESH) {
            auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
            record = verticesOfMesh(mesh);
            // A mesh with no record or no world vertices is skipped before anything is written.
            if (!record || mesh->super.worldVerticesLength <= 0)
                continue;
            MiddlewareVertex* target = record->triangles->vertices;
            if (scratch) {
                // The scratch only grows: a vector already big enough for an earlier mesh is
                // reused.
                scratch->resize(std::max<size_t>(scratch->size(), static_cast<size_t>(record->triangles->vertexCount)));
                target = scratch->data();
            }
            // Straight into the record's x and y (5 floats per 20-byte record):
            // meshes are the bulk of the vertices, so no scratch copy (but
            // for a scratch skeleton, which leaves the records alone).
            int floats = std::min(mesh->super.worldVerticesLength, 2 * record->triangles->vertexCount);
            spVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, floats,
                                                    reinterpret_cast<float*>(target), 0, 5);
            attachmentColor = mesh->color;
            placed = true;
        } else {
            continue;
        }
        // A page without a texture has no texture index to draw with.
        if ((!writer && !scratch) || !record || !record->texture)
            continue;

        engine::middleware::BlendFunc blend =
            engine::middleware::spineBlendFunc(slot->data->blendMode, _premultipliedAlpha);
        int32_t textureIndex = record->texture->getRealTextureIndex();

        const spColor& slotColor = slot->color;
        // With premultiplied alpha the slot alpha scales the colour too: all colours 1 and slot
        // alpha 0.5 give 127.5 for r, g, b and a before colourByte, and without premultiplication
        // r, g and b stay 255.
        float multiplier = _premultipliedAlpha ? 255 * slotColor.a : 255;
        uint8_t r = engine::middleware::colourByte(attachmentColor.r * (multiplier * (skeletonColor.r * slotColor.r)));
        uint8_t g = engine::middleware::colourByte(attachmentColor.g * (multiplier * (skeletonColor.g * slotColor.g)));
        uint8_t b = engine::middleware::colourByte(attachmentColor.b * (multiplier * (skeletonColor.b * slotColor.b)));
        uint8_t a = engine::middleware::colourByte(attachmentColor.a * (255 * (skeletonColor.a * slotColor.a)));

        TriangleSet* triangles = record->triangles;
        // Posed meshes use all their vertices; regions their four corners at most.
        int vertexCount = placed ? triangles->vertexCount : std::min(triangles->vertexCount, 4);
        MiddlewareVertex* vertices = triangles->vertices;
        if (scratch) {
            scratch->resize(std::max<size_t>(scratch->size(), static_cast<size_t>(vertexCount)));
            vertices = scratch->data();
        }
        for (int k = 0; k < vertexCount; ++k) {
            // Region corners are copied from the scratch; meshes already hold their positions.
            if (!placed) {
                vertices[k].x = _worldVertices[2 * k];
                vertices[k].y = _worldVertices[2 * k + 1];
            }
            vertices[k].r = r;
            vertices[k].g = g;
            vertices[k].b = b;
            vertices[k].a = a;
        }
        // A scratch run has no writer, so its pieces are computed and dropped.
        if (writer)
            writer->addPiece(textureIndex, blend, vertices, static_cast<size_t>(vertexCount), triangles->indices,
                             static_cast<size_t>(triangles->indexCount));
    }

    return slotFloats;
}

void SpineRenderer::writeDebugBones()
{
    // The bone section begins with its float count, four per bone.
    _debugBuffer->appendFloat32(static_cast<float>(_skeleton->bonesCount) * 4);
    for (int i = 0; i < _skeleton->bonesCount; ++i) {
        const spBone* bone = _skeleton->bones[i];
        float length = bone->data->length;
        _debugBuffer->appendFloat32(bone->worldX);
        _debugBuffer->appendFloat32(bone->worldY);
        // The bone's end point lies length along its world x axis: at (10, 20) with length 5, m00
        // 1 and m10 0 the floats are 10, 20, 15 and 20.
        _debugBuffer->appendFloat32(bone->worldX + length * bone->m00);
        _debugBuffer->appendFloat32(bone->worldY + length * bone->m10);
    }
}

// getInstance, unlike the destructor's existingInstance, makes a manager when there is none.
void SpineRenderer::beginSchedule() { MiddlewareManager::getInstance()->addTimer(this); }
void SpineRenderer::stopSchedule() { MiddlewareManager::getInstance()->removeTimer(this); }
void SpineRenderer::onEnable() { MiddlewareManager::getInstance()->addTimer(this); }
void SpineRenderer::onDisable() { MiddlewareManager::getInstance()->removeTimer(this); }

void SpineRenderer::updateWorldTransform()
{
    // Each of these is a no-op without a skeleton.
    if (_skeleton)
        spSkeleton_updateWorldTransform(_skeleton);
}

void SpineRenderer::setToSetupPose()
{
    if (_skeleton)
        spSkeleton_setToSetupPose(_skeleton);
}

void SpineRenderer::setBonesToSetupPose()
{
    if (_skeleton)
        spSkeleton_setBonesToSetupPose(_skeleton);
}

void SpineRenderer::setSlotsToSetupPose()
{
    if (_skeleton)
        spSkeleton_setSlotsToSetupPose(_skeleton);
}

spBone* SpineRenderer::findBone(const std::string& boneName) const
{
    return _skeleton ? spSkeleton_findBone(_skeleton, boneName.c_str()) : nullptr;
}

spSlot* SpineRenderer::findSlot(const std::string& slotName) const
{
    return _skeleton ? spSkeleton_findSlot(_skeleton, slotName.c_str()) : nullptr;
}

bool SpineRenderer::setSkin(const char* skinName)
{
    return _skeleton && spSkeleton_setSkinByName(_skeleton, skinName) != 0;
}

bool SpineRenderer::setSkin(const std::string& skinName)
{
    // An empty name is passed as null, which the runtime takes as no skin; an unknown name returns
    // false.
    return setSkin(skinName.empty() ? nullptr : skinName.c_str());
}

spAttachment* SpineRenderer::getAttachment(const std::string& slotName, const std::string& attachmentName) const
{
    if (!_skeleton)
        return nullptr;
    return spSkeleton_getAttachmentForSlotName(_skeleton, slotName.c_str(), attachmentName.c_str());
}

bool SpineRenderer::setAttachment(const std::string& slotName, const char* attachmentName)
{
    // False with no skeleton or when the runtime reports the slot or attachment not found.
    return _skeleton && spSkeleton_setAttachment(_skeleton, slotName.c_str(), attachmentName) != 0;
}

bool SpineRenderer::setAttachment(const std::string& slotName, const std::string& attachmentName)
{
    // An empty name becomes null, which the runtime takes as clearing the slot's attachment.
    return setAttachment(slotName, attachmentName.empty() ? nullptr : attachmentName.c_str());
}

se::Object* SpineRenderer::getMaterialData() const
{
    // Null until initialize has made the material buffer.
    return _materialBuffer ? _materialBuffer->scriptArray() : nullptr;
}

// Null until a frame has been drawn with slot or bone debugging on.
se::Object* SpineRenderer::getDebugData() const { return _debugBuffer ? _debugBuffer->scriptArray() : nullptr; }

} // namespace spine
