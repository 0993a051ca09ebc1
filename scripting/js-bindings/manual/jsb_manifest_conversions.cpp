#include "scripting/js-bindings/manual/jsb_manifest_conversions.h"

#include "scripting/script-engine/Object.h"

bool jsb_pack_manifest_asset(const engine::extension::ManifestAsset& native, se::Value* out)
{
    se::ObjectHolder object(se::Object::makePlainObject());
    if (!object) {
        out->assignUndefined();
        return true;
    }
    object->writeProperty("md5", se::Value(native.md5));
    object->writeProperty("path", se::Value(native.path));
    object->writeProperty("compressed", se::Value(native.compressed));
    object->writeProperty("size", se::Value(native.size));
    object->writeProperty("downloadState", se::Value(native.downloadState));
    // Kept rooted until the script holds it: the next argument packed may
    // run the collector.
    out->assignObject(object.get(), true);
    return true;
}
