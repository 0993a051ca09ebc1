// Shared fixture of the Spine integration tests: a launched script engine
// with the whole module list (the renderers' buffers are script arrays), a GL
// context for the middleware manager, the hero fixture loaded with two
// middleware textures (index 1 for hero.png, 2 for hero2.png), and readers
// of what one manager pass wrote.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "GLTestSupport.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "editor-support/Texture2D.h"
#include "editor-support/spine-support/SpineAnimation.h"
#include "editor-support/spine-support/SpineRuntimeHooks.h"
#include "tests/native/jsb_engine/EngineBindingTestSupport.h"

namespace spinetest {

using engine::middleware::MiddlewareVertex;

// Builds a path under the build's fixture directory: fixture("hero.atlas") gives
// ENGINE_FIXTURES_DIR + "/spine/hero.atlas".
inline std::string fixture(const char* name) { return std::string(ENGINE_FIXTURES_DIR) + "/spine/" + name; }

// Reads the whole file as bytes into one string, so a file that cannot be opened yields an empty
// string rather than an error.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The independently computed poses of tests/fixtures/spine/reference.py.
inline const rapidjson::Value& referenceSample(const char* animation, double time)
{
    // The parsed reference lives for the whole run and is re-read only while it is not yet an
    // object, so a failed parse is tried again on the next call.
    static rapidjson::Document document;
    if (!document.IsObject()) {
        std::string text = readFile(std::string(SPINE_GENERATED_DIR) + "/hero-reference.json");
        document.Parse(text.c_str());
    }
    // Only samples with flipX false match, and time is compared with ==, so callers must pass
    // exactly the value the reference holds, such as 0.25, not a sum that rounds differently.
    for (const auto& sample : document["samples"].GetArray()) {
        if (std::strcmp(sample["animation"].GetString(), animation) == 0 && sample["time"].GetDouble() == time &&
            !sample["flipX"].GetBool())
            return sample;
    }
    // When nothing matches, the test is marked failed and gets a static null value back instead of
    // a sample.
    static rapidjson::Value none;
    ADD_FAILURE() << "no reference sample " << animation << " at " << time;
    return none;
}

// Holds one reference on a renderer and gives it back.
template <class T>
class Held {
public:
    // Takes over a reference the caller already holds and adds none; the destructor gives back
    // exactly that one, and copying is deleted so it is never dropped twice.
    explicit Held(T* object = nullptr) : _object(object) {}
    ~Held()
    {
        if (_object)
            _object->dropRef();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return _object; }
    T* get() const { return _object; }

private:
    T* _object;
};

class SpineIntegrationTest : public EngineBindingTest {
protected:
    void SetUp() override
    {
        // The GL view is made before the base SetUp launches the engine.
        view = gltest::makeView();
        EngineBindingTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            textures[i] = new engine::middleware::Texture2D();
            // textures[i] gets real index i + 1.
            textures[i]->setRealTextureIndex(i + 1);
        }
    }
    void TearDown() override
    {
        for (auto* texture : textures)
            texture->dropRef();
        // The page loader is cleared before the engine stops, and the manager is destroyed last,
        // so the next test starts with a new instance.
        setSpinePageTextureLoader(nullptr);
        EngineBindingTest::TearDown();
        engine::middleware::MiddlewareManager::destroyInstance();
    }

    // Page file names ending in hero.png and hero2.png get the two textures.
    static engine::middleware::Texture2D* heroPages(const char* path)
    {
        // Matches a path that ends in "/hero.png" or the bare name, so "x/superhero.png" gets
        // nullptr; the function is static so it can serve as a plain loader pointer, reaching the
        // fixture only through current.
        std::string name = path;
        auto endsWith = [&](const char* tail) {
            size_t n = std::strlen(tail);
            return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
        };
        if (endsWith("/hero.png") || name == "hero.png")
            return current->textures[0];
        if (endsWith("/hero2.png") || name == "hero2.png")
            return current->textures[1];
        return nullptr;
    }

