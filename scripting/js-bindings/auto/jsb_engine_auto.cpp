// Bindings of the "engine" module: the script class "FileUtils" in "jsb" over
// the one file service, and the registrar that publishes the module's classes.
//
// Each function is one line of the generic binding (jsb_auto_binding.h: check
// the native object, match the argument count, convert all arguments, call
// the service, pack the result); renameFile, getValueMapFromData,
// listFilesRecursively, setDelegate and the whole-file reads and writes
// have rules of their own and keep hand-written bodies. Failures print
// their lines and hand undefined back; nothing throws into the script.
#include "scripting/js-bindings/auto/jsb_engine_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

#include <algorithm>
#include <climits>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/Log.h"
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

// Reads a file into a script string a piece at a time.
class ScriptStringSink : public engine::PartSink {
public:
    explicit ScriptStringSink(JSContextRef ctx) : _parts(ctx) {}
    char* room(size_t* length) override { return _parts.room(length); }
    void wrote(size_t length) override { _parts.wrote(length); }
    JSValueRef finish() { return _parts.finish(); }

private:
    se::jsglue::StringFromParts _parts;
};

// Writes a script string's UTF-8 a part at a time.
class ScriptTextSource : public engine::PartSource {
public:
    ScriptTextSource(JSContextRef ctx, JSValueRef text) : _parts(ctx, text) {}
    const char* next(size_t* length) override { return _parts.next(length); }
    bool complete() const override { return !_parts.failed(); }

private:
    se::jsglue::Utf8Parts _parts;
};

// Texts longer than this many units are written as they are converted.
constexpr size_t kTextWrittenInParts = 64 * 1024;

// A file's bytes for a script array: the service's buffer, refusing a size
// the array could not hold. The size comes from the open file, before a
// byte is read, so such a file is neither read nor handed to the engine.
class ScriptArrayBuffer : public engine::ResizableBuffer {
public:
    explicit ScriptArrayBuffer(engine::Data* owner) : _data(owner) {}
    bool resize(size_t n) override
    {
        if (n > se::Object::kMaxArrayBufferBytes) {
            _refused = n;
            return false;
        }
        return _data.resize(n);
    }
    void* bytes() const override { return _data.bytes(); }
    size_t refused() const { return _refused; }

private:
    engine::ResizableBufferAdapter<engine::Data> _data;
    size_t _refused = 0;
};

// getDataFromFile's bytes as the service reads them (readIntoBuffer),
// except for a file larger than a script array holds: none, and a log line.
engine::Data readFileForScript(engine::FileUtils* files, const std::string& filename)
{
    engine::Data data;
    ScriptArrayBuffer buffer(&data);
    files->readIntoBuffer(filename, &buffer);
    if (buffer.refused() != 0)
        engine::printLog("getDataFromFile: %s holds %zu bytes, more than a script array holds (%zu)",
                         filename.c_str(), buffer.refused(), se::Object::kMaxArrayBufferBytes);
    return data;
}

// Whether the file's text fits in a script string. A file of more bytes
// than the longest string has units may not (a byte makes at most one
// unit): its units are counted first, a part at a time and without making a
// string, up to the first past the limit; a text too long gets a log line.
// A file that cannot be read is left to the read itself.
bool textFitsScriptString(engine::FileUtils* files, const std::string& filename)
{
    engine::FileParts parts;
    if (files->openParts(filename, &parts) != engine::FileUtils::Status::OK ||
        parts.size() <= se::jsglue::kMaxStringUnits)
        return true;
    se::jsglue::StringFromParts count(nullptr, true);
    while (!parts.whole() && count.units() <= se::jsglue::kMaxStringUnits) {
        size_t room = 0;
        char* into = count.room(&room);
        const size_t got = parts.read(into, room);
        if (got == 0)
            break;
        count.wrote(got);
    }
    if (count.units() <= se::jsglue::kMaxStringUnits)
        count.finish();
    if (count.units() <= se::jsglue::kMaxStringUnits)
        return true;
    engine::printLog("getStringFromFile: %s holds %zu bytes of text, more than a script string holds (%llu units)",
                     filename.c_str(), parts.size(), static_cast<unsigned long long>(se::jsglue::kMaxStringUnits));
    return false;
}

// The one argument of a whole-file read, the file's name (by its text); any
// other count is reported and refused.
bool unpackFileName(se::State& s, std::string* name)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        SE_REPORT_WRONG_ARGC(args.size(), 1);
        return false;
    }
    jsb_unpack_string(args[0], name);
    return true;
}

} // namespace

using engine::FileUtils;

