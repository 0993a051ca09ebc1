// Run-time font loading over fontconfig. The family a file adds is found the
// way a listing-based platform finds it: list the families before and after
// registering, and take the first name that differs.
#include "canvas/FontLoading.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

namespace engine {

namespace {

bool isRegexSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isLineTerminator(char c)
{
    return c == '\n' || c == '\r';
}

size_t skipSpaces(const std::string& text, size_t pos)
{
    while (pos < text.size() && isRegexSpace(text[pos])) {
        ++pos;
    }
    return pos;
}

// Whether text[pos..] starts with optional space, "'", optional space, ")".
bool closesUrlAt(const std::string& text, size_t pos)
{
    pos = skipSpaces(text, pos);
    if (pos >= text.size() || text[pos] != '\'') {
        return false;
    }
    pos = skipSpaces(text, pos + 1);
    return pos < text.size() && text[pos] == ')';
}

// Only a regular file counts: fontconfig would take a directory as a folder
// of fonts and register everything below it ("/" included).
bool readWholeFile(const std::string& path, std::vector<char>& bytes)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        try {
            bytes.resize(static_cast<size_t>(st.st_size));
            ok = bytes.empty() || fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    fclose(file);
    return ok;
}

// Why fontconfig would refuse the file: it holds no face FreeType can read.
std::string registrationFailureReason(const std::string& path)
{
    int faceCount = 0;
    FcFontSet* faces = FcFontSetCreate();
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(path.c_str()), -1, nullptr, &faceCount, faces);
    FcFontSetDestroy(faces);
    if (faceCount == 0) {
        return "The file holds no font face that can be read.";
    }
    return "The font could not be added to the font configuration.";
}

} // namespace

std::unordered_map<std::string, std::string>& getFontFamilyNameMap()
{
    static std::unordered_map<std::string, std::string> fontFamilyNameMap;
    return fontFamilyNameMap;
}

namespace {
std::atomic<uint64_t> registeredFonts{0};
} // namespace

uint64_t fontConfigurationGeneration()
{
    return registeredFonts.load(std::memory_order_relaxed);
}

std::vector<std::string> getAllFontFamilyNames()
{
    std::vector<std::string> names;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    if (fonts != nullptr) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
                std::string name(reinterpret_cast<const char*>(family));
                if (name.size() <= 255) {
                    names.push_back(std::move(name));
                }
            }
        }
        FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Equivalent to the first match of url\(\s*'\s*(.*?)\s*'\s*\) in the text,
// hand-written so that a long source cannot exhaust the stack of a
// backtracking matcher, and linear in the text's length.
std::string fontPathFromSource(const std::string& source)
{
    static const std::string kOpen = "url(";
    // Where the last failed search for the closing quote stopped: a later
    // "url(" before it would fail the same way.
    size_t deadEnd = 0;
    for (size_t at = source.find(kOpen); at != std::string::npos; at = source.find(kOpen, at + 1)) {
        size_t pos = skipSpaces(source, at + kOpen.size());
        if (pos >= source.size() || source[pos] != '\'') {
            continue;
        }
        size_t start = skipSpaces(source, pos + 1);
        if (start < deadEnd) {
            continue;
        }
        // The path is the shortest run that the closing form follows; it may
        // not cross a line end.
        size_t end = start;
        bool closed = false;
        while (end <= source.size()) {
            if (closesUrlAt(source, end)) {
                closed = true;
                break;
            }
            if (end == source.size() || isLineTerminator(source[end])) {
                break;
            }
            if (isRegexSpace(source[end])) {
                // Every position of a run of spaces sees the same closing form.
                size_t runEnd = skipSpaces(source, end);
                if (std::any_of(source.begin() + end, source.begin() + runEnd, isLineTerminator)) {
                    end = runEnd;
                    break;
                }
                end = runEnd;
                continue;
            }
            ++end;
        }
        if (closed) {
            return source.substr(start, end - start);
        }
        deadEnd = end;
    }
    return std::string();
}

std::optional<std::string> loadFontFromSource(const std::string& familyName,
                                              const std::string& source,
                                              const FontPathResolver& fullPathForFilename)
{
    std::string path = fontPathFromSource(source);
    std::string fullPath = fullPathForFilename ? fullPathForFilename(path) : std::string();
    if (fullPath.empty()) {
        fprintf(stderr, "Font (%s) doesn't exist!", path.c_str());
        return std::nullopt;
    }

    std::vector<char> bytes;
    if (!readWholeFile(fullPath, bytes)) {
        fprintf(stderr, "load font (%s) failed!", source.c_str());
        return std::nullopt;
    }

    std::vector<std::string> before = getAllFontFamilyNames();
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(fullPath.c_str()))) {
        fprintf(stderr, "Failed to load font: %s", registrationFailureReason(fullPath).c_str());
        return std::nullopt;
    }
    registeredFonts.fetch_add(1, std::memory_order_relaxed);
    // Pango caches what fontconfig listed; without this it never sees the font.
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(fontMap)) {
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap));
    }

    std::vector<std::string> after = getAllFontFamilyNames();
    if (after.size() <= before.size()) {
        return std::nullopt;
    }
    std::string newFamily;
    for (size_t i = 0; i < before.size(); ++i) {
        if (after[i] != before[i]) {
            newFamily = after[i];
            break;
        }
    }
    if (newFamily.empty()) {
        newFamily = after.back();
    }
    if (newFamily.empty()) {
        return std::nullopt;
    }
    getFontFamilyNameMap().emplace(familyName, newFamily);
    return newFamily;
}

} // namespace engine
