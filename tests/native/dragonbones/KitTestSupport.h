// A small host for the DragonBones kit in tests: an atlas and texture type, a
// slot that records its hooks (and computes mesh vertices the way a renderer
// would), a proxy that records events, and a factory that builds with them.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kits/dragonbones/DragonBonesHeaders.h"

namespace dbtest {

using namespace dragonBones;

// Opens the file in binary mode so the bytes come back exactly as stored, which matters for DBDT
// fixtures as well as JSON.
inline std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(ENGINE_FIXTURES_DIR) + "/dragonbones/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A concrete texture type with nothing added, so the kit's texture pool has something to hand out
// for this host.
class TestTexture : public TextureData {
    BIND_CLASS_TYPE_A(TestTexture);

public:
    TestTexture() = default;
};

class TestAtlas : public TextureAtlasData {
    BIND_CLASS_TYPE_A(TestAtlas);

public:
    TestAtlas() = default;
    // The page pointer passed to the factory when this atlas is built, cleared with the rest of
    // the atlas so a pooled atlas taken again does not keep an earlier page.
    void* page = nullptr;
    void _onClear() override {
        TextureAtlasData::_onClear();
        page = nullptr;
    }
    // Each texture the atlas parses is borrowed from the TestTexture pool, so parsing an atlas
    // needs no renderer.
    TextureData* createTexture() const override { return BaseObject::borrowObject<TestTexture>(); }
};

// Shared hook log: "slotName:hook".
inline std::vector<std::string>& hookLog() {
    // One static log for every slot in the process; entries pile up across tests until a test
    // clears it.
    static std::vector<std::string> log;
    return log;
}

// Off in the benchmark, where the log itself would allocate.
inline bool& recordHooks() {
    // Checked by every RecordingSlot::record call, so turning it off stops all logging at once.
    static bool on = true;
    return on;
}

// A slot whose display hooks only log "slotName:hook", except the mesh hook, which also fills
// meshVertices, so tests can check both the order of hooks and the final geometry.
class RecordingSlot : public Slot {
    BIND_CLASS_TYPE_A(RecordingSlot);

public:
    RecordingSlot() = default;
    // Mesh vertices in armature space (weighted) or slot space (plain).
    std::vector<float> meshVertices;

    void _onClear() override {
        Slot::_onClear();
        meshVertices.clear();
    }
    void record(const char* hook) {
        if (recordHooks()) hookLog().push_back(getName() + ":" + hook);
    }
    void _initDisplay(void*, bool) override { record("initDisplay"); }
    void _disposeDisplay(void*, bool) override { record("disposeDisplay"); }
    void _onUpdateDisplay() override { record("onUpdateDisplay"); }
    void _addDisplay() override { record("addDisplay"); }
    void _replaceDisplay(void*, bool) override { record("replaceDisplay"); }
    void _removeDisplay() override { record("removeDisplay"); }
    void _updateZOrder() override { record("updateZOrder"); }
    void _updateFrame() override {
        record("updateFrame");
        // Raising all three dirty flags after each frame change makes the slot's update treat
        // visibility, blend mode and color as changed as well.
        _visibleDirty = _blendModeDirty = _colorDirty = true;
    }
    void _updateMesh() override {
        record("updateMesh");
        computeMesh();
    }
    void _updateTransform() override { record("updateTransform"); }
    void _identityTransform() override { record("identityTransform"); }
    void _updateVisible() override { record("updateVisible"); }
    void _updateBlendMode() override { record("updateBlendMode"); }
    void _updateColor() override { record("updateColor"); }