JSB_AUTO_METHOD(js_engine_FileUtils_writeDataToFile, FileUtils, writeDataToFile)
JSB_AUTO_METHOD(js_engine_FileUtils_fullPathForFilename, FileUtils, fullPathForFilename)
// The file's text goes into the script's string a piece at a time, as it
// is read: no native copy of the whole file is made. The text is what the
// service's getStringFromFile gives, or "" for a text longer than a script
// string holds.
static bool js_engine_FileUtils_getStringFromFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    std::string name;
    if (!unpackFileName(s, &name))
        return false;
    SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
    if (!textFitsScriptString(cobj, name)) {
        s.result().assignString("");
        return true;
    }
    ScriptStringSink sink(se::jsglue::context());
    cobj->readInParts(name, &sink);
    s.setScriptResult(sink.finish());
    return true;
}
SE_FUNCTION(js_engine_FileUtils_getStringFromFile)
JSB_AUTO_METHOD(js_engine_FileUtils_removeFile, FileUtils, removeFile)
// The file's bytes become the array's own block (no copy); a file larger
// than an array holds is refused before it is read.
static bool js_engine_FileUtils_getDataFromFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    std::string name;
    if (!unpackFileName(s, &name))
        return false;
    SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
    if (!jsb_pack_data(readFileForScript(cobj, name), &s.result())) {
        SE_REPORT_ERROR("Error processing arguments");
        return false;
    }
    return true;
}
SE_FUNCTION(js_engine_FileUtils_getDataFromFile)
JSB_AUTO_METHOD(js_engine_FileUtils_isAbsolutePath, FileUtils, isAbsolutePath)

