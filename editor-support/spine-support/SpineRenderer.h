// spine::SpineRenderer: one Spine skeleton turned into render data. It owns
// the skeleton with its data, atlas and attachment loader, registers with the
// process-wide middleware manager, and in every pass of that manager writes
// the skeleton's current pose into the shared vertex and index buffers, its
// own material list and, when asked, debug data of slots and bones (layout in
// editor-support/MiddlewareRenderData.h). It never poses the skeleton itself:
// scripts call updateWorldTransform, and spine::SpineAnimation poses it after
// drawing.
//
// Operations on a renderer without a skeleton (not initialised, or skeleton
// data that could not be read) do nothing and answer null or false. A second
// initialisation replaces atlas, loader, data and skeleton; the old ones are
// disposed once no runtime call of this renderer is running (a listener may
// re-initialise from inside one). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Ref.h"
#include "base/Types.h"
#include "editor-support/IMiddleware.h"
#include "editor-support/spine-support/SharedSkeletonData.h"
#include "kits/spine/spine.h"

struct EngineAttachmentLoader;

namespace se {
class Object;
}

namespace engine {
namespace middleware {
class IOTypedArray;
class MiddlewareManager;
class RenderDataWriter;
struct MiddlewareVertex;
}
} // namespace engine

namespace spine {

class AttachmentVertices;

class SpineRenderer : public engine::middleware::IMiddleware, public engine::Ref {
    // A run of consecutive cache lines.
    struct LineRun {
        uintptr_t first;
        size_t lines;
    };
    // First, so that it shares a cache line with the object's start (what
    // the manager asks for three renderers ahead): the cache lines a frame of
    // this renderer reads (skeleton, bones, slots, animation state and track
    // entries; when its skeleton data is not shared also the attachments and
    // their vertex records and the animations' timelines; the material list),
    // each once, in address order and as runs of consecutive lines (packed
    // records make a few long runs, so the list itself is a line or two), at
    // most kMaxFrameLines lines. With many
    // skeletons they have left the cache by the next pass; prefetchUpdate
    // asks for them before this renderer's turn. They are gathered again in
    // the frame after one whose signature (the skeleton, the attachment shown
    // in each draw-order place, the track entries and their animations)
    // differs from the gathering's, at most every kGatheringInterval frames.
    // Addresses only: a stale one (an attachment just replaced) costs a
    // wasted fetch, never a read.
    std::vector<LineRun> _frameRuns;
    size_t _frameLineCount = 0;
    std::vector<const void*> _frameLines; // gathering scratch: one line each
    uintptr_t _linesSignature = 0; // of the frame the lines were gathered in
    uintptr_t _frameSignature = 0; // of the frame being drawn
    bool _gatherLines = true;      // this frame gathers the lines
    bool _dataShared = false;      // at this gathering: see noteDataLines
    bool _drawn = false;           // a pass has drawn the skeleton
    unsigned _framesSinceGathering = 0;

public:
    // A default renderer (no skeleton), autoreleased.
    static SpineRenderer* create();
    // A renderer made from a JSON skeleton data file and an atlas file,
    // autoreleased; null when it cannot be allocated.
    static SpineRenderer* createWithFile(const std::string& skeletonDataFile, const std::string& atlasFile,
                                         float scale = 1);

    SpineRenderer();
    SpineRenderer(const std::string& skeletonDataFile, const std::string& atlasFile, float scale);
    ~SpineRenderer() override;
    SpineRenderer(const SpineRenderer&) = delete;
    SpineRenderer& operator=(const SpineRenderer&) = delete;

    // Writes the current pose while the process-wide manager is in its pass
    // (nothing otherwise, not even the skeleton's time advances).
    void update(float dt) override;
    void prefetchUpdate(int step) override;
    size_t frameBytes() const override { return _frameLineCount * 64; }
    // Makes the scratch and the material list and registers with the
    // process-wide manager.
    virtual void initialize();
    virtual AttachmentVertices* verticesOfRegion(spRegionAttachment* attachment) const;
    virtual AttachmentVertices* verticesOfMesh(spMeshAttachment* attachment) const;

