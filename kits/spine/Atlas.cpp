// Spine runtime kit: atlas text parser.
//
// Lines are "key: value" properties or bare names. A bare name after a blank
// line (or at the start) opens a page; a bare name inside a page opens a
// region; properties belong to the page until its first region and then to
// the region. Numbers are parsed here, not with the C library, so the
// process locale cannot change them.
#include <string>
#include <string_view>
#include <unordered_map>

#include "kits/spine/Internal.h"

namespace {

using spkit::logLine;

// Region by name; the first of equal names wins.
using RegionIndex = std::unordered_map<std::string_view, spAtlasRegion*>;

struct Text {
    const char* begin;
    const char* end;
    bool empty() const { return begin == end; }
    size_t size() const { return static_cast<size_t>(end - begin); }
    bool equals(const char* other) const {
        size_t n = std::strlen(other);
        return size() == n && std::memcmp(begin, other, n) == 0;
    }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

Text trim(Text t) {
    while (t.begin < t.end && isSpace(*t.begin)) ++t.begin;
    while (t.end > t.begin && isSpace(t.end[-1])) --t.end;
    return t;
}

// Values past this are refused: atlas coordinates are texture pixels.
constexpr long kMaxCoordinate = 1 << 24;

bool parseInt(Text t, int* out) {
    t = trim(t);
    if (t.empty()) return false;
    bool negative = false;
    if (*t.begin == '-' || *t.begin == '+') {
        negative = *t.begin == '-';
        ++t.begin;
    }
    if (t.empty()) return false;
    long value = 0;
    for (const char* p = t.begin; p < t.end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > kMaxCoordinate) return false;
    }
    *out = static_cast<int>(negative ? -value : value);
    return true;
}

// Splits a value on commas into at most max parts; answers the count, or -1
// when there are more.
int splitTuple(Text value, Text* parts, int max) {
    int count = 0;
    const char* start = value.begin;
    for (const char* p = value.begin;; ++p) {
        if (p == value.end || *p == ',') {
            if (count == max) return -1;
            parts[count++] = trim(Text{start, p});
            if (p == value.end) break;
            start = p + 1;
        }
    }
    return count;
}

bool parseInts(Text value, int* out, int needed) {
    Text parts[4];
    if (splitTuple(value, parts, 4) != needed) return false;
    for (int i = 0; i < needed; ++i) {
        if (!parseInt(parts[i], &out[i])) return false;
    }
    return true;
}

bool parseBool(Text value, int* out) {
    value = trim(value);
    if (value.equals("true")) *out = 1;
    else if (value.equals("false")) *out = 0;
    else return false;
    return true;
}

spAtlasFilter filterByName(Text name) {
    static const char* const names[] = {"Nearest", "Linear", "MipMap", "MipMapNearestNearest",
                                        "MipMapLinearNearest", "MipMapNearestLinear", "MipMapLinearLinear"};
    for (int i = 0; i < 7; ++i) {
        if (name.equals(names[i])) return static_cast<spAtlasFilter>(i + 1);
    }
    return SP_ATLAS_UNKNOWN_FILTER;
}

spAtlasFormat formatByName(Text name) {
    static const char* const names[] = {"Alpha", "Intensity", "LuminanceAlpha", "RGB565",
                                        "RGBA4444", "RGB888", "RGBA8888"};
    for (int i = 0; i < 7; ++i) {
        if (name.equals(names[i])) return static_cast<spAtlasFormat>(i + 1);
    }
    return SP_ATLAS_UNKNOWN_FORMAT;
}

// Owns atlas_ from construction until parse hands it over; the destructor disposes whatever is
// still owned, so an early return never leaks the partial atlas. Pages and regions are appended
// through the tail pointers, which keeps file order without walking the lists; regions go into one
// atlas-wide list and each one points back to its page.
class AtlasParser {
public:
    // A null dir is kept as an empty string, which later makes finishHeader pass the page name
    // alone.
    AtlasParser(const char* dir, void* rendererObject) : dir_(dir ? dir : "") {
        atlas_ = spkit::newRecord<spAtlas>();
        atlas_->rendererObject = rendererObject;
        pageTail_ = &atlas_->pages;
        regionTail_ = &atlas_->regions;
    }

