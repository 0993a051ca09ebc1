// Large and hostile images through jsb.loadImage, each load in a fresh
// process: the peak resident memory it adds above the idle host, printed
// beside the image's declared pixels (width x height x 4, what the script
// receives), and the time from the call to the callback.
//
// Beside each large image, in pairs that alternate which side goes first,
// the floor: a plain program (a fresh process too) that reads the same file
// into memory and decodes it with libjpeg or libpng straight into one RGBA
// block. Ratios are medians of the pairs' ratios, with the sides' medians
// and each side's CPU (all its threads) beside them, and the load printed.
//
// Hostile rows (no floor): PNGs whose sCAL or pCAL chunk claims 2 GB, and a
// 2000 x 2000 progressive JPEG whose smallest scan is repeated 2,000 times,
// beside the same picture with its ordinary 10 scans.
//
// The files are made at start into a scratch folder (about 90 MB, removed
// at exit). Usage: bench_jsb_image_large [--pairs N (10)] [--only SUBSTRING]
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "Median.h"
#include "ChildProcess.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/script-engine/SeApi.h"
#include "tests/native/image/LibraryCodec.h"

namespace {

// ------------------------------------------------------------ measuring

double statusMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atof(line.c_str() + prefix.size()) / 1024.0;
    return -1;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Settles the heap, reads the idle resident size and resets the peak.
double idleMb()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusMb("VmRSS");
}

double loadAverage()
{
    double load[1] = {0};
    getloadavg(load, 1);
    return load[0];
}

// What a child prints: RESULT ok idleMb peakMb seconds cpu
void printResult(bool ok, double idle, double seconds, double cpuBefore)
{
    printf("RESULT %d %.1f %.1f %.3f %.3f\n", ok ? 1 : 0, idle, statusMb("VmHWM"), seconds, cpuSeconds() - cpuBefore);
    fflush(stdout);
}

// ------------------------------------------------------------ the runtime side

int runLoad(const std::string& path)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    engine::Application* application = new engine::Application("bench", 32, 32);
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    engine->addBindingRegistrar(jsb_register_global_variables);
    engine->launch();
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
    engine->evalString("var got = -1; function done(i) { got = i ? i.data.length : 0; }");
    engine->collectGarbage();

    const double idle = idleMb();
    const double cpuBefore = cpuSeconds();
    const std::string call = "jsb.loadImage('" + path + "', done);";
    const auto start = std::chrono::steady_clock::now();
    engine->evalString(call.c_str());
    se::Value got;
    do {
        usleep(1000); // a frame-like pump
        engine::Application::scheduler()->advance(0);
        engine->evalString("got", -1, &got);
    } while (got.asNumber() < 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printResult(got.asNumber() > 0, idle, seconds, cpuBefore);
    engine->cleanup();
    delete application;
    return 0;
}

// ------------------------------------------------------------ the floor

std::vector<unsigned char> readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int runFloor(const std::string& path)
{
    const double idle = idleMb();
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<unsigned char> bytes = readWhole(path);
    size_t size = 0;
    unsigned char* pixels = bytes.size() > 1 && bytes[0] == 0x89
                                ? imagetest::libpngDecode(bytes.data(), bytes.size(), true, &size)
                                : imagetest::libjpegDecode(bytes.data(), bytes.size(), JCS_EXT_RGBA, &size);
    bytes = std::vector<unsigned char>();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printResult(pixels != nullptr, idle, seconds, cpuBefore);
    free(pixels);
    return 0;
}

// ------------------------------------------------------------ making the files

// A smooth picture with some texture, roughly what a large illustration or
// photo compresses like; made row by row.
void pictureRow(int y, int width, int height, int channels, unsigned char* row, bool texture = true)
{
    for (int x = 0; x < width; ++x) {
        unsigned char* p = row + static_cast<size_t>(x) * channels;
        const double wave = texture ? std::sin(x / 37.0) * std::cos(y / 23.0) : 0.0;
        p[0] = static_cast<unsigned char>((static_cast<long>(x) * 255) / width);
        p[1] = static_cast<unsigned char>((static_cast<long>(y) * 255) / height);
        p[2] = static_cast<unsigned char>(128 + 100 * wave);
        if (channels == 4)
            p[3] = static_cast<unsigned char>(255 - ((static_cast<long>(x) + y) * 64) / (width + height));
    }
}

void writeJpeg(const std::string& path, int width, int height, bool progressive, bool texture = true)
{
    FILE* file = fopen(path.c_str(), "wb");
    imagetest::libjpegEncode(
        file, nullptr, width, height,
        [&](int y, unsigned char* rgb) { pictureRow(y, width, height, 3, rgb, texture); },
        [&](jpeg_compress_struct* cinfo) {
            if (progressive)
                jpeg_simple_progression(cinfo);
        });
    fclose(file);
}