    // Reads the geometry block as the parsers lay it out: intArray[offset] holds the vertex count.
    // Weighted meshes store, for each vertex, a bone count and then that many bone indices in
    // intArray, plus a (weight, x, y) triple per bone in floatArray. The result is the weighted
    // sum of each bone's matrix applied to its local point. For example, one bone with weight 1,
    // local point (0, 0) and tx 0, ty 10 gives the vertex (0, 10).
    void computeMesh() {
        if (_deformVertices == nullptr || _deformVertices->verticesData == nullptr) return;
        const VerticesData* v = _deformVertices->verticesData;
        const DragonBonesData* d = v->data;
        // The count is read as an unsigned 16-bit value, so a stored word above 32767 becomes a
        // large count rather than a negative one.
        const unsigned n = static_cast<std::uint16_t>(d->intArray[v->offset]);
        const float scale = _armature->_armatureData->scale;
        const std::vector<float>& deform = _deformVertices->vertices;
        // Starting from n*2 zeroes means a vertex with no bone entries, or whose bones are all
        // missing, stays at (0, 0).
        meshVertices.assign(n * 2, 0.0f);
        if (v->weight != nullptr) {
            const unsigned w = v->weight->offset;
            const unsigned boneCount = static_cast<unsigned>(d->intArray[w]);
            unsigned q = v->weight->floatOffset;
            // The vertex records start after the bone count, the word that follows it and the
            // boneCount bone indices.
            unsigned p = w + 2 + boneCount;
            unsigned k = 0;
            for (unsigned i = 0; i < n; ++i) {
                const int count = d->intArray[p++];
                float x = 0.0f, y = 0.0f;
                for (int j = 0; j < count; ++j) {
                    const int boneIndex = d->intArray[p++];
                    Bone* bone = _deformVertices->bones[boneIndex];
                    float lx = d->floatArray[q + 1] * scale;
                    float ly = d->floatArray[q + 2] * scale;
                    // Deform offsets are consumed one pair per bone entry, not per vertex, and
                    // only when the slot has any deform values at all.
                    if (!deform.empty()) {
                        lx += deform[k];
                        ly += deform[k + 1];
                        k += 2;
                    }
                    const float weight = d->floatArray[q];
                    // q and k move on before the null-bone check, so a missing bone does not shift
                    // the triples or deform pairs of the entries after it.
                    q += 3;
                    if (bone == nullptr) continue;
                    const Matrix& m = bone->globalTransformMatrix;
                    x += weight * (m.a * lx + m.c * ly + m.tx);
                    y += weight * (m.b * lx + m.d * ly + m.ty);
                }
                meshVertices[i * 2] = x;
                meshVertices[i * 2 + 1] = y;
            }
        } else {
            const unsigned f = v->floatOffset;
            for (unsigned i = 0; i < n * 2; ++i) {
                // Plain meshes are already in slot space: each float is scaled and has its deform
                // offset, if any, added index for index.
                meshVertices[i] = d->floatArray[f + i] * scale + (deform.empty() ? 0.0f : deform[i]);
            }
        }
    }
};

class TestProxy : public IArmatureProxy {
public:
    Armature* armature = nullptr;
    std::set<std::string> listening;
    // With listenAll true, every event type counts as listened to; set it to false and only types
    // added through addDBEventListener are dispatched.
    bool listenAll = true;
    std::vector<std::string>* events = nullptr;
    std::function<void(EventObject*)> onEvent;
    int inits = 0, clears = 0, updates = 0;

    bool hasDBEventListener(const std::string& type) const override {
        return listenAll || listening.count(type) > 0;
    }
    void dispatchDBEvent(const std::string& type, EventObject* value) override {
        // A proxy with no event list records nothing and does not call onEvent either.
        if (events == nullptr) return;
        // Lines read "armature>type", then ":name" and "@state" when present; "?" stands in when
        // the event has no armature.
        std::string line = (value->armature != nullptr ? value->armature->getName() : "?") + ">" + type;
        if (!value->name.empty()) line += ":" + value->name;
        if (value->animationState != nullptr) line += "@" + value->animationState->name;
        events->push_back(line);
        if (onEvent) onEvent(value);
    }
    void addDBEventListener(const std::string& type, const std::function<void(EventObject*)>&) override {
        listening.insert(type);
    }
    void removeDBEventListener(const std::string& type, const std::function<void(EventObject*)>&) override {
        listening.erase(type);
    }
    void dbInit(Armature* value) override {
        armature = value;
        ++inits;
    }
    void dbClear() override {
        armature = nullptr;
        ++clears;
    }
    void dbUpdate() override { ++updates; }
    void dispose(bool) override {
        if (armature != nullptr) armature->dispose();
    }
    Armature* getArmature() const override { return armature; }
    Animation* getAnimation() const override { return armature != nullptr ? armature->getAnimation() : nullptr; }
};

class TestFactory : public BaseFactory {
public:
    // The proxy given to the DragonBones instance itself; it writes to the same events list as the
    // armature proxies.
    TestProxy soundManager;
    // One proxy per armature built, owned here so its pointer stays valid for the armature's whole
    // life, even after dbClear.
    std::vector<std::unique_ptr<TestProxy>> proxies;
    std::vector<std::string> events;

