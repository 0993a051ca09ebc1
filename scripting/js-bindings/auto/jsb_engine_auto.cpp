// Generated-style bindings of the "engine" module: the script class
// "FileUtils" in "jsb" over the one file service, and the registrar that
// publishes the module's classes.
//
// Every body follows the common outline: check the native object, match the
// argument count, convert all arguments (successes combined into one check),
// call the service, pack the result. Failures print through the SE_* macros
// and hand undefined back; nothing throws into the script.
#include "scripting/js-bindings/auto/jsb_engine_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

se::Object* __jsb_engine_FileUtils_proto = nullptr;
se::Class* __jsb_engine_FileUtils_class = nullptr;

namespace {

// Scripts cannot make a native list of strings, so the list argument of
// listFilesRecursively is accepted only when a class is registered for such
// lists and the object belongs to it; undefined and null give no list. Any
// other object would let the service write into memory that is not a list.
bool unpackStringListTarget(const se::Value& value, std::vector<std::string>** out)
{
    *out = nullptr;
    if (value.isNullOrUndefined())
        return true;
    se::Object* object = value.asObject();
    if (!object || !object->nativePointer())
        return false;
    se::Class* cls = jsb_class_registry_lookup(typeid(std::vector<std::string>).name());
    if (!cls || !object->isInstanceOf(cls))
        return false;
    return jsb_unwrap_native(value, out);
}

// setDelegate destroys the current service: the script object bound to it
// must not reach the freed object afterwards, so it is detached first (its
// calls then report a missing native object).
void detachScriptObjectOf(engine::FileUtils* service)
{
    if (!service)
        return;
    se::Object* wrapper = se::Object::findByNative(service);
    if (!wrapper)
        return;
    wrapper->unbindNative(true);
    wrapper->releaseRef(); // the lookup's reference
    wrapper->releaseRef(); // the binding's reference, which the finalizer would have dropped
}

} // namespace

static bool js_engine_FileUtils_writeDataToFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        engine::Data arg0;
        std::string arg1;
        bool ok = true;
        ok &= jsb_unpack_data(args[0], &arg0);
        ok &= jsb_unpack_string(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        bool result = cobj->writeDataToFile(arg0, arg1);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_writeDataToFile)

static bool js_engine_FileUtils_fullPathForFilename(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        std::string result = cobj->fullPathForFilename(arg0);
        ok &= jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_fullPathForFilename)

static bool js_engine_FileUtils_getStringFromFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        std::string result = cobj->getStringFromFile(arg0);
        ok &= jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getStringFromFile)

static bool js_engine_FileUtils_removeFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        bool result = cobj->removeFile(arg0);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_removeFile)

static bool js_engine_FileUtils_getDataFromFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        engine::Data result = cobj->getDataFromFile(arg0);
        ok &= jsb_pack_data(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getDataFromFile)

static bool js_engine_FileUtils_isAbsolutePath(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        bool result = cobj->isAbsolutePath(arg0);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_isAbsolutePath)

static bool js_engine_FileUtils_renameFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    bool ok = true;
    do {
        if (argc == 2) {
            std::string arg0;
            ok = jsb_unpack_string(args[0], &arg0);
            if (!ok)
                break;
            std::string arg1;
            ok = jsb_unpack_string(args[1], &arg1);
            if (!ok)
                break;
            bool result = cobj->renameFile(arg0, arg1);
            ok &= jsb_pack_bool(result, &s.result());
            SE_CHECK_ARGS(ok);
            return true;
        }
    } while (false);
    do {
        if (argc == 3) {
            std::string arg0;
            ok = jsb_unpack_string(args[0], &arg0);
            if (!ok)
                break;
            std::string arg1;
            ok = jsb_unpack_string(args[1], &arg1);
            if (!ok)
                break;
            std::string arg2;
            ok = jsb_unpack_string(args[2], &arg2);
            if (!ok)
                break;
            bool result = cobj->renameFile(arg0, arg1, arg2);
            ok &= jsb_pack_bool(result, &s.result());
            SE_CHECK_ARGS(ok);
            return true;
        }
    } while (false);
    SE_REPORT_WRONG_ARGC_ONLY(argc);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_renameFile)