    // Lines are split on '\n' only; the trimming removes a trailing '\r'. The last line needs no
    // newline because memchr failing sets lineEnd to end.
    spAtlas* parse(const char* data, int length) {
        const char* p = data;
        const char* end = data + length;
        while (p < end) {
            const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!lineEnd) lineEnd = end;
            // Counts from 1 so that fail() can report the line that was refused.
            ++lineNumber_;
            if (!line(trim(Text{p, lineEnd}))) return fail();
            p = lineEnd < end ? lineEnd + 1 : end;
        }
        // Closes the last page so its texture hook runs even when the text does not end with a
        // blank line.
        endPage();
        // Text made only of blank lines opens no page and is refused; lineNumber_ then holds the
        // total line count.
        if (!atlas_->pages) {
            error_ = "no page";
            return fail();
        }
        // Runs only after every page is closed, because the texture hooks may set page sizes that
        // the uv division needs.
        computeUVs();
        spAtlas* atlas = atlas_;
        atlas_ = nullptr;
        return atlas;
    }

    ~AtlasParser() {
        if (atlas_) spAtlas_dispose(atlas_);
    }

private:
    // Decides by colon alone: any ':' in the line makes it a property. A bare name opens a page
    // when no page is open, and a region otherwise.
    bool line(Text text) {
        if (text.empty()) {
            endPage();
            return true;
        }
        const char* colon = static_cast<const char*>(std::memchr(text.begin, ':', text.size()));
        if (!page_) {
            if (colon) return error("property outside a page");
            return startPage(text);
        }
        if (!colon) {
            // The first region line closes the page header, so the texture is requested before any
            // region is parsed.
            finishHeader();
            return startRegion(text);
        }
        Text key = trim(Text{text.begin, colon});
        Text value = trim(Text{colon + 1, text.end});
        return region_ ? regionProperty(key, value) : pageProperty(key, value);
    }

    // Defaults are Nearest filtering and clamp-to-edge wrapping; headerDone_ is reset so the new
    // page gets its own texture hook call.
    bool startPage(Text name) {
        auto* page = spkit::newRecord<spAtlasPage>();
        page->atlas = atlas_;
        page->name = spkit::copyString(name.begin, name.size());
        page->minFilter = page->magFilter = SP_ATLAS_NEAREST;
        page->uWrap = page->vWrap = SP_ATLAS_CLAMPTOEDGE;
        *pageTail_ = page;
        pageTail_ = &page->next;
        page_ = page;
        region_ = nullptr;
        headerDone_ = false;
        return true;
    }

    bool pageProperty(Text key, Text value) {
        if (key.equals("size")) {
            int size[2];
            if (!parseInts(value, size, 2) || size[0] < 0 || size[1] < 0) return error("bad page size");
            page_->width = size[0];
            page_->height = size[1];
        } else if (key.equals("format")) {
            page_->format = formatByName(value);
        } else if (key.equals("filter")) {
            Text parts[2];
            int count = splitTuple(value, parts, 2);
            if (count < 1) return error("bad filter");
            page_->minFilter = filterByName(parts[0]);
            page_->magFilter = filterByName(parts[count - 1]);
        } else if (key.equals("repeat")) {
            bool x = value.equals("x") || value.equals("xy");
            bool y = value.equals("y") || value.equals("xy");
            if (!x && !y && !value.equals("none")) return error("bad repeat");
            page_->uWrap = x ? SP_ATLAS_REPEAT : SP_ATLAS_CLAMPTOEDGE;
            page_->vWrap = y ? SP_ATLAS_REPEAT : SP_ATLAS_CLAMPTOEDGE;
        } else if (key.equals("pma")) {
            if (!parseBool(value, &page_->premultipliedAlpha)) return error("bad pma");
        }
        // Other keys come from newer packers and carry nothing the kit uses.
        return true;
    }

