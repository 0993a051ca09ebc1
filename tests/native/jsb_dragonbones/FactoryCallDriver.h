// Runs the random factory calls of factory_calls.js in a launched script
// engine, one seed after another, with an engine restart (and so the
// DragonBones after-cleanup hook) after each. Between steps it checks the
// rule the calls must never break: whatever the process-wide factory files
// and whatever a live armature uses is alive and out of the pool (clearPool
// and the pool limits free pooled objects only, so a held object in the pool
// is a use after free waiting to happen). Used by the bounded run in the
// tests and by the long run of dragonbones_factory_soak.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <typeinfo>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/Ref.h"
#include "editor-support/dragonbones/EngineFactory.h"
#include "kits/dragonbones/DragonBonesHeaders.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"

#if defined(__SANITIZE_ADDRESS__)
#define DB_CALLS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DB_CALLS_SANITIZER 1
#endif
#endif
#if DB_CALLS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace dbcalls {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sends one standard stream to a file while it lives and gives back what was
// written. Sanitizer reports keep going to the real standard error.
class Redirect {
public:
    Redirect(int fd, const std::string& path) : fd_(fd), path_(path)
    {
        std::fflush(nullptr);
        saved_ = dup(fd);
        int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(file, fd);
        close(file);
#if DB_CALLS_SANITIZER
        if (fd == STDERR_FILENO)
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(saved_)));
#endif
    }
    ~Redirect() { release(); }
    std::string release()
    {
        if (saved_ < 0)
            return text_;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
#if DB_CALLS_SANITIZER
        if (fd_ == STDERR_FILENO)
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(STDERR_FILENO)));
#endif
        text_ = readFile(path_);
        std::remove(path_.c_str());
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
    std::string text_;
};

// A description of the first held object found released, empty when none.
inline std::string findHeldButReleased(const std::vector<std::string>& names)
{
    using namespace dragonBones;
    const std::vector<BaseObject*>& all = BaseObject::getAllObjects();
    const std::unordered_set<const BaseObject*> live(all.begin(), all.end());
    auto released = [&live](const BaseObject* object) {
        return object && (!live.count(object) || object->isInPool());
    };
    if (EngineFactory::isInit()) {
        EngineFactory* factory = EngineFactory::getFactory();
        for (const std::string& name : names) {
            if (released(factory->getDragonBonesData(name)))
                return "data filed under '" + name + "'";
            std::vector<TextureAtlasData*>* atlases = factory->getTextureAtlasData(name);
            for (size_t i = 0; atlases && i < atlases->size(); ++i) {
                TextureAtlasData* atlas = (*atlases)[i];
                if (released(atlas))
                    return "atlas filed under '" + name + "'";
                for (const auto& texture : atlas->textures)
                    if (released(texture.second))
                        return "texture '" + texture.first + "' of an atlas filed under '" + name + "'";
            }
        }
    }
    for (BaseObject* object : all) {
        if (object->isInPool() || object->getClassTypeIndex() != Armature::getTypeIndex())
            continue;
        auto* armature = static_cast<Armature*>(object);
        if (!armature->_armatureData)
            continue;
        const std::string what = "a live armature's ";
        if (released(armature->_armatureData))
            return what + "armature data";
        for (BaseObject* used : armature->_usedData)
            if (released(used))
                return what + "data it uses (" + (live.count(used) ? typeid(*used).name() : "freed") + ")";
        if (released(armature->_animation))
            return what + "animation";
        for (Bone* bone : armature->_bones)
            if (released(bone))
                return what + "bone";
        for (Slot* slot : armature->_slots) {
            if (released(slot))
                return what + "slot";
            for (TextureData* texture : slot->_textureDatas)
                if (released(texture))
                    return what + "slot's texture";
            if (released(slot->_textureData))
                return what + "slot's shown texture";
            for (const auto& entry : slot->_displayList)
                if (entry.second == DisplayType::Armature && released(static_cast<Armature*>(entry.first)))
                    return what + "slot's child armature";
            if (released(slot->_childArmature))
                return what + "slot's shown child armature";
        }
    }
    return std::string();
}