    // Atlas from the file (its pages get no texture), then as the atlas form.
    // Renderers made from the same bytes at the same scale share their
    // skeleton data, loader and atlas (SharedSkeletonData.h).
    void initWithJsonFile(const std::string& skeletonDataFile, const std::string& atlasFile, float scale = 1);
    // Takes ownership of the atlas (never shared).
    void initWithJsonFile(const std::string& skeletonDataFile, spAtlas* atlas, float scale = 1);
    // The atlas built from its source, shared as the file form is.
    void initWithJsonFile(const std::string& skeletonDataFile, const SpineAtlasSource& atlas, float scale);
    void initWithBinaryFile(const std::string& skeletonDataFile, const std::string& atlasFile, float scale = 1);
    void initWithBinaryFile(const std::string& skeletonDataFile, spAtlas* atlas, float scale = 1);

    void beginSchedule();
    void stopSchedule();
    void onEnable();
    void onDisable();

    void updateWorldTransform();
    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    spBone* findBone(const std::string& boneName) const;
    spSlot* findSlot(const std::string& slotName) const;
    // Null: no skin (true). A name the data does not have: false.
    bool setSkin(const char* skinName);
    // The same, an empty name meaning no skin.
    bool setSkin(const std::string& skinName);
    spAttachment* getAttachment(const std::string& slotName, const std::string& attachmentName) const;
    // Null: the slot shows nothing. False when the slot or attachment is missing.
    bool setAttachment(const std::string& slotName, const char* attachmentName);
    // The same, an empty name meaning nothing.
    bool setAttachment(const std::string& slotName, const std::string& attachmentName);
    spSkeleton* getSkeleton() const { return _skeleton; }

    // A scale that is not a finite number is refused (logged) and the
    // previous one kept: it would make the animation's time NaN.
    void setTimeScale(float scale);
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    void setColor(const engine::ByteColor4& color) { _color = color; }
    void setDebugSlotsEnabled(bool enabled) { _debugSlots = enabled; }
    void setDebugBonesEnabled(bool enabled) { _debugBones = enabled; }
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }

    // The script arrays of the material list (Uint32Array) and the debug
    // data (Float32Array); null while the buffer does not exist.
    se::Object* getMaterialData() const;
    se::Object* getDebugData() const;

protected:
    // Marks a runtime call of this renderer in progress; disposals asked for
    // meanwhile wait until the outermost one ends, and so does the renderer's
    // own end: a last reference given up meanwhile (by a listener, or by a
    // collection a listener's script set off, finalizing the script object
    // of a renderer the game let go of) is given up at the end of the frame.
    class BusyScope {
    public:
        explicit BusyScope(SpineRenderer* renderer) : _renderer(renderer)
        {
            ++_renderer->_busy;
            _renderer->holdRef();
        }
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        SpineRenderer* _renderer;
    };

    static constexpr size_t kMaxFrameLines = 1024;
    static constexpr unsigned kGatheringInterval = 8;
    // Adds the cache lines of [block, block + bytes) to _frameLines.
    void noteLines(const void* block, size_t bytes);
    // The same for a record of the skeleton data (loader, atlas, attachments
    // and their vertex records, animations): none when other renderers share
    // the data, which the pass then reads often enough to keep it cached
    // (asking for it again per skeleton costs more than it saves).
    void noteDataLines(const void* block, size_t bytes)
    {
        if (!_dataShared)
            noteLines(block, bytes);
    }
    // Folds a pointer the lines depend on into this frame's signature.
    void signFrame(const void* pointer)
    {
        _frameSignature = _frameSignature * 31 + reinterpret_cast<uintptr_t>(pointer);
    }
    bool gatheringLines() const { return _gatherLines; }
    // After a drawn frame's last note: orders a fresh gathering and decides
    // whether the next frame gathers again.
    void endFrameLines();
    // The lines a frame of the skeleton as it stands would read, gathered
    // while a scene loads (at initialisation, and by an animation set up
    // before the first pass) so that the first pass, which reads them, need
    // not: the next gathering is due at a change of what is drawn, as after
    // a drawn frame.
    virtual void gatherLinesAhead();
    // Its first part: the signature and the renderer's own notes; false
    // without a skeleton (nothing is gathered).
    bool noteLinesAhead();
    bool hasDrawn() const { return _drawn; }
    // True for the first renderer of its skeleton data to ask (see
    // SpineAnimation::warmPassCode).
    bool takePassWarming() { return _skeletonData && _skeletonData->takePassWarming(); }