void writePng(const std::string& path, int width, int height, int channels)
{
    FILE* file = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        abort();
    png_init_io(png, file);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    for (int y = 0; y < height; ++y) {
        pictureRow(y, width, height, channels, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(file);
}

void putBig32(std::string* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>(v >> shift));
}

void pngChunk(std::string* out, const char* type, const std::string& data, uint32_t claimed)
{
    putBig32(out, claimed);
    const size_t start = out->size();
    out->append(type, 4);
    out->append(data);
    putBig32(out, static_cast<uint32_t>(
                      crc32(0L, reinterpret_cast<const Bytef*>(out->data() + start), static_cast<uInt>(out->size() - start))));
}

// A 1x1 RGBA PNG with a `type` chunk whose length field claims 2 GB.
void writeClaimingPng(const std::string& path, const char* type)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    pngChunk(&png, "IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13), 13);
    pngChunk(&png, type, std::string("1\0" "100\0" "100", 9), 2000000000u);
    const unsigned char pixel[5] = {0, 10, 20, 30, 255};
    unsigned char packed[64];
    uLongf packedLength = sizeof packed;
    compress(packed, &packedLength, pixel, sizeof pixel);
    pngChunk(&png, "IDAT", std::string(reinterpret_cast<char*>(packed), packedLength), static_cast<uint32_t>(packedLength));
    pngChunk(&png, "IEND", "", 0);
    std::ofstream(path, std::ios::binary) << png;
}

// A JPEG's segments: what comes before the first scan's tables, each scan
// (the tables before it, its SOS segment and entropy-coded data) as one
// string, and what follows the last scan (EOI).
struct JpegScans {
    std::string head;
    std::vector<std::string> scans;
    std::vector<bool> luma; // the scan codes the first component alone
    std::string tail;
};

JpegScans splitScans(const std::string& jpeg)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    JpegScans out;
    size_t at = 2;
    size_t segmentStart = std::string::npos;
    int firstComponent = -1;
    while (at + 4 <= jpeg.size()) {
        const unsigned char marker = byte(at + 1);
        if (marker == 0xD9)
            break;
        const size_t length = (byte(at + 2) << 8) | byte(at + 3);
        if (marker == 0xC2 && at + 11 < jpeg.size())
            firstComponent = byte(at + 10);
        if (marker == 0xC4 && segmentStart == std::string::npos)
            segmentStart = at;
        if (marker != 0xDA) {
            at += 2 + length;
            continue;
        }
        if (segmentStart == std::string::npos)
            segmentStart = at;
        if (out.scans.empty())
            out.head = jpeg.substr(0, segmentStart);
        const bool luma = byte(at + 4) == 1 && byte(at + 5) == firstComponent;
        // The entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart marker.
        size_t i = at + 2 + length;
        while (i + 1 < jpeg.size() &&
               !(byte(i) == 0xFF && byte(i + 1) != 0 && (byte(i + 1) < 0xD0 || byte(i + 1) > 0xD7)))
            ++i;
        out.scans.push_back(jpeg.substr(segmentStart, i - segmentStart));
        out.luma.push_back(luma);
        segmentStart = std::string::npos;
        at = i;
    }
    out.tail = jpeg.substr(at);
    return out;
}