    // An atlas read from the fixture with the test's textures (or none).
    spAtlas* heroAtlas(bool withTextures = true)
    {
        // current must be set before the atlas is read, since heroPages finds the textures only
        // through it; the loader is installed just for this one read and cleared right after.
        current = this;
        installSpineRuntimeHooks();
        setSpinePageTextureLoader(withTextures ? heroPages : nullptr);
        spAtlas* atlas = spAtlas_createFromFile(fixture("hero.atlas").c_str(), nullptr);
        setSpinePageTextureLoader(nullptr);
        return atlas;
    }

    template <class T = spine::SpineAnimation>
    T* loadHero(bool withTextures = true, const std::string& skeletonFile = fixture("hero.json"))
    {
        T* renderer = new T();
        // Each renderer gets a freshly read atlas.
        renderer->initWithJsonFile(skeletonFile, heroAtlas(withTextures), 1);
        return renderer;
    }

    static engine::middleware::MiddlewareManager* manager()
    {
        return engine::middleware::MiddlewareManager::getInstance();
    }
    // Runs one manager update; vertices() and indices() then read what that pass wrote.
    static void pass(float dt) { manager()->update(dt); }

    static std::vector<MiddlewareVertex> vertices()
    {
        auto& buffer = manager()->vertexBuffer();
        const auto* first = reinterpret_cast<const MiddlewareVertex*>(buffer.bytes());
        // The count is writePosition over the vertex size: with 24-byte vertices, a write position
        // of 72 gives 3 vertices.
        return {first, first + buffer.writePosition() / sizeof(MiddlewareVertex)};
    }
    static std::vector<uint16_t> indices()
    {
        auto& buffer = manager()->indexBuffer();
        const auto* first = reinterpret_cast<const uint16_t*>(buffer.bytes());
        // Indices are 16-bit, so the count is writePosition / 2.
        return {first, first + buffer.writePosition() / 2};
    }
    template <class Word>
    static std::vector<Word> words(se::Object* array, size_t count)
    {
        uint8_t* bytes = nullptr;
        size_t length = 0;
        // A null array, or one that is not a typed array, gives an empty vector.
        if (!array || !array->typedArrayBytes(&bytes, &length))
            return {};
        const auto* first = reinterpret_cast<const Word*>(bytes);
        // The count is capped at the array's length: asking for 128 uint32_t words from a 40-byte
        // array gives 10.
        return {first, first + std::min(count, length / sizeof(Word))};
    }
    static std::vector<uint32_t> material(spine::SpineRenderer* renderer, size_t count = 128)
    {
        return words<uint32_t>(renderer->getMaterialData(), count);
    }

    // The positions of vertices [first, first + count) as x, y pairs.
    static std::vector<float> positions(const std::vector<MiddlewareVertex>& v, size_t first, size_t count)
    {
        // Stops at the vector's end, so a range past it gives fewer values and expectNear then
        // fails on the size.
        std::vector<float> out;
        for (size_t i = first; i < first + count && i < v.size(); ++i) {
            out.push_back(v[i].x);
            out.push_back(v[i].y);
        }
        return out;
    }

    static void expectNear(const rapidjson::Value& expected, const std::vector<float>& actual,
                           const std::string& what)
    {
        // ASSERT returns only from this helper; after a size mismatch no element is compared.
        ASSERT_EQ(expected.Size(), actual.size()) << what;
        for (unsigned i = 0; i < expected.Size(); ++i) {
            double e = expected[i].GetDouble();
            // The tolerance is absolute 2e-3 for |e| up to 1 and relative above that: e = 500
            // allows 1.0.
            EXPECT_NEAR(actual[i], e, 2e-3 * std::max(1.0, std::fabs(e))) << what << " [" << i << "]";
        }
    }

    std::unique_ptr<EngineGLView> view;
    engine::middleware::Texture2D* textures[2] = {};
    // Static so the static heroPages can reach the running fixture; heroAtlas sets it.
    static inline SpineIntegrationTest* current = nullptr;
};

} // namespace spinetest