    TestFactory() {
        soundManager.events = &events;
        _dragonBones = new DragonBones(&soundManager);
    }
    // Armatures a test left alive go back to their pools with the factory
    // that built them (their proxies go with it), so that no later test
    // returning everything reaches a proxy or instance that is gone.
    ~TestFactory() override {
        clear(true);
        for (auto& proxy : proxies) {
            if (proxy->armature != nullptr) proxy->armature->returnToPool();
        }
        delete _dragonBones;
    }
    DragonBones* instance() { return _dragonBones; }
    // Only valid for armatures built by this factory, whose proxy is always a TestProxy.
    TestProxy* proxyOf(Armature* armature) {
        return static_cast<TestProxy*>(armature->getProxy());
    }

protected:
    TextureAtlasData* onBuildTextureAtlasData(TextureAtlasData* atlas, void* page) const override {
        // The base calls this twice: first with no atlas, to get an empty TestAtlas to parse into,
        // then with that atlas, to attach the page.
        if (atlas == nullptr) return BaseObject::borrowObject<TestAtlas>();
        static_cast<TestAtlas*>(atlas)->page = page;
        return atlas;
    }
    Armature* onBuildArmature(const BuildArmaturePackage& dataPackage) const override {
        // The base hook is const, but each build has to store a new proxy in the factory.
        auto* self = const_cast<TestFactory*>(this);
        self->proxies.push_back(std::make_unique<TestProxy>());
        TestProxy* proxy = self->proxies.back().get();
        proxy->events = &self->events;
        Armature* armature = BaseObject::borrowObject<Armature>();
        // The proxy is passed both as the armature's display and as its proxy.
        armature->init(dataPackage.armature, proxy, proxy, _dragonBones);
        return armature;
    }
    Slot* onBuildSlot(const BuildArmaturePackage&, const SlotData* slotData, Armature* armature) const override {
        auto* slot = BaseObject::borrowObject<RecordingSlot>();
        // The slot is its own display and its own mesh display, so every display hook lands on
        // this RecordingSlot.
        slot->init(slotData, armature, slot, slot);
        return slot;
    }
};

// The DBDT form of a header with no array data (every array empty): the
// signature, a version word, the header's length and the header itself.
inline std::string dbdtWithoutArrays(std::string header) {
    // Twelve zeroes give six empty arrays as (offset, length) pairs. The text is inserted just
    // after the first '{', so the header must be a JSON object with at least one member, or a
    // trailing comma is left behind.
    const std::string empty = "\"offset\": [0,0,0,0,0,0,0,0,0,0,0,0], ";
    header.insert(header.find('{') + 1, empty);
    std::string out = "DBDT";
    // Four zero bytes for the version word.
    out.append(4, '\0');
    const auto length = static_cast<std::uint32_t>(header.size());
    // The header length is written least significant byte first, whatever the host's byte order.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xff);
    return out + header;
}

// Loads the hero fixture (skeleton and atlas) into the factory.
inline DragonBonesData* loadHero(TestFactory& factory, const std::string& skeleton = "hero_ske.json") {
    // The atlas is parsed before the skeleton, with no page.
    const std::string atlas = readFixture("hero_tex.json");
    factory.parseTextureAtlasData(atlas.data(), atlas.size(), nullptr);
    const std::string data = readFixture(skeleton);
    return factory.parseDragonBonesData(data.data(), data.size());
}

}  // namespace dbtest