struct SeedResult {
    std::string failure;   // empty when the seed ran clean
    std::string counts;    // the calls made, by kind, and the objects alive at the end
};

class Driver {
public:
    explicit Driver(const std::string& sourceDir)
        : script_(readFile(sourceDir + "/tests/native/jsb_dragonbones/factory_calls.js")),
          skeleton_(readFile(sourceDir + "/tests/fixtures/dragonbones/hero_ske.json")),
          atlas_(readFile(sourceDir + "/tests/fixtures/dragonbones/hero_tex.json"))
    {
        char pattern[] = "/tmp/db_factory_calls_XXXXXX";
        if (mkdtemp(pattern))
            writable_ = pattern;
        engine::FileUtils::getInstance()->setWritablePath(writable_);
        launch();
    }
    ~Driver()
    {
        se::ScriptEngine::shared()->cleanup();
        std::filesystem::remove_all(writable_);
    }

    bool ready() const { return !script_.empty() && !skeleton_.empty() && !atlas_.empty() && launched_; }

    // Makes count calls of one seed in steps of stepSize, then restarts the
    // engine; the bindings' own lines (refusals, failed conversions) go to a
    // scratch file.
    SeedResult run(unsigned seed, long count, long stepSize = 50)
    {
        SeedResult result;
        std::vector<std::string> names;
        {
            Redirect quiet(STDERR_FILENO, writable_ + "/stderr.txt");
            setString("skeText", skeleton_);
            setString("atlasText", atlas_);
            if (!eval(script_) || !eval("factoryCalls.start(" + std::to_string(seed) + ", skeText, atlasText)")) {
                result.failure = "the driver did not start";
                return result;
            }
            se::Value value;
            eval("factoryCalls.names.join('\\n')", &value);
            std::stringstream list(value.asDisplayString());
            for (std::string name; std::getline(list, name);)
                names.push_back(name);
            names.push_back(""); // getline drops the last, empty name
            for (long made = 0; made < count && result.failure.empty(); made += stepSize) {
                const long now = std::min(stepSize, count - made);
                if (!eval("factoryCalls.step(" + std::to_string(now) + ")")) {
                    result.failure = "a step failed to run";
                    break;
                }
                // The end of a frame: detaches deferred by a collection run.
                engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
                std::string held = findHeldButReleased(names);
                if (!held.empty())
                    result.failure = "after call " + std::to_string(made + now) + ": " + held + " is released";
            }
            eval("factoryCalls.counts()", &value);
            result.counts = value.asDisplayString() + ", live objects " +
                            std::to_string(dragonBones::BaseObject::getAllObjects().size());
            eval("factoryCalls.finish(); forceGC();");
            engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        }
        Redirect out(STDOUT_FILENO, writable_ + "/stdout.txt");
        restart();
        const std::string cleanup = out.release();
        if (result.failure.empty() && cleanup.find("Leak dragonbones object") != std::string::npos)
            result.failure = "the clean-up left objects behind:\n" + cleanup;
        if (result.failure.empty() && !dragonBones::BaseObject::getAllObjects().empty())
            result.failure = "objects outlived the clean-up";
        return result;
    }

private:
    void launch()
    {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        jsb_register_all_modules();
        launched_ = engine->launch();
    }
    void restart()
    {
        se::ScriptEngine::shared()->cleanup();
        launch();
    }
    bool eval(const std::string& source, se::Value* out = nullptr)
    {
        return se::ScriptEngine::shared()->evalString(source.c_str(), static_cast<ssize_t>(source.size()), out,
                                                      "factory_calls.js");
    }
    void setString(const char* name, const std::string& text)
    {
        se::Value value;
        value.assignString(text);
        se::ScriptEngine::shared()->globalObject()->writeProperty(name, value);
    }

    std::string script_, skeleton_, atlas_, writable_;
    bool launched_ = false;
};

} // namespace dbcalls
