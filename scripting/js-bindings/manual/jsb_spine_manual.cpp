// Hand-written Spine bindings.
//
// spine._initSkeletonRenderer(renderer, skeleton data path, atlas text,
// textures, scale) builds a renderer from skeleton data in a file and an
// atlas given as text, whose pages take the middleware textures the script
// made (an object mapping page file names to middleware.Texture2D objects).
//
// "TrackEntry" is the script view of the runtime's track entries: one object
// per entry, rooted while the entry lives and cut loose from it when the
// runtime frees it, after which its functions and properties report a
// missing native object.
#include "scripting/js-bindings/manual/jsb_spine_manual.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor-support/Texture2D.h"
#include "editor-support/spine-support/SpineRenderer.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/js-bindings/manual/jsb_spine_conversions.h"
#include "scripting/script-engine/CleanupTask.h"

using engine::middleware::Texture2D;

namespace {

// Page file name to texture, one reference held on each while it exists.
class TexturesMap {
public:
    TexturesMap() = default;
    TexturesMap(const TexturesMap&) = delete;
    TexturesMap& operator=(const TexturesMap&) = delete;
    ~TexturesMap() { clear(); }

    void insert(const std::string& name, Texture2D* texture)
    {
        texture->holdRef();
        auto found = _textures.find(name);
        if (found != _textures.end()) {
            found->second->dropRef();
            found->second = texture;
        } else {
            _textures.emplace(name, texture);
        }
    }
    // Name and texture, in name order.
    std::vector<std::pair<std::string, Texture2D*>> entries() const
    {
        std::vector<std::pair<std::string, Texture2D*>> list(_textures.begin(), _textures.end());
        std::sort(list.begin(), list.end());
        return list;
    }
    void clear()
    {
        for (auto& entry : _textures)
            entry.second->dropRef();
        _textures.clear();
    }

private:
    std::unordered_map<std::string, Texture2D*> _textures;
};

// The jsb error line and the reason as it stands (no line end: the entry's
// "Failed to invoke" line continues it).
void reportReason(int line, const char* reason)
{
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, line,
            "js_register_spine_initSkeletonRenderer");
    fputs(reason, stderr);
    fflush(stderr);
}

// Every property of the object must be a middleware texture.
bool unpackTextures(const se::Value& value, TexturesMap* out)
{
    se::Object* object = value.asObject();
    std::vector<std::string> keys;
    if (!object || !object->listKeys(&keys))
        return false;
    for (const std::string& key : keys) {
        se::Value property;
        Texture2D* texture = nullptr;
        if (!object->readProperty(key.c_str(), &property) || !property.isObject() ||
            !jsb_unwrap_native(property, &texture) || !texture) {
            out->clear();
            return false;
        }
        out->insert(key, texture);
    }
    return true;
}

} // namespace

static bool js_register_spine_initSkeletonRenderer(se::State& s)
{
    const se::ValueList& args = s.arguments();
    if (args.size() != 5) {
        SE_REPORT_WRONG_ARGC(args.size(), 5);
        return false;
    }
    // A renderer of another class, or none at all, is refused: nothing may
    // be built through it.
    spine::SpineRenderer* renderer = nullptr;
    if (!jsb_unwrap_native(args[0], &renderer) || !renderer) {
        reportReason(__LINE__, "js_engine_sp_initSkeletonRenderer: Converting 'sgNode' failed!");
        return false;
    }
    std::string path;
    if (!jsb_unpack_string(args[1], &path)) {
        reportReason(__LINE__, "js_engine_sp_initSkeletonRenderer: Invalid json path!");
        return false;
    }
    std::string atlasText;
    if (!jsb_unpack_string(args[2], &atlasText)) {
        reportReason(__LINE__, "js_engine_sp_initSkeletonRenderer: Invalid atlas content!");
        return false;
    }
    TexturesMap textures;
    if (!unpackTextures(args[3], &textures)) {
        reportReason(__LINE__, "js_engine_sp_initSkeletonRenderer: Invalid textures!");
        return false;
    }
    float scale = 0;
    if (!jsb_unpack_float(args[4], &scale)) {
        reportReason(__LINE__, "js_engine_sp_initSkeletonRenderer: Invalid scale!");
        return false;
    }

    // Built from the text with the map's textures, or shared with the
    // renderers already made from the same bytes and textures.
    spine::SpineAtlasSource atlas;
    atlas.text = std::move(atlasText);
    atlas.pageTextures = textures.entries();
    renderer->initWithJsonFile(path, atlas, scale);
    return true;
}
SE_FUNCTION(js_register_spine_initSkeletonRenderer)