    // The page's header is complete: its texture can be loaded, and the hook
    // may set the page size that the regions' uvs use.
    void finishHeader() {
        // Guards against a second call, because both the first region and endPage trigger this.
        if (headerDone_) return;
        headerDone_ = true;
        spCreatePageTextureHook hook = spkit::createPageTextureHook();
        if (!hook) return;
        std::string path = dir_;
        // Adds a separator only when dir is non-empty and does not already end in one: "images"
        // and "page.png" give "images/page.png", and "" gives "page.png".
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += page_->name;
        // Set before the hook runs, so spAtlas_dispose calls the dispose hook for this page even
        // if the hook leaves it partly set up.
        page_->textureLoaded = 1;
        hook(page_, path.c_str());
    }

    void endPage() {
        // A page with no regions still gets its texture here.
        if (page_) finishHeader();
        page_ = nullptr;
        region_ = nullptr;
    }

    bool startRegion(Text name) {
        auto* region = spkit::newRecord<spAtlasRegion>();
        region->name = spkit::copyString(name.begin, name.size());
        region->page = page_;
        // -1 stays unless an "index:" line follows.
        region->index = -1;
        *regionTail_ = region;
        regionTail_ = &region->next;
        region_ = region;
        // Cleared for each region, so an "orig" from the previous region does not stop "size" from
        // setting this one's original size.
        origSet_ = false;
        return true;
    }

    bool regionProperty(Text key, Text value) {
        int v[4];
        spAtlasRegion* r = region_;
        if (key.equals("rotate")) {
            // Accepts true/false or the degree forms 0 and 90; 90 counts as rotated.
            if (!parseBool(value, &r->rotate)) {
                int degrees;
                if (!parseInt(value, &degrees) || (degrees != 0 && degrees != 90)) return error("bad rotate");
                r->rotate = degrees == 90;
            }
        } else if (key.equals("xy")) {
            if (!parseInts(value, v, 2) || v[0] < 0 || v[1] < 0) return error("bad xy");
            r->x = v[0];
            r->y = v[1];
        } else if (key.equals("size")) {
            if (!parseInts(value, v, 2) || v[0] < 0 || v[1] < 0) return error("bad size");
            r->width = v[0];
            r->height = v[1];
            // An earlier "orig" or "offsets" wins. With "size: 60,40" alone the original size is
            // 60x40; with "orig: 64,48" before or after it, the result is 64x48.
            if (!origSet_) {
                r->originalWidth = v[0];
                r->originalHeight = v[1];
            }
        } else if (key.equals("bounds")) {
            if (!parseInts(value, v, 4) || v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) return error("bad bounds");
            r->x = v[0];
            r->y = v[1];
            r->width = v[2];
            r->height = v[3];
            if (!origSet_) {
                r->originalWidth = v[2];
                r->originalHeight = v[3];
            }
        } else if (key.equals("orig")) {
            if (!parseInts(value, v, 2) || v[0] < 0 || v[1] < 0) return error("bad orig");
            r->originalWidth = v[0];
            r->originalHeight = v[1];
            origSet_ = true;
        } else if (key.equals("offset")) {
            if (!parseInts(value, v, 2)) return error("bad offset");
            r->offsetX = v[0];
            r->offsetY = v[1];
        } else if (key.equals("offsets")) {
            // The four values are offset x, offset y, original width and original height, so this
            // also counts as an orig line.
            if (!parseInts(value, v, 4) || v[2] < 0 || v[3] < 0) return error("bad offsets");
            r->offsetX = v[0];
            r->offsetY = v[1];
            r->originalWidth = v[2];
            r->originalHeight = v[3];
            origSet_ = true;
        } else if (key.equals("index")) {
            if (!parseInt(value, &r->index)) return error("bad index");
        } else if (key.equals("split") || key.equals("pad")) {
            if (!parseInts(value, v, 4)) return error("bad split or pad");
            // The reference picks which field gets filled. The array is made on first use and
            // overwritten if the key repeats.
            int*& target = key.equals("split") ? r->splits : r->pads;
            if (!target) target = spkit::newArray<int>(4);
            std::memcpy(target, v, sizeof v);
        }
        return true;
    }