static bool js_engine_FileUtils_normalizePath(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        std::string result = cobj->normalizePath(arg0);
        ok &= jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_normalizePath)

static bool js_engine_FileUtils_getDefaultResourceRootPath(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        std::string result = cobj->getDefaultResourceRootPath();
        bool ok = jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getDefaultResourceRootPath)

static bool js_engine_FileUtils_loadFilenameLookupDictionaryFromFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->loadFilenameLookupDictionaryFromFile(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile)

static bool js_engine_FileUtils_isPopupNotify(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        bool result = cobj->isPopupNotify();
        bool ok = jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_isPopupNotify)

static bool js_engine_FileUtils_getValueVectorFromFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        engine::ValueList result = cobj->getValueVectorFromFile(arg0);
        ok &= jsb_pack_value_vector(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getValueVectorFromFile)

static bool js_engine_FileUtils_getSearchPaths(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        std::vector<std::string> result = cobj->getSearchPaths();
        bool ok = jsb_pack_string_vector(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getSearchPaths)

static bool js_engine_FileUtils_getFileDir(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        std::string result = cobj->getFileDir(arg0);
        ok &= jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getFileDir)

static bool js_engine_FileUtils_writeToFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        engine::ValueDict arg0;
        std::string arg1;
        bool ok = true;
        ok &= jsb_unpack_value_map(args[0], &arg0);
        ok &= jsb_unpack_string(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        bool result = cobj->writeToFile(arg0, arg1);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_writeToFile)

static bool js_engine_FileUtils_getOriginalSearchPaths(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        std::vector<std::string> result = cobj->getOriginalSearchPaths();
        bool ok = jsb_pack_string_vector(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getOriginalSearchPaths)

static bool js_engine_FileUtils_listFiles(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        std::vector<std::string> result = cobj->listFiles(arg0);
        ok &= jsb_pack_string_vector(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_listFiles)

static bool js_engine_FileUtils_getValueMapFromFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        engine::ValueDict result = cobj->getValueMapFromFile(arg0);
        ok &= jsb_pack_value_map(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getValueMapFromFile)

static bool js_engine_FileUtils_getFileSize(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        long result = static_cast<long>(cobj->getFileSize(arg0));
        ok &= jsb_pack_long(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getFileSize)

static bool js_engine_FileUtils_getValueMapFromData(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        std::string arg0;
        int32_t arg1 = 0;
        bool ok = true;
        ok &= jsb_unpack_string(args[0], &arg0);
        ok &= jsb_unpack_int32(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        // The size comes from the script: never read outside the text.
        int32_t available = static_cast<int32_t>(std::min<size_t>(arg0.size(), INT32_MAX));
        int32_t size = std::max(0, std::min(arg1, available));
        engine::ValueDict result = cobj->getValueMapFromData(arg0.data(), size);
        ok &= jsb_pack_value_map(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getValueMapFromData)

static bool js_engine_FileUtils_removeDirectory(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        bool result = cobj->removeDirectory(arg0);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_removeDirectory)

static bool js_engine_FileUtils_setSearchPaths(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::vector<std::string> arg0;
        bool ok = jsb_unpack_string_vector(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->setSearchPaths(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_setSearchPaths)

static bool js_engine_FileUtils_writeStringToFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        std::string arg0;
        std::string arg1;
        bool ok = true;
        ok &= jsb_unpack_string(args[0], &arg0);
        ok &= jsb_unpack_string(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        bool result = cobj->writeStringToFile(arg0, arg1);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_writeStringToFile)

static bool js_engine_FileUtils_setSearchResolutionsOrder(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::vector<std::string> arg0;
        bool ok = jsb_unpack_string_vector(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->setSearchResolutionsOrder(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_setSearchResolutionsOrder)

static bool js_engine_FileUtils_addSearchResolutionsOrder(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->addSearchResolutionsOrder(arg0, false);
        return true;
    }
    if (argc == 2) {
        std::string arg0;
        bool arg1 = false;
        bool ok = true;
        ok &= jsb_unpack_string(args[0], &arg0);
        ok &= jsb_unpack_bool(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        cobj->addSearchResolutionsOrder(arg0, arg1);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_addSearchResolutionsOrder)

static bool js_engine_FileUtils_addSearchPath(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->addSearchPath(arg0, false);
        return true;
    }
    if (argc == 2) {
        std::string arg0;
        bool arg1 = false;
        bool ok = true;
        ok &= jsb_unpack_string(args[0], &arg0);
        ok &= jsb_unpack_bool(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        cobj->addSearchPath(arg0, arg1);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_addSearchPath)

static bool js_engine_FileUtils_writeValueVectorToFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        engine::ValueList arg0;
        std::string arg1;
        bool ok = true;
        ok &= jsb_unpack_value_vector(args[0], &arg0);
        ok &= jsb_unpack_string(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        bool result = cobj->writeValueVectorToFile(arg0, arg1);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_writeValueVectorToFile)

static bool js_engine_FileUtils_isFileExist(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        bool result = cobj->isFileExist(arg0);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_isFileExist)

static bool js_engine_FileUtils_purgeCachedEntries(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        cobj->purgeCachedEntries();
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_purgeCachedEntries)

static bool js_engine_FileUtils_fullPathFromRelativeFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        std::string arg0;
        std::string arg1;
        bool ok = true;
        ok &= jsb_unpack_string(args[0], &arg0);
        ok &= jsb_unpack_string(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        std::string result = cobj->fullPathFromRelativeFile(arg0, arg1);
        ok &= jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_fullPathFromRelativeFile)

static bool js_engine_FileUtils_getSuitableFOpen(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        std::string result = cobj->getSuitableFOpen(arg0);
        ok &= jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getSuitableFOpen)

static bool js_engine_FileUtils_writeValueMapToFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        engine::ValueDict arg0;
        std::string arg1;
        bool ok = true;
        ok &= jsb_unpack_value_map(args[0], &arg0);
        ok &= jsb_unpack_string(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        bool result = cobj->writeValueMapToFile(arg0, arg1);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_writeValueMapToFile)

static bool js_engine_FileUtils_getFileExtension(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        std::string result = cobj->getFileExtension(arg0);
        ok &= jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getFileExtension)

static bool js_engine_FileUtils_setWritablePath(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->setWritablePath(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_setWritablePath)

static bool js_engine_FileUtils_setPopupNotify(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        bool arg0 = false;
        bool ok = jsb_unpack_bool(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->setPopupNotify(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_setPopupNotify)

static bool js_engine_FileUtils_isDirectoryExist(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        bool result = cobj->isDirectoryExist(arg0);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_isDirectoryExist)

static bool js_engine_FileUtils_setDefaultResourceRootPath(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        cobj->setDefaultResourceRootPath(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_setDefaultResourceRootPath)

static bool js_engine_FileUtils_getSearchResolutionsOrder(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        std::vector<std::string> result = cobj->getSearchResolutionsOrder();
        bool ok = jsb_pack_string_vector(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getSearchResolutionsOrder)

static bool js_engine_FileUtils_createDirectory(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string arg0;
        bool ok = jsb_unpack_string(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        bool result = cobj->createDirectory(arg0);
        ok &= jsb_pack_bool(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_createDirectory)

static bool js_engine_FileUtils_listFilesRecursively(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        std::string arg0;
        std::vector<std::string>* arg1 = nullptr;
        bool ok = true;
        ok &= jsb_unpack_string(args[0], &arg0);
        ok &= unpackStringListTarget(args[1], &arg1);
        SE_CHECK_ARGS(ok);
        // Without a list the walk has nowhere to report to; it still runs
        // into a scratch list so the call behaves the same on the disk.
        std::vector<std::string> scratch;
        cobj->listFilesRecursively(arg0, arg1 ? arg1 : &scratch);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_listFilesRecursively)

static bool js_engine_FileUtils_getWritablePath(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        std::string result = cobj->getWritablePath();
        bool ok = jsb_pack_string(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getWritablePath)

static bool js_engine_FileUtils_setDelegate(se::State& s)
{
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        engine::FileUtils* arg0 = nullptr;
        bool ok = jsb_unwrap_native(args[0], &arg0);
        SE_CHECK_ARGS(ok);
        engine::FileUtils* current = engine::FileUtils::getInstance();
        // Installing the service that is already installed would destroy it.
        if (arg0 == current)
            return true;
        detachScriptObjectOf(current);
        engine::FileUtils::setDelegate(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_setDelegate)

static bool js_engine_FileUtils_getInstance(se::State& s)
{
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 0) {
        engine::FileUtils* result = engine::FileUtils::getInstance();
        bool ok = jsb_wrap_native(result, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 0);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_getInstance)

static bool js_engine_FileUtils_finalize(se::State& s)
{
    // The singleton is never script-owned: collecting its script object
    // leaves the service alive.
    se::deleteIfScriptOwned<engine::FileUtils>(s.nativeThis());
    return true;
}
SE_FINALIZER(js_engine_FileUtils_finalize)

bool js_register_engine_FileUtils(se::Object* ns)
{
    auto* cls = se::Class::make("FileUtils", ns, nullptr, nullptr);

    cls->addMethod("writeDataToFile", SE_ENTRY(js_engine_FileUtils_writeDataToFile));
    cls->addMethod("fullPathForFilename", SE_ENTRY(js_engine_FileUtils_fullPathForFilename));
    cls->addMethod("getStringFromFile", SE_ENTRY(js_engine_FileUtils_getStringFromFile));
    cls->addMethod("removeFile", SE_ENTRY(js_engine_FileUtils_removeFile));
    cls->addMethod("getDataFromFile", SE_ENTRY(js_engine_FileUtils_getDataFromFile));
    cls->addMethod("isAbsolutePath", SE_ENTRY(js_engine_FileUtils_isAbsolutePath));
    cls->addMethod("renameFile", SE_ENTRY(js_engine_FileUtils_renameFile));
    cls->addMethod("normalizePath", SE_ENTRY(js_engine_FileUtils_normalizePath));
    cls->addMethod("getDefaultResourceRootPath", SE_ENTRY(js_engine_FileUtils_getDefaultResourceRootPath));
    cls->addMethod("loadFilenameLookup", SE_ENTRY(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile));
    cls->addMethod("isPopupNotify", SE_ENTRY(js_engine_FileUtils_isPopupNotify));
    cls->addMethod("getValueVectorFromFile", SE_ENTRY(js_engine_FileUtils_getValueVectorFromFile));
    cls->addMethod("getSearchPaths", SE_ENTRY(js_engine_FileUtils_getSearchPaths));
    cls->addMethod("getFileDir", SE_ENTRY(js_engine_FileUtils_getFileDir));
    cls->addMethod("writeToFile", SE_ENTRY(js_engine_FileUtils_writeToFile));
    cls->addMethod("getOriginalSearchPaths", SE_ENTRY(js_engine_FileUtils_getOriginalSearchPaths));
    cls->addMethod("listFiles", SE_ENTRY(js_engine_FileUtils_listFiles));
    cls->addMethod("getValueMapFromFile", SE_ENTRY(js_engine_FileUtils_getValueMapFromFile));
    cls->addMethod("getFileSize", SE_ENTRY(js_engine_FileUtils_getFileSize));
    cls->addMethod("getValueMapFromData", SE_ENTRY(js_engine_FileUtils_getValueMapFromData));
    cls->addMethod("removeDirectory", SE_ENTRY(js_engine_FileUtils_removeDirectory));
    cls->addMethod("setSearchPaths", SE_ENTRY(js_engine_FileUtils_setSearchPaths));
    cls->addMethod("writeStringToFile", SE_ENTRY(js_engine_FileUtils_writeStringToFile));
    cls->addMethod("setSearchResolutionsOrder", SE_ENTRY(js_engine_FileUtils_setSearchResolutionsOrder));
    cls->addMethod("addSearchResolutionsOrder", SE_ENTRY(js_engine_FileUtils_addSearchResolutionsOrder));
    cls->addMethod("addSearchPath", SE_ENTRY(js_engine_FileUtils_addSearchPath));
    cls->addMethod("writeValueVectorToFile", SE_ENTRY(js_engine_FileUtils_writeValueVectorToFile));
    cls->addMethod("isFileExist", SE_ENTRY(js_engine_FileUtils_isFileExist));
    cls->addMethod("purgeCachedEntries", SE_ENTRY(js_engine_FileUtils_purgeCachedEntries));
    cls->addMethod("fullPathFromRelativeFile", SE_ENTRY(js_engine_FileUtils_fullPathFromRelativeFile));
    cls->addMethod("getSuitableFOpen", SE_ENTRY(js_engine_FileUtils_getSuitableFOpen));
    cls->addMethod("writeValueMapToFile", SE_ENTRY(js_engine_FileUtils_writeValueMapToFile));
    cls->addMethod("getFileExtension", SE_ENTRY(js_engine_FileUtils_getFileExtension));
    cls->addMethod("setWritablePath", SE_ENTRY(js_engine_FileUtils_setWritablePath));
    cls->addMethod("setPopupNotify", SE_ENTRY(js_engine_FileUtils_setPopupNotify));
    cls->addMethod("isDirectoryExist", SE_ENTRY(js_engine_FileUtils_isDirectoryExist));
    cls->addMethod("setDefaultResourceRootPath", SE_ENTRY(js_engine_FileUtils_setDefaultResourceRootPath));
    cls->addMethod("getSearchResolutionsOrder", SE_ENTRY(js_engine_FileUtils_getSearchResolutionsOrder));
    cls->addMethod("createDirectory", SE_ENTRY(js_engine_FileUtils_createDirectory));
    cls->addMethod("listFilesRecursively", SE_ENTRY(js_engine_FileUtils_listFilesRecursively));
    cls->addMethod("getWritablePath", SE_ENTRY(js_engine_FileUtils_getWritablePath));
    cls->addStaticMethod("setDelegate", SE_ENTRY(js_engine_FileUtils_setDelegate));
    cls->addStaticMethod("getInstance", SE_ENTRY(js_engine_FileUtils_getInstance));
    cls->setFinalizer(SE_ENTRY(js_engine_FileUtils_finalize));
    cls->publish();

    jsb_class_registry_insert(typeid(engine::FileUtils).name(), cls);
    __jsb_engine_FileUtils_proto = cls->prototypeObject();
    __jsb_engine_FileUtils_class = cls;

    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

bool register_jsb_engine_classes(se::Object* global)
{
    se::Value jsbValue;
    if (!global->readProperty("jsb", &jsbValue) || !jsbValue.isObject()) {
        se::Object* made = se::Object::makePlainObject();
        jsbValue.assignObject(made, true);
        made->releaseRef();
        global->writeProperty("jsb", jsbValue);
    }
    se::Object* ns = jsbValue.asObject();

    js_register_engine_FileUtils(ns);
    js_register_engine_Device(ns);
    js_register_engine_CanvasGradient(ns);
    js_register_engine_CanvasRenderingContext2D(ns);
    js_register_engine_SAXParser(ns);
    return true;
}