// Two signatures, tried in the order of the native declarations: (old full
// path, new full path), then (directory, old name, new name). A signature
// whose conversions fail is left without a report and the next one tried.
static bool js_engine_FileUtils_renameFile(se::State& s)
{
    auto* cobj = static_cast<engine::FileUtils*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    size_t argc = args.size();
    std::string arg0, arg1, arg2;
    if (argc == 2 && jsb_unpack_string(args[0], &arg0) && jsb_unpack_string(args[1], &arg1)) {
        SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
        bool ok = jsb_pack_bool(cobj->renameFile(arg0, arg1), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    if (argc == 3 && jsb_unpack_string(args[0], &arg0) && jsb_unpack_string(args[1], &arg1) &&
        jsb_unpack_string(args[2], &arg2)) {
        SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
        bool ok = jsb_pack_bool(cobj->renameFile(arg0, arg1, arg2), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC_ONLY(argc);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_renameFile)

JSB_AUTO_METHOD(js_engine_FileUtils_normalizePath, FileUtils, normalizePath)
JSB_AUTO_METHOD(js_engine_FileUtils_getDefaultResourceRootPath, FileUtils, getDefaultResourceRootPath)
JSB_AUTO_METHOD(js_engine_FileUtils_loadFilenameLookupDictionaryFromFile, FileUtils, loadFilenameLookupDictionaryFromFile)
JSB_AUTO_METHOD(js_engine_FileUtils_isPopupNotify, FileUtils, isPopupNotify)
JSB_AUTO_METHOD(js_engine_FileUtils_getValueVectorFromFile, FileUtils, getValueVectorFromFile)
JSB_AUTO_METHOD(js_engine_FileUtils_getSearchPaths, FileUtils, getSearchPaths)
JSB_AUTO_METHOD(js_engine_FileUtils_getFileDir, FileUtils, getFileDir)
JSB_AUTO_METHOD(js_engine_FileUtils_writeToFile, FileUtils, writeToFile)
JSB_AUTO_METHOD(js_engine_FileUtils_getOriginalSearchPaths, FileUtils, getOriginalSearchPaths)
JSB_AUTO_METHOD(js_engine_FileUtils_listFiles, FileUtils, listFiles)
JSB_AUTO_METHOD(js_engine_FileUtils_getValueMapFromFile, FileUtils, getValueMapFromFile)
JSB_AUTO_METHOD(js_engine_FileUtils_getFileSize, FileUtils, getFileSize)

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
        SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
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

JSB_AUTO_METHOD(js_engine_FileUtils_removeDirectory, FileUtils, removeDirectory)
JSB_AUTO_METHOD(js_engine_FileUtils_setSearchPaths, FileUtils, setSearchPaths)
// A long text reaches the body unconverted and is written as it is
// converted, a part at a time: no native copy of its whole UTF-8 is made.
// What lands in the file is what the service's writeStringToFile writes.
static bool js_engine_FileUtils_writeStringToFile(se::State& s)
{
    const jsb_auto::Site site = JSB_AUTO_SITE(js_engine_FileUtils_writeStringToFile);
    if (!s.textOverLimit(0) && !s.textOverLimit(1))
        return jsb_auto::callMethod<FileUtils, &FileUtils::writeStringToFile>(s, site);
    FileUtils* cobj = jsb_auto::overLimitCallTarget<FileUtils>(s, site, 2);
    if (!cobj)
        return false;
    const auto& args = s.arguments();
    if (args.size() != 2) {
        se::wrongArgumentCount(site.file, site.line, static_cast<int>(args.size()), 2);
        return false;
    }
    // A path that long names no file.
    if (s.textOverLimit(1)) {
        s.result().assignBoolean(false);
        return true;
    }
    std::string path;
    jsb_unpack_string(args[1], &path);
    SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
    ScriptTextSource text(se::jsglue::context(), s.scriptArgument(0));
    s.result().assignBoolean(cobj->writePartsToFile(&text, path));
    return true;
}
SE_FUNCTION_TEXT_LIMIT(js_engine_FileUtils_writeStringToFile, kTextWrittenInParts)
JSB_AUTO_METHOD(js_engine_FileUtils_setSearchResolutionsOrder, FileUtils, setSearchResolutionsOrder)
JSB_AUTO_METHOD_OPTIONAL_LAST(js_engine_FileUtils_addSearchResolutionsOrder, FileUtils, addSearchResolutionsOrder, false)
JSB_AUTO_METHOD_OPTIONAL_LAST(js_engine_FileUtils_addSearchPath, FileUtils, addSearchPath, false)
JSB_AUTO_METHOD(js_engine_FileUtils_writeValueVectorToFile, FileUtils, writeValueVectorToFile)
// A name longer than any path names no file: the answer is false before
// the name is converted (a long text converted only to find nothing would
// stall the frame).
static bool js_engine_FileUtils_isFileExist(se::State& s)
{
    const jsb_auto::Site site = JSB_AUTO_SITE(js_engine_FileUtils_isFileExist);
    if (!s.textOverLimit(0))
        return jsb_auto::callMethod<FileUtils, &FileUtils::isFileExist>(s, site);
    if (!jsb_auto::overLimitCallTarget<FileUtils>(s, site, 1))
        return false;
    s.result().assignBoolean(false);
    return true;
}
SE_FUNCTION_TEXT_LIMIT(js_engine_FileUtils_isFileExist, PATH_MAX)
JSB_AUTO_METHOD(js_engine_FileUtils_purgeCachedEntries, FileUtils, purgeCachedEntries)
JSB_AUTO_METHOD(js_engine_FileUtils_fullPathFromRelativeFile, FileUtils, fullPathFromRelativeFile)
JSB_AUTO_METHOD(js_engine_FileUtils_getSuitableFOpen, FileUtils, getSuitableFOpen)
JSB_AUTO_METHOD(js_engine_FileUtils_writeValueMapToFile, FileUtils, writeValueMapToFile)
JSB_AUTO_METHOD(js_engine_FileUtils_getFileExtension, FileUtils, getFileExtension)
JSB_AUTO_METHOD(js_engine_FileUtils_setWritablePath, FileUtils, setWritablePath)
JSB_AUTO_METHOD(js_engine_FileUtils_setPopupNotify, FileUtils, setPopupNotify)
JSB_AUTO_METHOD(js_engine_FileUtils_isDirectoryExist, FileUtils, isDirectoryExist)
JSB_AUTO_METHOD(js_engine_FileUtils_setDefaultResourceRootPath, FileUtils, setDefaultResourceRootPath)
JSB_AUTO_METHOD(js_engine_FileUtils_getSearchResolutionsOrder, FileUtils, getSearchResolutionsOrder)
JSB_AUTO_METHOD(js_engine_FileUtils_createDirectory, FileUtils, createDirectory)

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
        SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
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

JSB_AUTO_METHOD(js_engine_FileUtils_getWritablePath, FileUtils, getWritablePath)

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
        // The script object of the service that goes no longer stands for the
        // installed service: its calls report a missing native object, and
        // the next getInstance gives a new object.
        jsb_auto::detachScriptObject(current);
        engine::FileUtils::setDelegate(arg0);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 1);
    return false;
}
SE_FUNCTION(js_engine_FileUtils_setDelegate)

JSB_AUTO_STATIC(js_engine_FileUtils_getInstance, FileUtils, getInstance)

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
    se::Object* ns = jsb_auto::namespaceObject(global, "jsb", &jsbValue);

    js_register_engine_FileUtils(ns);
    js_register_engine_Device(ns);
    js_register_engine_CanvasGradient(ns);
    js_register_engine_CanvasRenderingContext2D(ns);
    js_register_engine_SAXParser(ns);
    return true;
}
