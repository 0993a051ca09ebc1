// Property-list reading (XML by our own reader, binary through libplist)
// and atomic XML writing over libplist.
#include "platform/linux/PropertyList.h"
#include "base/Log.h"
#include "platform/linux/XmlPlistReader.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace engine {
namespace plist {

namespace {

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 512;

// Lets a std::unique_ptr<void> own a libplist tree, so the root is released with plist_free on
// every return path, including after a failed write.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Declared ahead because toDict and toList call back into toValue for each child, one level deeper
// each time.
Value toValue(plist_t node, int depth);

// Walks the dictionary with libplist's iterator. Each key comes back as a heap string that is
// freed once it has been copied into the map.
ValueDict toDict(plist_t node, int depth) {
    ValueDict dict;
    dict.max_load_factor(1.0f);
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    // No iterator could be made, so the result is an empty dictionary rather than a failure.
    if (iter == nullptr) {
        return dict;
    }
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        // A null item marks the end of the walk. The key is freed here as well, since the loop
        // exits before the free below.
        if (item == nullptr) {
            free(key);
            break;
        }
        // An entry without a key is dropped. A repeated key overwrites the earlier one, so the
        // last occurrence wins.
        if (key != nullptr) {
            dict[key] = toValue(item, depth + 1);
            free(key);
        }
    }
    free(iter);
    return dict;
}

// Reads items by index up to the size taken at the start. A missing item reaches toValue as null
// and becomes Empty.
ValueList toList(plist_t node, int depth) {
    ValueList list;
    uint32_t count = plist_array_get_size(node);
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        list.push_back(toValue(plist_array_get_item(node, i), depth + 1));
    }
    return list;
}

// Depth is 0 at the root. A node deeper than kMaxDepth becomes Empty, along with its whole
// subtree, instead of being recursed into.
Value toValue(plist_t node, int depth) {
    if (node == nullptr || depth > kMaxDepth) {
        return Value();
    }
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        // Uses the pointer with its length, so a string holding NUL bytes keeps them.
        const char* text = plist_get_string_ptr(node, &length);
        return Value(text != nullptr ? std::string(text, size_t(length)) : std::string());
    }
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return Value(flag != 0);
    }
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return Value(real);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        // For example, 0xFFFFFFFF becomes -1, and 0x100000005 becomes 5.
        plist_get_uint_val(node, &number);
        // The low 32 bits, read as a signed integer.
        return Value(int(int32_t(uint32_t(number))));
    }
    case PLIST_DICT:
        return Value(toDict(node, depth));
    case PLIST_ARRAY:
        return Value(toList(node, depth));
    // Data, dates and every other node type become Empty.
    default:
        return Value();
    }
}

// libplist builds and frees its trees recursively: a document nested a few
// hundred thousand levels deep (a few hundred kilobytes) overflows the stack,
// and a binary list whose objects share children can expand into billions
// of nodes. The shape of a binary list is therefore checked before libplist
// sees the bytes; XML lists never reach libplist (XmlPlistReader.h).
constexpr uint64_t kMaxNodes = uint64_t(1) << 22;

uint64_t readBigEndian(const unsigned char* p, size_t width) {
    uint64_t value = 0;
    for (size_t k = 0; k < width; ++k) {
        value = (value << 8) | p[k];
    }
    return value;
}