    void computeUVs() {
        for (spAtlasRegion* r = atlas_->regions; r; r = r->next) {
            float pw = static_cast<float>(r->page->width), ph = static_cast<float>(r->page->height);
            // A page of unknown size (no "size:" and no texture) leaves the
            // uvs at 0 instead of dividing by zero.
            if (pw <= 0 || ph <= 0) continue;
            // A rotated region takes up height by width pixels in the page. For example, page
            // 256x128 with xy 2,2 and size 60,40 unrotated gives u 2/256, v 2/128 = 0.015625, u2
            // 62/256 and v2 42/128.
            int w = r->rotate ? r->height : r->width;
            int h = r->rotate ? r->width : r->height;
            r->u = r->x / pw;
            r->v = r->y / ph;
            r->u2 = (r->x + w) / pw;
            r->v2 = (r->y + h) / ph;
        }
    }

    // Returns false so that callers can write return error(...) in one step.
    bool error(const char* reason) {
        error_ = reason;
        return false;
    }

    // Frees the partial atlas right away and clears atlas_, so the destructor does not dispose it
    // a second time.
    spAtlas* fail() {
        logLine("Unable to read atlas: %s (line %d)", error_, lineNumber_);
        spAtlas_dispose(atlas_);
        atlas_ = nullptr;
        return nullptr;
    }

    std::string dir_;
    spAtlas* atlas_ = nullptr;
    spAtlasPage* page_ = nullptr;
    spAtlasRegion* region_ = nullptr;
    spAtlasPage** pageTail_ = nullptr;
    spAtlasRegion** regionTail_ = nullptr;
    bool headerDone_ = false;
    bool origSet_ = false;
    int lineNumber_ = 0;
    const char* error_ = "";
};

}  // namespace

extern "C" {

spAtlas* spAtlas_create(const char* data, int length, const char* dir, void* rendererObject) {
    // Refuses null, empty and oversized input before any allocation; data needs no terminator
    // because parsing stays within length.
    if (!data || length <= 0 || length > SP_MAX_INPUT_LENGTH) {
        logLine("Unable to read atlas: no text");
        return nullptr;
    }
    AtlasParser parser(dir, rendererObject);
    return parser.parse(data, length);
}

// The directory is everything before the last slash or backslash: "assets/hero.atlas" gives
// "assets", and a bare file name gives "".
spAtlas* spAtlas_createFromFile(const char* path, void* rendererObject) {
    if (!path) return nullptr;
    int length = 0;
    char* data = spReadFile(path, &length);
    if (!data) {
        logLine("Unable to read atlas file: %s", path);
        return nullptr;
    }
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    if (backslash > slash) slash = backslash;
    std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
    spAtlas* atlas = spAtlas_create(data, length, dir.c_str(), rendererObject);
    // The read buffer is freed whether or not parsing succeeded.
    spFree(data);
    return atlas;
}

void spAtlas_dispose(spAtlas* self) {
    if (!self) return;
    // Deletes the name index that spAtlas_findRegion builds lazily; if the index was never built
    // it is null, and deleting null does nothing.
    delete static_cast<RegionIndex*>(self->regionIndex);
    spDisposePageTextureHook dispose = spkit::disposePageTextureHook();
    for (spAtlasPage* page = self->pages; page;) {
        // Reads next before the page is freed.
        spAtlasPage* next = page->next;
        // Only pages whose create hook ran get the dispose hook.
        if (dispose && page->textureLoaded) dispose(page);
        spkit::freeString(page->name);
        spFree(page);
        page = next;
    }
    for (spAtlasRegion* region = self->regions; region;) {
        spAtlasRegion* next = region->next;
        spkit::freeString(region->name);
        spFree(region->splits);
        spFree(region->pads);
        spFree(region);
        region = next;
    }
    spFree(self);
}

spAtlasRegion* spAtlas_findRegion(const spAtlas* self, const char* name) {
    if (!self || !name) return nullptr;
    // Readers look up every attachment's region: index the names once.
    if (!self->regionIndex) {
        auto* index = new RegionIndex();
        for (spAtlasRegion* region = self->regions; region; region = region->next) index->emplace(region->name, region);
        const_cast<spAtlas*>(self)->regionIndex = index;
    }
    const auto& index = *static_cast<const RegionIndex*>(self->regionIndex);
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

}  // extern "C"