    bool isBusy() const { return _busy > 0; }
    // Disposes now, or when the outermost runtime call ends.
    void retire(std::function<void()> disposal);
    // One pass's writing (steps of update), without the re-entry test. True
    // when it posed and drew a skeleton (in the manager's pass).
    bool drawFrame(float dt);
    // The pieces of a skeleton's slots in draw order (of this renderer's
    // skeleton, or of a scratch one over the same data): each attachment's
    // world positions and colours written into its vertex record, then, with
    // a writer, into the shared buffers, and with debug slots on their
    // corners into the debug data; the debug floats written. Given scratch,
    // the positions and colours go there instead and nothing else is
    // written but the renderer's own world-vertex scratch: neither the
    // records, the debug data nor this frame's signature (a pass's code run
    // ahead of the first pass).
    float drawSlots(spSkeleton* skeleton, engine::middleware::RenderDataWriter* writer,
                    std::vector<engine::middleware::MiddlewareVertex>* scratch);
    // dt times the time scale; 0 when that is not a finite number (an
    // infinite frame step), so the pose stays where it is.
    float scaledStep(float dt) const;

    bool _ownsSkeletonData = true;
    // Both belong to _skeletonData (with the skeleton's data).
    spAtlas* _atlas = nullptr;
    EngineAttachmentLoader* _attachmentLoader = nullptr;
    std::vector<float> _worldVertices; // scratch: 2 floats per vertex of the largest attachment
    spSkeleton* _skeleton = nullptr;
    float _timeScale = 1;
    bool _paused = false;
    bool _debugSlots = false;
    bool _debugBones = false;
    engine::ByteColor4 _color{255, 255, 255, 255};
    bool _premultipliedAlpha = false;
    engine::middleware::IOTypedArray* _materialBuffer = nullptr;
    engine::middleware::IOTypedArray* _debugBuffer = nullptr;

private:
    // Atlas file to its source; false when the file form cannot share (a
    // page loader is set, or the file cannot be read: the runtime's own
    // reading then reports it).
    static bool atlasFileSource(const std::string& atlasFile, SpineAtlasSource* source);
    void initWithFile(SkeletonFormat format, const std::string& skeletonDataFile, const std::string& atlasFile,
                      float scale);
    // Replaces skeleton and data with a skeleton over the held data.
    void initWithData(const std::function<std::shared_ptr<SkeletonDataHold>()>& holdData);
    void flushRetired();
    void writeDebugBones();
    // Whether an attachment draws from the vertex record the loader made.
    bool drawsFromRecord(const spAttachment* attachment) const;
    // The notes of a frame's skeleton records, attachments, material list
    // and bones (what a frame of this renderer reads).
    void noteFrameRecords();
    // Asks the manager for room for the geometry of the attachments shown now.
    void reserveFrameRoom(engine::middleware::MiddlewareManager* manager);

    int _busy = 0;
    std::vector<std::function<void()>> _retired;
    // The skeleton data, loader and atlas, shared with the renderers made
    // from the same bytes.
    std::shared_ptr<SkeletonDataHold> _skeletonData;
};

} // namespace spine