// Nesting and expanded size of a binary property list, walked without
// recursion from its top object; false for a malformed table, a reference
// cycle, nesting deeper than kMaxDepth or more than kMaxNodes nodes.
bool binaryShapeAcceptable(const unsigned char* bytes, size_t size) {
    // A binary list starts with the 8-byte "bplist00" header and ends with a 32-byte trailer. The
    // trailer holds the offset and reference widths at bytes 6 and 7, then the object count, the
    // top object and the offset-table position as 8-byte fields.
    constexpr size_t kHeader = 8;
    constexpr size_t kTrailer = 32;
    if (size < kHeader + kTrailer) {
        return false;
    }
    const unsigned char* trailer = bytes + size - kTrailer;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const uint64_t top = readBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const size_t body = size - kTrailer;
    // Every read below relies on these bounds. The table check divides instead of multiplying so
    // it cannot overflow: with a body of 100, a table at 90 and 2-byte offsets, at most 5 objects
    // fit.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 ||
        objectCount > body || top >= objectCount || tableOffset > body ||
        objectCount > (body - tableOffset) / offsetSize) {
        return false;
    }
    // The index is always below objectCount here, so the entry lies inside the table checked
    // above.
    auto objectOffset = [&](uint64_t index) {
        return readBigEndian(bytes + tableOffset + index * offsetSize, offsetSize);
    };
    // Children of a container: where its references start and how many.
    auto children = [&](uint64_t index, uint64_t* refs, uint64_t* count) {
        *count = 0;
        uint64_t at = objectOffset(index);
        // An object must start past the header and inside the body.
        if (at < kHeader || at >= body) {
            return false;
        }
        unsigned kind = bytes[at] >> 4;
        // The high nibble of the marker gives the kind: 0xA array, 0xC set, 0xD dictionary. Any
        // other kind is a leaf and reports zero children.
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return true;
        }
        uint64_t n = bytes[at] & 0x0F;
        ++at;
        // A low nibble of 0xF means the count follows as an integer object with marker 0x1N, N
        // bytes wide as 2^N. A marker of 0x11, for example, means a 2-byte count.
        if (n == 0x0F) {
            if (at >= body || (bytes[at] >> 4) != 0x1) {
                return false;
            }
            size_t width = size_t(1) << (bytes[at] & 0x0F);
            // This rejects N above 3. Since at < body, body - at - 1 cannot wrap.
            if (width > 8 || body - at - 1 < width) {
                return false;
            }
            n = readBigEndian(bytes + at + 1, width);
            at += 1 + width;
        }
        // A dictionary lists n key references followed by n value references.
        uint64_t refCount = kind == 0xD ? n * 2 : n;
        // Bounding n by the body first keeps n * 2 from overflowing.
        if (n > body || refCount > (body - at) / refSize) {
            return false;
        }
        *refs = at;
        *count = refCount;
        return true;
    };

    // The walk is depth-first with an explicit stack. kOnPath marks the objects on the current
    // path, so a reference back to one of them is a cycle. kDone objects keep their height and
    // expanded size, so a shared object is walked only once.
    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(size_t(objectCount), kUnseen);
    std::vector<uint16_t> height(size_t(objectCount), 0);
    std::vector<uint64_t> nodes(size_t(objectCount), 0);
    // refs is the byte position of a container's references, count is their number and next is the
    // next one to visit.
    struct Frame {
        uint64_t index;
        uint64_t refs;
        uint64_t count;
        uint64_t next;
    };
    std::vector<Frame> path;
    Frame first{top, 0, 0, 0};
    if (!children(top, &first.refs, &first.count)) {
        return false;
    }
    path.push_back(first);
    state[size_t(top)] = kOnPath;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.count) {
            // Leaves are pushed too and finish at once with height 1 and size 1.
            uint64_t child = readBigEndian(bytes + frame.refs + frame.next * refSize, refSize);
            ++frame.next;
            if (child >= objectCount || state[size_t(child)] == kOnPath) {
                return false;
            }
            // A finished shared object still adds its height below the current path. At 500 levels
            // deep, a child of height 20 reaches 520, which is over 512.
            if (state[size_t(child)] == kDone && path.size() + height[size_t(child)] > size_t(kMaxDepth)) {
                return false;
            }
            if (state[size_t(child)] == kUnseen) {
                if (path.size() >= size_t(kMaxDepth)) {
                    return false;
                }
                Frame next{child, 0, 0, 0};
                if (!children(child, &next.refs, &next.count)) {
                    return false;
                }
                state[size_t(child)] = kOnPath;
                path.push_back(next);
            }
            // The loop re-fetches path.back() on its next pass. After push_back the frame
            // reference may dangle, so it must not be touched again.
            continue;
        }
        // All children are done: this object's height and expanded size.
        uint16_t h = 0;
        // The count starts at 1 for this object and adds each reference's expanded size, so
        // repeats count every time. A list that refers twice to the same 3-node dictionary counts
        // 1 + 3 + 3 = 7. Checking after each addition keeps the sum from overflowing.
        uint64_t n = 1;
        for (uint64_t k = 0; k < frame.count; ++k) {
            // Every reference was checked against objectCount during the walk, so indexing here
            // stays in range.
            size_t child = size_t(readBigEndian(bytes + frame.refs + k * refSize, refSize));
            h = std::max(h, height[child]);
            n += nodes[child];
            if (n > kMaxNodes) {
                return false;
            }
        }
        size_t done = size_t(frame.index);
        // The height stays within 513 because the path never exceeds kMaxDepth, so it fits in 16
        // bits.
        height[done] = uint16_t(h + 1);
        nodes[done] = n;
        state[done] = kDone;
        path.pop_back();
    }
    return true;
}

