// Spine runtime kit: what the JSON and binary skeleton readers share.
// Readers report a malformed input by throwing ReadFailure inside the kit;
// the reader's entry point catches it, disposes what was built and answers
// null.
#pragma once

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kits/spine/Internal.h"

namespace spkit {

struct ReadFailure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message);

// 5 or 6 for the editor versions the readers take ("3.5", "3.5.x", "3.6",
// "3.6.x"), 0 for any other.
int acceptedMinorVersion(const char* version);

// Disposes what it holds unless released.
struct DataGuard {
    spSkeletonData* data;
    ~DataGuard() { spSkeletonData_dispose(data); }
    spSkeletonData* release() {
        spSkeletonData* d = data;
        data = nullptr;
        return d;
    }
};

struct TimelineList {
    std::vector<spTimeline*> items;
    ~TimelineList() {
        for (spTimeline* t : items) spTimeline_dispose(t);
    }
    spTimeline* add(spTimelineType type, int index, int framesCount);
};

// Checks the timelines' frame times (finite, not decreasing) and makes the
// animation, taking the timelines.
spAnimation* makeAnimation(const char* name, TimelineList& timelines);

// Creates an attachment through the loader: null means the loader skipped
// it; a loader error is a read failure.
spAttachment* createAttachment(spAttachmentLoader* loader, spSkin* skin, spAttachmentType type, const char* name,
                               const char* path);

// Fills a skin while it is read: attachments are appended (the skin owns
// each at once, so a failure frees it) and sorted once the skin is done,
// which keeps reading linear whatever the order in the file. A second
// attachment under the same slot and name is refused: it would replace one
// that later steps may still refer to.
class SkinFiller {
public:
    explicit SkinFiller(spSkin* skin) : skin_(skin) {}
    ~SkinFiller() { finish(); }
    void checkNew(int slotIndex, const char* key);
    void add(int slotIndex, const char* key, spAttachment* attachment);
    void finish();

private:
    spSkin* skin_;
    std::unordered_set<std::string> keys_;
};

struct LinkedMesh {
    spMeshAttachment* mesh;
    bool hasSkin;
    std::string skin;
    int slotIndex;
    std::string parent;
    int inheritDeform;
};

// Gives every linked mesh its parent's geometry, its uvs and its
// configuration.
void resolveLinkedMeshes(spSkeletonData* data, spAttachmentLoader* loader, std::vector<LinkedMesh>& meshes);

// Vertex geometry as read: unweighted positions, or weighted influences.
struct VertexData {
    std::vector<int> bones;
    std::vector<float> vertices;
};
// Stores it in the attachment, which gets worldVerticesLength floats of
// world vertices.
void setVertexData(spVertexAttachment* attachment, VertexData& data, int worldVerticesLength);

// Floats a deform frame holds for the attachment: positions when unweighted,
// offsets per influence when weighted.
int deformLength(const spVertexAttachment* attachment);

// Slot order of a draw-order key from (slot index, offset) pairs.
int* drawOrderFromOffsets(int slotsCount, const std::vector<std::pair<int, int>>& offsets);

// Deform and draw-order keys store whole frames (a float per vertex value, an
// index per slot), so a few bytes of input per key can ask for a lot of
// memory. Readers take what they store from this budget, which grows with the
// input, and refuse data that exceeds it.
class FrameBudget {
public:
    explicit FrameBudget(size_t inputLength)
        : left_(inputLength > (SIZE_MAX >> 4) ? SIZE_MAX : std::max<size_t>(size_t(1) << 24, inputLength * 16)) {}
    void take(size_t values) {
        if (values > left_) fail("Animation keys too large for the data");
        left_ -= values;
    }

private:
    size_t left_;
};

// Copies into an spMalloc'd array (null when empty).
template <typename T>
T* copyArray(const std::vector<T>& values) {
    T* array = newArray<T>(static_cast<int>(values.size()));
    if (array) std::memcpy(array, values.data(), values.size() * sizeof(T));
    return array;
}

// Checks what the pose code relies on beyond the references themselves.
void checkSkeletonData(const spSkeletonData* data);

// The reader's log line and error text for a failure.
const char* reportFailure(const char** error, const std::string& message);

// The readers' shared front end: the input checks, the failure handling
// (error text and log line) and reading a file through the read hook.
// Reader is spSkeletonJson or spSkeletonBinary (same leading fields).
template <typename Reader>
Reader* createReader(spAttachmentLoader* loader) {
    auto* self = newRecord<Reader>();
    self->scale = 1;
    self->attachmentLoader = loader;
    return self;
}

template <typename Reader>
void disposeReader(Reader* self) {
    if (!self) return;
    if (self->ownsLoader) spAttachmentLoader_dispose(self->attachmentLoader);
    freeString(self->error);
    spFree(self);
}

template <typename Reader, typename Read>
spSkeletonData* runReader(Reader* self, const void* bytes, int length, Read read) {
    freeString(self->error);
    self->error = nullptr;
    try {
        if (!bytes || length <= 0 || length > SP_MAX_INPUT_LENGTH) fail("No skeleton data");
        if (!self->attachmentLoader) fail("No attachment loader");
        return read();
    } catch (const ReadFailure& failure) {
        reportFailure(&self->error, failure.message);
    } catch (const std::bad_alloc&) {
        reportFailure(&self->error, "Out of memory");
    }
    return nullptr;
}

// Reads the file and hands its bytes to readBytes; a missing or empty file
// logs "Unable to read skeleton file: " and the path.
template <typename Reader, typename ReadBytes>
spSkeletonData* readFileWith(Reader* self, const char* path, ReadBytes readBytes) {
    int length = 0;
    char* bytes = spReadFile(path, &length);
    if (!bytes) {
        freeString(self->error);
        self->error = copyString("Unable to read skeleton file");
        logLine("Unable to read skeleton file: %s", path ? path : "");
        return nullptr;
    }
    spSkeletonData* data = readBytes(bytes, length);
    spFree(bytes);
    return data;
}

// Largest count of any one kind of record the readers take.
constexpr int kMaxRecords = 1 << 24;

}  // namespace spkit