// --- TrackEntry ----------------------------------------------------------------------

namespace {

// Entries are wrapped as "TrackEntry" objects by jsb_wrap_native; a script's
// own `new spine.TrackEntry()` has no entry.
bool js_spine_TrackEntry_constructor(se::State&) { return true; }

template <spTrackEntry* spTrackEntry::*Link>
bool wrapLinked(se::State& s, const jsb_auto::Site& site)
{
    spTrackEntry* entry = jsb_auto::nativeOf<spTrackEntry>(s, site);
    if (!entry)
        return false;
    if (!s.arguments().empty()) {
        se::wrongArgumentCount(site.file, site.line, static_cast<int>(s.arguments().size()), 0);
        return false;
    }
    jsb_wrap_native(entry->*Link, &s.result());
    return true;
}

bool jsb_spine_TrackEntry_get_mixingFrom(se::State& s)
{
    return wrapLinked<&spTrackEntry::mixingFrom>(s, JSB_AUTO_SITE(jsb_spine_TrackEntry_get_mixingFrom));
}
bool jsb_spine_TrackEntry_get_next(se::State& s)
{
    return wrapLinked<&spTrackEntry::next>(s, JSB_AUTO_SITE(jsb_spine_TrackEntry_get_next));
}

// The runtime is about to free the entry: its script object goes now. Inside
// a collection the object cannot be unrooted yet, so that part waits for the
// end of the frame; the native pointer is cleared at once either way, so the
// script never reaches the freed entry.
void detachTrackEntry(spTrackEntry* entry)
{
    if (!se::NativePtrToSeObjectMap::exists())
        return;
    auto found = se::NativePtrToSeObjectMap::lookup(entry);
    if (found == se::NativePtrToSeObjectMap::noEntry())
        return;
    se::Object* object = found->second;
    se::NativePtrToSeObjectMap::remove(found);
    object->unbindNative(false);
    // The reference the object was made with, which its finalizer would
    // have dropped, is given back here with its root.
    auto release = [object] {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        if (engine->isValid() && !engine->isInCleanup()) {
            se::ScriptScope scope;
            engine->flushPendingException();
            object->unroot();
        }
        object->releaseRef();
    };
    if (se::ScriptEngine::shared()->isCollectingGarbage())
        CleanupTask::runWhenPoolClears(release);
    else
        release();
}

} // namespace

SE_FUNCTION(jsb_spine_TrackEntry_get_mixingFrom)
SE_FUNCTION(jsb_spine_TrackEntry_get_next)
static const jsb_auto::MemberAdder jsb_spine_TrackEntry_mixingFrom_member(
    jsb_auto::ClassOf<spTrackEntry>::members(),
    {jsb_auto::MemberKind::Method, "mixingFrom", SE_ENTRY(jsb_spine_TrackEntry_get_mixingFrom), nullptr});
static const jsb_auto::MemberAdder jsb_spine_TrackEntry_next_member(
    jsb_auto::ClassOf<spTrackEntry>::members(),
    {jsb_auto::MemberKind::Method, "next", SE_ENTRY(jsb_spine_TrackEntry_get_next), nullptr});