// Anything without the binary magic is handed to the XML reader.
bool isBinary(const char* bytes, size_t size) {
    return size >= 8 && memcmp(bytes, "bplist00", 8) == 0;
}

PlistPtr parseBinary(const char* bytes, size_t size) {
    // plist_from_memory takes a 32-bit length. The shape check runs first so that libplist never
    // recurses over a hostile tree.
    if (size > UINT32_MAX || !binaryShapeAcceptable(reinterpret_cast<const unsigned char*>(bytes), size)) {
        return PlistPtr();
    }
    plist_t root = nullptr;
    plist_from_memory(bytes, uint32_t(size), &root);
    return PlistPtr(root);
}

// The root object of either form, as a value.
bool readRoot(const char* bytes, size_t size, Value* out) {
    // Null or empty input is no property list.
    if (bytes == nullptr || size == 0) {
        return false;
    }
    if (!isBinary(bytes, size)) {
        return readXmlPlist(bytes, size, out, kMaxDepth);
    }
    PlistPtr root = parseBinary(bytes, size);
    if (!root) {
        return false;
    }
    *out = toValue(root.get(), 0);
    return true;
}

// Valid UTF-8 that an XML document can carry (no control characters other
// than tab, line feed and carriage return; no U+FFFE or U+FFFF).
bool isWritableText(const std::string& text) {
    // Decodes UTF-8 by hand, rejecting a stray continuation byte or a lead byte of 0xF8 or above.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // A sequence running past the end is rejected. With n = 2, i = 0 and a three-byte lead, 0
        // + 2 >= 2 fails.
        if (extra > 0 && i + extra >= n) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t kMinForLength[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values above U+10FFFF and
        // UTF-16 surrogates.
        if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

plist_t fromValue(const Value& value, int depth);

// Each key must be writable text. The first key or value that cannot be written frees the partial
// dictionary and returns null, which fails the whole write.
plist_t fromDict(const ValueDict& dict, int depth) {
    plist_t node = plist_new_dict();
    for (const auto& entry : dict) {
        plist_t item = isWritableText(entry.first) ? fromValue(entry.second, depth + 1) : nullptr;
        if (item == nullptr) {
            plist_free(node);
            return nullptr;
        }
        plist_dict_set_item(node, entry.first.c_str(), item);
    }
    return node;
}

// As with dictionaries, one unwritable element discards the whole list.
plist_t fromList(const ValueList& list, int depth) {
    plist_t node = plist_new_array();
    for (const Value& element : list) {
        plist_t item = fromValue(element, depth + 1);
        if (item == nullptr) {
            plist_free(node);
            return nullptr;
        }
        plist_array_append_item(node, item);
    }
    return node;
}

// Null for what a property list cannot hold; the whole write then fails.
plist_t fromValue(const Value& value, int depth) {
    // Mirrors the reading limit, so nothing deeper than kMaxDepth is ever written.
    if (depth > kMaxDepth) {
        return nullptr;
    }
    switch (value.type()) {
    case Value::Type::Byte:
        return plist_new_uint(value.byteValue());
    case Value::Type::Int:
        // Stored as 64 bits; a negative number is written with its sign.
        return plist_new_uint(uint64_t(int64_t(value.intValue())));
    case Value::Type::Unsigned:
        return plist_new_uint(value.uintValue());
    case Value::Type::Float:
        // A Float is widened to double.
        return plist_new_real(double(value.floatValue()));
    case Value::Type::Double:
        return plist_new_real(value.doubleValue());
    case Value::Type::Bool:
        return plist_new_bool(value.boolValue() ? 1 : 0);
    case Value::Type::String: {
        std::string text = value.stringValue();
        return isWritableText(text) ? plist_new_string(text.c_str()) : nullptr;
    }
    case Value::Type::List:
        return fromList(value.listRef(), depth);
    case Value::Type::Dict:
        return fromDict(value.dictRef(), depth);
    // These kinds have no property-list form and yield null.
    case Value::Type::Empty:
    case Value::Type::IntDict:
    default:
        return nullptr;
    }
}

// Retries partial writes and interrupted calls; any other error fails.
bool writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// The temporary file sits beside the target so that rename, on the same filesystem, swaps the name
// in one step.
bool writeAtomically(plist_t root, const std::string& fullPath) {
    if (root == nullptr || fullPath.empty()) {
        return false;
    }
    // The list replaces a file, never a FIFO, device or folder at the path
    // (as the service's other writes, which refuse them).
    struct stat existing;
    // A stat failure, such as no existing file, lets the write go ahead.
    if (stat(fullPath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        printLog("FileUtils: %s is not a regular file", fullPath.c_str());
        return false;
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (xml == nullptr) {
        return false;
    }
    std::string temp = fullPath + ".XXXXXX";
    // mkstemp fills in the XXXXXX in place, so temp then names the created file.
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        plist_to_xml_free(xml);
        return false;
    }
    // mkstemp creates the file readable by its owner only; this widens it before the file replaces
    // the target.
    fchmod(fd, 0644);
    // The fsync comes before the rename, so the name never points at contents that are still
    // unwritten.
    bool ok = writeAll(fd, xml, length) && fsync(fd) == 0;
    // Put first, close runs even after a failed write, and a failed close also fails the whole
    // write.
    ok = close(fd) == 0 && ok;
    plist_to_xml_free(xml);
    if (ok) {
        ok = rename(temp.c_str(), fullPath.c_str()) == 0;
    }
    // On any failure only the temporary file is removed; the target keeps its old contents.
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

} // namespace

// Any failure, or a root of another kind, returns false before *out is assigned.
bool readDictionary(const char* bytes, size_t size, ValueDict* out) {
    Value root;
    if (!readRoot(bytes, size, &root) || root.type() != Value::Type::Dict) {
        return false;
    }
    *out = std::move(root.dictRef());
    return true;
}

bool readList(const char* bytes, size_t size, ValueList* out) {
    Value root;
    if (!readRoot(bytes, size, &root) || root.type() != Value::Type::List) {
        return false;
    }
    *out = std::move(root.listRef());
    return true;
}

// An unwritable tree gives a null root, which writeAtomically refuses before touching the file.
bool writeDictionary(const ValueDict& dict, const std::string& fullPath) {
    PlistPtr root(fromDict(dict, 0));
    return writeAtomically(root.get(), fullPath);
}

bool writeList(const ValueList& list, const std::string& fullPath) {
    PlistPtr root(fromList(list, 0));
    return writeAtomically(root.get(), fullPath);
}

} // namespace plist
} // namespace engine
