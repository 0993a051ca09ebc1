// Helpers for the Spine kit's tests: fixture files, captured log lines, a
// loader that needs no atlas, and a deep comparison of skeleton data.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kits/spine/spine.h"

namespace spinetest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture(const char* name) { return std::string(ENGINE_FIXTURES_DIR) + "/spine/" + name; }
inline std::string generated(const char* name) { return std::string(SPINE_GENERATED_DIR) + "/" + name; }

// Collects the kit's log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        spSetLogHook([](const char* line) { lines().push_back(line); });
    }
    ~LogCapture() { spSetLogHook(nullptr); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    bool contains(const std::string& text) const {
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// Makes every kind of attachment without an atlas (region geometry stays
// empty), so any skeleton data can be read.
inline spAttachment* plainCreate(spAttachmentLoader*, spSkin*, spAttachmentType type, const char* name,
                                 const char*) {
    return spAttachment_create(type, name);
}

inline spAttachmentLoader* makePlainLoader() {
    auto* loader = static_cast<spAttachmentLoader*>(spCalloc(1, sizeof(spAttachmentLoader)));
    spAttachmentLoader_init(loader, nullptr, plainCreate, nullptr, nullptr);
    return loader;
}

// Owns an atlas, a loader over it and skeleton data read through it.
struct Loaded {
    spAtlas* atlas = nullptr;
    spAtlasAttachmentLoader* loader = nullptr;
    spSkeletonData* data = nullptr;
    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        spSkeletonData_dispose(data);
        spAttachmentLoader_dispose(loader ? &loader->super : nullptr);
        spAtlas_dispose(atlas);
    }
};

inline void loadHero(Loaded& out, bool binary, float scale = 1) {
    out.atlas = spAtlas_createFromFile(fixture("hero.atlas").c_str(), nullptr);
    ASSERT_NE(out.atlas, nullptr);
    out.loader = spAtlasAttachmentLoader_create(out.atlas);
    if (binary) {
        std::string bytes = readFile(generated("hero.skel"));
        spSkeletonBinary* reader = spSkeletonBinary_create(&out.loader->super);
        reader->scale = scale;
        out.data = spSkeletonBinary_readSkeletonData(reader, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                     static_cast<int>(bytes.size()));
        spSkeletonBinary_dispose(reader);
    } else {
        std::string json = readFile(fixture("hero.json"));
        spSkeletonJson* reader = spSkeletonJson_create(&out.loader->super);
        reader->scale = scale;
        out.data = spSkeletonJson_readSkeletonData(reader, json.data(), static_cast<int>(json.size()));
        spSkeletonJson_dispose(reader);
    }
    ASSERT_NE(out.data, nullptr);
}

// Field-by-field comparison of two skeleton data (editor colours aside;
// timelines in their order).
void expectSameData(const spSkeletonData* a, const spSkeletonData* b);

}  // namespace spinetest
