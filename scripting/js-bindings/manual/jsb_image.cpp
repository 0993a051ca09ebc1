// Script image loading and saving (see the header).
//
// A load goes: binding (main thread) -> decode task on imageThreadPool ->
// completion posted to the application's scheduler -> script callback. The
// worker sees only the load's number, the path or bytes and the image; the
// script callback waits in `pendingLoads` on the main thread.
#include "scripting/js-bindings/manual/jsb_image.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Base64.h"
#include "base/Data.h"
#include "base/Scheduler.h"
#include "base/ThreadPool.h"
#include "base/Utils.h"
#include "network/Downloader.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/DecodeBudget.h"
#include "platform/Image.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/script-engine/SeApi.h"

namespace {

// These bindings are global script functions: their messages carry the
// global functions' source and fixed line numbers, the text that scripts and
// log tools match. Messages that only this loader prints carry its own source.
constexpr const char* kGlobalSource = "scripting/js-bindings/manual/jsb_global.cpp";
constexpr int kLoadImageBindLine = 919;
constexpr int kSaveImageDataArgsLine = 940;
constexpr int kSaveImageDataBindLine = 951;

constexpr uint32_t kGlRgb = 0x1907;
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlUnsignedByte = 0x1401;

void errorLine(const char* file, int line, const char* format, const std::string& argument)
{
    fprintf(stderr, "[ERROR] (%s, %d): ", file, line);
    fprintf(stderr, format, argument.c_str());
    fflush(stderr);
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

struct FreeDeleter {
    void operator()(unsigned char* p) const { free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeDeleter>;

// What a decoded image tells the script. The record holds the pixel block
// itself, taken from the image: the script's Uint8Array is made over that
// block, so the pixels are never copied on their way.
struct LoadedImageInfo {
    size_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t glFormat = 0;
    uint32_t glInternalFormat = 0;
    uint32_t glType = 0;
    uint8_t bpp = 0;
    uint8_t numberOfMipmaps = 0;
    bool hasAlpha = false;
    bool premultiplyAlpha = false;
    bool compressed = false;
    MallocBytes ownData; // the pixels, until the script's array takes them
    std::vector<std::pair<size_t, size_t>> mipmaps; // offset, length
};

// A load waiting for its completion: the script side, main thread only.
struct PendingLoad {
    std::string requestedPath;
    se::Value callback;
};

// Loads by number. Emptied at engine clean-up: completions that arrive for a
// number no longer here are dropped.
std::unordered_map<uint64_t, PendingLoad> pendingLoads;
uint64_t nextLoadNumber = 1;

// Starts the decode of a load: (full path, or empty for bytes in memory;
// malloc'ed bytes, taken over; their length).
using ImageContinuation = std::function<void(const std::string&, unsigned char*, int64_t)>;

// A remote load waiting for the downloader.
struct PendingRemote {
    uint64_t load;
    ImageContinuation continuation;
};
std::map<std::string, PendingRemote> pendingImageCallbacks;
uint64_t imageTaskCounter = 1000000;

// One decode, owned by whichever of task, completion or dropped function
// holds it last. The image and the bytes are released with it.
struct DecodeJob {
    uint64_t load = 0;
    std::string fullPath;
    std::string requestedPath;
    engine::Image* image = nullptr;
    unsigned char* bytes = nullptr;
    int64_t length = 0;
    bool ok = false;
    LoadedImageInfo info;
    // The decoded bytes this load holds until its callback has run.
    engine::DecodeBudget::Lease lease;

    DecodeJob() = default;
    DecodeJob(const DecodeJob&) = delete;
    DecodeJob& operator=(const DecodeJob&) = delete;
    ~DecodeJob()
    {
        free(bytes);
        if (image)
            image->dropRef();
    }
};

// RGB pixels become RGBA with opaque alpha, so that scripts upload every
// RGB image the same way. JPEG, PNG and WebP pictures are decoded that way
// already; the others (TGA, 5-6-5 containers) are widened here, in their
// own block grown in place, from the last pixel back to the first, so that
// no second block of the picture's size is ever held. The widening goes by
// the actual pixel format: RGB565 images carry the RGB GL format too, with
// two bytes per pixel. Every level of a mipmapped image is widened and its
// records follow. The decode budget holds the whole RGBA block: `counted`
// is what the load counted already (the decoder's own pixels, for the
// decoders that count them), and the rest is asked for here.
bool expandRgbToRgba(engine::Image::PixelFormat format, size_t counted, LoadedImageInfo* info)
{
    size_t bytesPerPixel = 0;
    if (format == engine::Image::PixelFormat::RGB888)
        bytesPerPixel = 3;
    else if (format == engine::Image::PixelFormat::RGB565)
        bytesPerPixel = 2;
    else
        return true; // no other format answers RGB; nothing to expand

    const uint64_t levelPixels = static_cast<uint64_t>(info->width) * info->height;
    const uint64_t pixels = info->length / bytesPerPixel;
    if (pixels < levelPixels || pixels > SIZE_MAX / 4)
        return false;
    const size_t rgbaBytes = static_cast<size_t>(pixels * 4);
    if (!engine::DecodeBudget::acquire(rgbaBytes > counted ? rgbaBytes - counted : 0, "the RGBA pixels"))
        return false;
    auto* grown = static_cast<unsigned char*>(realloc(info->ownData.get(), rgbaBytes));
    if (!grown)
        return false;
    (void)info->ownData.release();
    info->ownData.reset(grown);

    if (bytesPerPixel == 3) {
        for (uint64_t i = pixels; i-- > 0;) {
            const unsigned char* in = grown + i * 3;
            unsigned char* out = grown + i * 4;
            const unsigned char r = in[0], g = in[1], b = in[2];
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = 255;
        }
    } else {
        for (uint64_t i = pixels; i-- > 0;) {
            uint16_t p;
            memcpy(&p, grown + i * 2, 2); // GL reads 5-6-5 pixels as native 16-bit units
            const unsigned r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
            unsigned char* out = grown + i * 4;
            out[0] = static_cast<unsigned char>((r << 3) | (r >> 2));
            out[1] = static_cast<unsigned char>((g << 2) | (g >> 4));
            out[2] = static_cast<unsigned char>((b << 3) | (b >> 2));
            out[3] = 255;
        }
        info->glType = kGlUnsignedByte; // the 5-6-5 type does not describe RGBA bytes
    }
    for (auto& level : info->mipmaps) {
        level.first = level.first / bytesPerPixel * 4;
        level.second = level.second / bytesPerPixel * 4;
    }
    info->length = rgbaBytes;
    info->bpp = 32;
    info->hasAlpha = true;
    info->glFormat = kGlRgba;
    info->glInternalFormat = kGlRgba;
    return true;
}

// Describes the image and takes its pixel block into the record; `counted`
// is what the load holds of the decode budget.
bool describeImage(engine::Image& image, size_t counted, LoadedImageInfo* info)
{
    const engine::Image::PixelFormatInfo& format = image.pixelFormatInfo();
    if (image.getDataLen() < 0 || static_cast<uint64_t>(image.getDataLen()) > SIZE_MAX)
        return false;
    info->length = static_cast<size_t>(image.getDataLen());
    info->width = static_cast<uint32_t>(image.getWidth());
    info->height = static_cast<uint32_t>(image.getHeight());
    info->glFormat = format.format;
    info->glInternalFormat = format.internalFormat;
    info->glType = format.type;
    info->bpp = static_cast<uint8_t>(image.bitsPerPixel());
    info->numberOfMipmaps = static_cast<uint8_t>(image.getNumberOfMipmaps());
    info->hasAlpha = image.hasAlphaChannel();
    info->premultiplyAlpha = image.hasPremultipliedAlpha();
    info->compressed = image.isCompressedFormat();
    const engine::Image::MipmapInfo* mipmaps = image.getMipmaps();
    for (int i = 0; i < image.getNumberOfMipmaps() && i < engine::Image::kMaxMipmaps; ++i)
        info->mipmaps.emplace_back(mipmaps[i].offset, mipmaps[i].len);
    info->ownData.reset(image.releaseData());
    if (info->glFormat == kGlRgb)
        return expandRgbToRgba(image.getRenderFormat(), counted, info);
    return true;
}

// On a worker: touches only the job.
void decode(DecodeJob* job)
{
    job->lease.begin();
    job->image->setRgbAsRgba(true);
    if (!job->fullPath.empty()) {
        job->ok = job->image->initWithImageFile(job->fullPath);
    } else {
        job->ok = job->image->initWithEncodedBytes(job->bytes, job->length);
        free(job->bytes);
        job->bytes = nullptr;
    }
    if (job->ok)
        job->ok = describeImage(*job->image, job->lease.bytes(), &job->info);
    job->lease.end();
}

void callCallback(const se::Value& callback, const se::ValueList& args)
{
    se::Object* function = callback.asObject();
    if (!function || !function->isCallable()) {
        errorLine(__FILE__, __LINE__, "loadImage: the callback is not a function (%s)\n", callback.asDisplayString());
        return;
    }
    function->invoke(args, nullptr);
}

// Fills a new plain object with the image info, properties in their order;
// the pixel block goes to the script's Uint8Array.
void fillImageInfoObject(se::Object* object, LoadedImageInfo& info)
{
    se::Value data;
    se::ObjectHolder array(info.length == 0 || !info.ownData
                               ? nullptr
                               : se::Object::createTypedArrayWithBlock(se::Object::TypedArrayType::UINT8_ARRAY,
                                                                       info.ownData.release(), info.length));
    if (array)
        data.assignObject(array.get(), false);
    else
        data.assignNull();
    object->writeProperty("data", data);
    object->writeProperty("width", se::Value(info.width));
    object->writeProperty("height", se::Value(info.height));
    object->writeProperty("premultiplyAlpha", se::Value(info.premultiplyAlpha));
    object->writeProperty("bpp", se::Value(static_cast<uint32_t>(info.bpp)));
    object->writeProperty("hasAlpha", se::Value(info.hasAlpha));
    object->writeProperty("compressed", se::Value(info.compressed));
    object->writeProperty("numberOfMipmaps", se::Value(static_cast<uint32_t>(info.numberOfMipmaps)));
    if (info.numberOfMipmaps > 0) {
        se::ObjectHolder list(se::Object::makeArrayObject(static_cast<uint32_t>(info.mipmaps.size())));
        for (size_t i = 0; i < info.mipmaps.size(); ++i) {
            se::ObjectHolder level(se::Object::makePlainObject());
            level->writeProperty("offset", se::Value(static_cast<double>(info.mipmaps[i].first)));
            level->writeProperty("length", se::Value(static_cast<double>(info.mipmaps[i].second)));
            list->writeElement(static_cast<uint32_t>(i), se::Value(level.get(), false));
        }
        object->writeProperty("mipmaps", se::Value(list.get(), false));
    }
    object->writeProperty("glFormat", se::Value(info.glFormat));
    object->writeProperty("glInternalFormat", se::Value(info.glInternalFormat));
    object->writeProperty("glType", se::Value(info.glType));
}

// On the main thread, from the scheduler.
void completeLoad(DecodeJob* job)
{
    auto found = pendingLoads.find(job->load);
    if (found == pendingLoads.end())
        return; // dropped at engine clean-up
    PendingLoad pending = std::move(found->second);
    pendingLoads.erase(found);

    se::ScriptScope scope;
    se::ValueList args;
    // Rooted by the holder through the call; the argument itself is not.
    se::ObjectHolder info(job->ok ? se::Object::makePlainObject() : nullptr);
    if (info) {
        fillImageInfoObject(info.get(), job->info);
        args.emplace_back(info.get(), false);
    } else {
        errorLine(kGlobalSource, 850, "initWithImageFile: %s failed!\n", pending.requestedPath);
    }
    callCallback(pending.callback, args);
}

void forgetLoad(uint64_t load) { pendingLoads.erase(load); }

// On the calling (main) thread: queues the decode.
void startDecode(uint64_t load, const std::string& requestedPath, const std::string& fullPath, unsigned char* bytes,
                 int64_t length)
{
    auto job = std::make_shared<DecodeJob>();
    job->load = load;
    job->fullPath = fullPath;
    job->requestedPath = requestedPath;
    job->image = new engine::Image();
    job->bytes = bytes;
    job->length = length;

    std::shared_ptr<engine::Scheduler> scheduler = engine::Application::scheduler();
    engine::ThreadPool* pool = imageThreadPool;
    if (!pool || !scheduler) {
        errorLine(__FILE__, __LINE__, "loadImage: no image workers or no scheduler, %s not loaded\n", requestedPath);
        forgetLoad(load);
        return;
    }
    pool->pushTask([job, scheduler](int) mutable {
        decode(job.get());
        // The job moves on whole, so its last owner is the main thread.
        scheduler->postToMainThread([job = std::move(job)] { completeLoad(job.get()); });
        scheduler.reset();
    });
}

// The downloader's handlers (main thread). A failed download does not call
// the script callback; its load is forgotten.
void forgetRemoteLoad(const engine::network::DownloadTask& task, int line)
{
    errorLine(kGlobalSource, line, "Getting image from (%s) failed!\n", task.requestURL);
    auto found = pendingImageCallbacks.find(task.identifier);
    if (found == pendingImageCallbacks.end())
        return;
    forgetLoad(found->second.load);
    pendingImageCallbacks.erase(found);
}

void onImageTaskDone(const engine::network::DownloadTask& task, std::vector<unsigned char>& data)
{
    if (data.empty()) {
        forgetRemoteLoad(task, 67);
        return;
    }
    auto found = pendingImageCallbacks.find(task.identifier);
    if (found == pendingImageCallbacks.end()) {
        errorLine(kGlobalSource, 74, "Getting image from (%s), callback not found!!\n", task.requestURL);
        return;
    }
    auto* bytes = static_cast<unsigned char*>(malloc(data.size()));
    if (!bytes) {
        forgetRemoteLoad(task, 67);
        return;
    }
    memcpy(bytes, data.data(), data.size());
    ImageContinuation continuation = std::move(found->second.continuation);
    pendingImageCallbacks.erase(found);
    continuation(std::string(), bytes, static_cast<int64_t>(data.size()));
}

// The process's downloader for remote images: made on the first remote load
// and kept until the process ends (it outlives restarts of the scripts,
// whose pending loads are forgotten at clean-up).
engine::network::Downloader* localDownloader()
{
    static std::unique_ptr<engine::network::Downloader> downloader;
    if (!downloader) {
        downloader = std::make_unique<engine::network::Downloader>();
        downloader->dataTaskDoneHandler = onImageTaskDone;
        downloader->taskErrorHandler = [](const engine::network::DownloadTask& task, int, int, const std::string&) {
            forgetRemoteLoad(task, 90);
        };
    }
    return downloader.get();
}

void dropPendingLoads()
{
    pendingImageCallbacks.clear();
    pendingLoads.clear();
}

bool js_loadImage(se::State& s)
{
    const se::ValueList& args = s.arguments();
    if (args.size() == 2) {
        std::string path;
        jsb_unpack_string(args[0], &path);
        return jsb_global_load_image(path, args[1]);
    }
    se::wrongArgumentCount(kGlobalSource, 916, static_cast<int>(args.size()), 2);
    return false;
}

bool js_saveImageData(se::State& s)
{
    const se::ValueList& args = s.arguments();
    if (args.size() != 4) {
        se::wrongArgumentCount(kGlobalSource, 948, static_cast<int>(args.size()), 4);
        return false;
    }
    engine::Data data;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string path;
    // The pixels are copied last: the path's conversion may run the script,
    // which may resize their buffer. What is saved is what the array holds
    // once every other argument is converted.
    bool ok = jsb_unpack_uint32(args[1], &width);
    ok &= jsb_unpack_uint32(args[2], &height);
    ok &= jsb_unpack_string(args[3], &path);
    ok &= jsb_unpack_data(args[0], &data);
    if (!ok) {
        se::bindingError(kGlobalSource, kSaveImageDataArgsLine, "js_saveImageData", "Error processing arguments");
        return false;
    }
    s.result().assignBoolean(false);
    if (width == 0 || height == 0)
        return true;
    // width x height x 4 bytes are read: a shorter array is refused.
    const uint64_t needed = static_cast<uint64_t>(width) * height * 4;
    if (width > INT_MAX || height > INT_MAX || static_cast<uint64_t>(data.byteCount()) < needed) {
        fprintf(stderr, "[ERROR] (%s, %d): saveImageData: %u x %u pixels need %llu bytes, the data has %lld\n",
                __FILE__, __LINE__, width, height, static_cast<unsigned long long>(needed),
                static_cast<long long>(data.byteCount()));
        fflush(stderr);
        return true;
    }
    engine::Image* image = new engine::Image();
    const bool written = image->initWithRawPixels(data.bytes(), data.byteCount(), static_cast<int>(width),
                                                  static_cast<int>(height), 8, false) &&
                         image->writeToImageFile(path, false);
    image->dropRef();
    s.result().assignBoolean(written);
    return true;
}

// The binding entries name the global functions' source and lines.
JSValueRef js_loadImage_entry(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                              JSValueRef*)
{
    return se::functionEntry<js_loadImage>(ctx, self, argc, argv, js_loadImage_entry, "js_loadImage", kGlobalSource,
                                           kLoadImageBindLine);
}

JSValueRef js_saveImageData_entry(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,
                                  const JSValueRef argv[], JSValueRef*)
{
    return se::functionEntry<js_saveImageData>(ctx, self, argc, argv, js_saveImageData_entry, "js_saveImageData",
                                               kGlobalSource, kSaveImageDataBindLine);
}

} // namespace

bool jsb_global_load_image(const std::string& path, const se::Value& callback)
{
    if (path.empty()) {
        callCallback(callback, se::ValueList());
        return true;
    }

    const uint64_t load = nextLoadNumber++;
    PendingLoad& pending = pendingLoads[load];
    pending.requestedPath = path;
    if (se::Object* function = callback.asObject())
        pending.callback.assignObject(function, true); // rooted while the load is in flight
    else
        pending.callback = callback;
    ImageContinuation continuation = [load, path](const std::string& fullPath, unsigned char* bytes, int64_t length) {
        startDecode(load, path, fullPath, bytes, length);
    };

    // Schemes are case-insensitive: "HTTP://..." is a URL as well, never a file name.
    if (engine::isHttpUrl(path)) {
        const std::string identifier = "jsb_loadimage_" + std::to_string(imageTaskCounter++);
        engine::network::Downloader* downloader = localDownloader();
        pendingImageCallbacks.emplace(identifier, PendingRemote{load, continuation});
        downloader->createDownloadBufferTask(path, identifier);
        return true;
    }

    static const std::string kBase64Marker = "base64,";
    const size_t marker = startsWith(path, "data:") ? path.find(kBase64Marker) : std::string::npos;
    if (marker != std::string::npos) {
        const size_t start = marker + kBase64Marker.size();
        unsigned char* decoded = nullptr;
        uint32_t decodedLength = 0;
        if (path.size() - start <= UINT32_MAX)
            decodedLength = engine::base64DecodeAlloc(reinterpret_cast<const unsigned char*>(path.data()) + start,
                                                      static_cast<uint32_t>(path.size() - start), &decoded);
        if (decodedLength < 1 || !decoded) {
            free(decoded);
            forgetLoad(load);
            errorLine(kGlobalSource, 879, "Decode base64 image data failed!\n", std::string());
            return false;
        }
        continuation(std::string(), decoded, decodedLength);
        return true;
    }

    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string fullPath =
        startsWith(path, "file://") ? files->fullPathForFilename(path.substr(7)) : files->fullPathForFilename(path);
    if (fullPath.empty()) {
        forgetLoad(load);
        errorLine(kGlobalSource, 892, "File (%s) doesn't exist!\n", path);
        return false;
    }
    continuation(fullPath, nullptr, 0);
    return true;
}

void jsb_register_image_functions(se::Object* jsb)
{
    jsb->addFunction("loadImage", js_loadImage_entry);
    jsb->addFunction("saveImageData", js_saveImageData_entry);
    se::ScriptEngine::shared()->addPreCleanupHook(dropPendingLoads);
}