// The progressive JPEG with its smallest scan of the luminance alone (with
// the tables before it) repeated until the file holds `total` scans: each
// copy is read over every block of the picture again.
void writeRepeatedScans(const std::string& from, const std::string& path, int total)
{
    std::ifstream in(from, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const JpegScans parts = splitScans(jpeg);
    size_t chosen = parts.scans.size();
    for (size_t i = 0; i < parts.scans.size(); ++i)
        if (parts.luma[i] && (chosen == parts.scans.size() || parts.scans[i].size() < parts.scans[chosen].size()))
            chosen = i;
    std::string out = parts.head;
    for (size_t i = 0; i < parts.scans.size(); ++i) {
        out += parts.scans[i];
        if (i == chosen)
            for (int extra = static_cast<int>(parts.scans.size()); extra < total; ++extra)
                out += parts.scans[i];
    }
    out += parts.tail;
    std::ofstream(path, std::ios::binary) << out;
}

// ------------------------------------------------------------ running

struct Sample {
    bool ok = false;
    double idle = 0, peak = 0, seconds = 0, cpu = 0;
};

Sample runChild(const std::string& self, const char* mode, const std::string& path)
{
    Sample sample;
    ChildProcess child({self, mode, path});
    child.readLines(
        [&](const std::string& line, double) {
            if (line.rfind("RESULT ", 0) != 0)
                return true;
            int ok = 0;
            sscanf(line.c_str() + 7, "%d %lf %lf %lf %lf", &ok, &sample.idle, &sample.peak, &sample.seconds,
                   &sample.cpu);
            sample.ok = ok != 0;
            return false;
        },
        600);
    child.wait();
    return sample;
}

constexpr auto median = benchsupport::medianOf;

struct Row {
    std::string name;
    std::string path;
    double pixelsMb; // width x height x 4
    bool withFloor;
};

void runRow(const std::string& self, const Row& row, int pairs)
{
    const double fileMb = std::filesystem::file_size(row.path) / 1048576.0;
    std::vector<double> ours, floors, ratios, ourPeak, floorPeak, ourCpu, floorCpu;
    bool ok = true;
    for (int pair = 0; pair < pairs; ++pair) {
        Sample a, b;
        const bool floorFirst = row.withFloor && pair % 2 == 1;
        if (floorFirst)
            b = runChild(self, "--floor", row.path);
        a = runChild(self, "--load", row.path);
        if (row.withFloor && !floorFirst)
            b = runChild(self, "--floor", row.path);
        ok = ok && a.ok;
        ours.push_back(a.seconds);
        ourPeak.push_back(a.peak - a.idle);
        ourCpu.push_back(a.cpu);
        if (row.withFloor) {
            floors.push_back(b.seconds);
            floorPeak.push_back(b.peak - b.idle);
            floorCpu.push_back(b.cpu);
            ratios.push_back(a.seconds / b.seconds);
        }
    }
    char ratio[32] = "";
    if (row.pixelsMb >= 1)
        snprintf(ratio, sizeof ratio, " (%.2fx pixels)", median(ourPeak) / row.pixelsMb);
    printf("%-34s pixels %7.1f MB, file %6.1f MB | loadImage %s: peak +%7.1f MB%s, %6.3f s, CPU %6.3f s",
           row.name.c_str(), row.pixelsMb, fileMb, ok ? "ok    " : "failed", median(ourPeak), ratio, median(ours),
           median(ourCpu));
    if (row.withFloor)
        printf(" | floor: peak +%7.1f MB (%.2fx), %6.3f s, CPU %6.3f s | time %.2fx", median(floorPeak),
               median(floorPeak) / row.pixelsMb, median(floors), median(floorCpu), median(ratios));
    printf(" | load %.1f\n", loadAverage());
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--load")
        return runLoad(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--floor")
        return runFloor(argv[2]);

    int pairs = 10;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--pairs")
            pairs = std::max(1, atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--only")
            only = argv[i + 1];
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    char pattern[] = "/tmp/bench_jsb_image_large_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    printf("making the files in %s (load %.1f)\n", dir.c_str(), loadAverage());
    fflush(stdout);

    const double big = 11500.0 * 11500 * 4 / 1048576.0;
    const double prog = 8000.0 * 8000 * 4 / 1048576.0;
    const double small = 2000.0 * 2000 * 4 / 1048576.0;
    std::vector<Row> rows = {
        {"baseline JPEG 11500x11500", dir + "/big.jpg", big, true},
        {"RGB PNG 11500x11500", dir + "/big-rgb.png", big, true},
        {"RGBA PNG 11500x11500", dir + "/big-rgba.png", big, true},
        {"progressive JPEG 8000x8000", dir + "/progressive.jpg", prog, true},
        {"progressive JPEG 2000x2000", dir + "/scans-10.jpg", small, true},
        {"the same, a scan repeated: 2000", dir + "/scans-2000.jpg", small, false},
        {"1x1 PNG, sCAL claims 2 GB", dir + "/scal.png", 4 / 1048576.0, false},
        {"1x1 PNG, pCAL claims 2 GB", dir + "/pcal.png", 4 / 1048576.0, false},
    };
    auto wanted = [&](const Row& row) { return only.empty() || row.name.find(only) != std::string::npos; };
    for (const Row& row : rows) {
        if (!wanted(row))
            continue;
        const std::string name = std::filesystem::path(row.path).filename();
        if (name == "big.jpg")
            writeJpeg(row.path, 11500, 11500, false);
        else if (name == "big-rgb.png")
            writePng(row.path, 11500, 11500, 3);
        else if (name == "big-rgba.png")
            writePng(row.path, 11500, 11500, 4);
        else if (name == "progressive.jpg")
            writeJpeg(row.path, 8000, 8000, true);
        else if (name == "scans-10.jpg" || name == "scans-2000.jpg") {
            if (!std::filesystem::exists(dir + "/scans-10.jpg"))
                writeJpeg(dir + "/scans-10.jpg", 2000, 2000, true, false);
            if (name == "scans-2000.jpg")
                writeRepeatedScans(dir + "/scans-10.jpg", row.path, 2000);
        } else if (name == "scal.png")
            writeClaimingPng(row.path, "sCAL");
        else if (name == "pcal.png")
            writeClaimingPng(row.path, "pCAL");
    }
    printf("%d pairs a row; peaks are above the idle process, times from the call to the callback\n", pairs);
    for (const Row& row : rows)
        if (wanted(row))
            runRow(self, row, row.withFloor ? pairs : std::min(pairs, 3));
    std::filesystem::remove_all(dir);
    return 0;
}