JSB_PROPERTY_READONLY(spTrackEntry, delay, jsb_spine_TrackEntry_get_delay)
JSB_PROPERTY_READONLY(spTrackEntry, trackIndex, jsb_spine_TrackEntry_get_trackIndex)
JSB_PROPERTY_READONLY(spTrackEntry, loop, jsb_spine_TrackEntry_get_loop)
JSB_PROPERTY_READONLY(spTrackEntry, eventThreshold, jsb_spine_TrackEntry_get_eventThreshold)
JSB_PROPERTY_READONLY(spTrackEntry, attachmentThreshold, jsb_spine_TrackEntry_get_attachmentThreshold)
JSB_PROPERTY_READONLY(spTrackEntry, drawOrderThreshold, jsb_spine_TrackEntry_get_drawOrderThreshold)
JSB_PROPERTY_READONLY(spTrackEntry, animationStart, jsb_spine_TrackEntry_get_animationStart)
JSB_PROPERTY_READONLY(spTrackEntry, animationEnd, jsb_spine_TrackEntry_get_animationEnd)
JSB_PROPERTY_READONLY(spTrackEntry, animationLast, jsb_spine_TrackEntry_get_animationLast)
JSB_PROPERTY_READONLY(spTrackEntry, nextAnimationLast, jsb_spine_TrackEntry_get_nextAnimationLast)
JSB_PROPERTY_READONLY(spTrackEntry, trackTime, jsb_spine_TrackEntry_get_trackTime)
JSB_PROPERTY_READONLY(spTrackEntry, trackLast, jsb_spine_TrackEntry_get_trackLast)
JSB_PROPERTY_READONLY(spTrackEntry, nextTrackLast, jsb_spine_TrackEntry_get_nextTrackLast)
JSB_PROPERTY_READONLY(spTrackEntry, trackEnd, jsb_spine_TrackEntry_get_trackEnd)
JSB_PROPERTY_READONLY(spTrackEntry, timeScale, jsb_spine_TrackEntry_get_timeScale)
JSB_PROPERTY_READONLY(spTrackEntry, alpha, jsb_spine_TrackEntry_get_alpha)
JSB_PROPERTY_READONLY(spTrackEntry, mixTime, jsb_spine_TrackEntry_get_mixTime)
JSB_PROPERTY_READONLY(spTrackEntry, mixDuration, jsb_spine_TrackEntry_get_mixDuration)
JSB_PROPERTY_READONLY(spTrackEntry, mixAlpha, jsb_spine_TrackEntry_get_mixAlpha)
JSB_PROPERTY_READONLY(spTrackEntry, timelinesFirstCount, jsb_spine_TrackEntry_get_timelinesFirstCount)
JSB_PROPERTY_READONLY(spTrackEntry, timelinesRotationCount, jsb_spine_TrackEntry_get_timelinesRotationCount)
JSB_PROPERTY_READONLY_PACKED(spTrackEntry, animation, jsb_spine_TrackEntry_get_animation, jsb_pack_spine_animation)
JSB_ADD_CONSTRUCTOR(spTrackEntry, js_spine_TrackEntry_constructor)
// The runtime owns the entries: the finalizer releases no native object.
JSB_FINALIZER(spTrackEntry, js_spine_TrackEntry_finalize)

bool js_register_spine_TrackEntry(se::Object* ns)
{
    jsb_auto::registerClass<spTrackEntry, void>(ns, "TrackEntry");
    spTrackEntry_setDisposeCallback([](spTrackEntry* entry) { detachTrackEntry(entry); });
    return true;
}

bool register_spine_manual_bindings(se::Object* global)
{
    se::Value holder;
    se::Object* ns = jsb_auto::namespaceObject(global, "spine", &holder);
    ns->addFunction("_initSkeletonRenderer", SE_ENTRY(js_register_spine_initSkeletonRenderer));
    js_register_spine_TrackEntry(ns);
    return true;
}
