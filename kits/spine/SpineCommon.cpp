// Spine runtime kit: memory, host hooks and logging.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "kits/spine/Internal.h"

namespace {

spReadFileHook gReadFile = nullptr;
spCreatePageTextureHook gCreatePageTexture = nullptr;
spDisposePageTextureHook gDisposePageTexture = nullptr;
spLogHook gLog = nullptr;

// The default reader: the C library, limited to the largest input the
// readers take.
char* readWithStdio(const char* path, int* length) {
    *length = 0;
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    char* block = nullptr;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long size = std::ftell(file);
        if (size > 0 && size <= SP_MAX_INPUT_LENGTH && std::fseek(file, 0, SEEK_SET) == 0) {
            block = static_cast<char*>(spMalloc(static_cast<size_t>(size)));
            if (block && std::fread(block, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
                *length = static_cast<int>(size);
            } else {
                spFree(block);
                block = nullptr;
            }
        }
    }
    std::fclose(file);
    return block;
}

// Packed blocks. A chunk is kChunkBytes at an address that is a multiple of
// kChunkBytes: its header first, then blocks, each a kHeaderBytes header
// (the block's size) before its bytes. A block's chunk is found by rounding
// its address down; the set of live chunks tells packed blocks from the C
// heap's. Freed bytes are not reused: the chunk goes back to the heap once
// its last block is freed and no more are carved from it.
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kLargestPacked = 4096;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kChunkHeaderBytes = 64;

struct Chunk {
    size_t live; // blocks carved and not yet freed
    size_t used; // bytes carved, from the chunk's start
};

int gPackingDepth = 0;
// Live chunks by key (see chunkKey).
std::unordered_set<uintptr_t>* gChunks = nullptr;

// The set and the carving chunk hold chunk addresses in a form a leak
// checker does not take for pointers: a chunk is then reachable only
// through its blocks' owners, so one whose every block was lost is still
// reported as a leak. The key is its own inverse.
uintptr_t chunkKey(uintptr_t base) { return ~base; }

// The chunk blocks are carved from, if any (by key; 0: none).
uintptr_t gCarvingKey = 0;
Chunk* carving() { return gCarvingKey ? reinterpret_cast<Chunk*>(chunkKey(gCarvingKey)) : nullptr; }
void setCarving(Chunk* chunk) { gCarvingKey = chunk ? chunkKey(reinterpret_cast<uintptr_t>(chunk)) : 0; }

// With the address sanitizer, what is not a live block's bytes (headers,
// freed blocks, the part not carved yet) is poisoned, so a read through a
// freed pointer is reported as it is for the C heap.
#if defined(__SANITIZE_ADDRESS__)
void poison(const void* at, size_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
void unpoison(const void* at, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(at, bytes); }
#else
void poison(const void*, size_t) {}
void unpoison(const void*, size_t) {}
#endif

Chunk* chunkOf(const void* block) {
    if (!block || !gChunks || gChunks->empty()) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(block) & ~static_cast<uintptr_t>(kChunkBytes - 1);
    return gChunks->count(chunkKey(base)) ? reinterpret_cast<Chunk*>(base) : nullptr;
}

size_t packedSize(const void* block) {
    const auto* header = static_cast<const unsigned char*>(block) - kHeaderBytes;
    unpoison(header, sizeof(size_t));
    size_t size = 0;
    std::memcpy(&size, header, sizeof size);
    poison(header, sizeof(size_t));
    return size;
}

void releaseChunk(Chunk* chunk) {
    if (chunk == carving()) setCarving(nullptr);
    gChunks->erase(chunkKey(reinterpret_cast<uintptr_t>(chunk)));
    unpoison(chunk, kChunkBytes);
    std::free(chunk);
}

constexpr size_t kFreedMark = ~static_cast<size_t>(0);

void freePacked(Chunk* chunk, void* block) {
    const size_t size = packedSize(block);
    if (size == kFreedMark) {
        // Counting it twice would give the chunk back under live blocks.
        spkit::logLine("spine: a block was freed twice");
        std::abort();
    }
    unsigned char* header = static_cast<unsigned char*>(block) - kHeaderBytes;
    unpoison(header, sizeof(size_t));
    std::memcpy(header, &kFreedMark, sizeof kFreedMark);
    poison(header, sizeof(size_t));
    poison(block, size);
    // The carving chunk stays while packing goes on, to be carved further.
    if (--chunk->live == 0 && (chunk != carving() || gPackingDepth == 0)) releaseChunk(chunk);
}

// A block of size bytes carved from the current chunk (a new one when it is
// full), or null when packing is off, the block is too large for it, or no
// chunk can be had (the caller then uses the C heap).
// alignment is a power of two from 16 to kChunkHeaderBytes.
void* packedBlock(size_t size, size_t alignment = 16) {
    if (gPackingDepth == 0 || size > kLargestPacked) return nullptr;
    const size_t body = ((size ? size : 1) + 15) / 16 * 16;
    // The bytes from the chunk's carving point to the block's end.
    const auto span = [&](size_t used) {
        const size_t start = (used + kHeaderBytes + alignment - 1) & ~(alignment - 1);
        return start + body - used;
    };
    Chunk* current = carving();
    if (!current || current->used + span(current->used) > kChunkBytes) {
        if (!gChunks) gChunks = new (std::nothrow) std::unordered_set<uintptr_t>();
        if (!gChunks) return nullptr;
        auto* chunk = static_cast<Chunk*>(std::aligned_alloc(kChunkBytes, kChunkBytes));
        if (!chunk) return nullptr;
        if (!gChunks->insert(chunkKey(reinterpret_cast<uintptr_t>(chunk))).second) {
            std::free(chunk);
            return nullptr;
        }
        chunk->live = 0;
        chunk->used = kChunkHeaderBytes;
        poison(reinterpret_cast<unsigned char*>(chunk) + kChunkHeaderBytes, kChunkBytes - kChunkHeaderBytes);
        Chunk* full = current;
        setCarving(chunk);
        current = chunk;
        if (full && full->live == 0) releaseChunk(full);
    }
    const size_t bytes = span(current->used);
    unsigned char* header = reinterpret_cast<unsigned char*>(current) + current->used + bytes - body - kHeaderBytes;
    current->used += bytes;
    ++current->live;
    unpoison(header, sizeof(size_t));
    std::memcpy(header, &size, sizeof size);
    poison(header, sizeof(size_t));
    unpoison(header + kHeaderBytes, size);
    return header + kHeaderBytes;
}

}  // namespace

extern "C" {

void* spMalloc(size_t size) {
    if (void* block = packedBlock(size)) return block;
    return std::malloc(size ? size : 1);
}

void* spMallocAligned(size_t size, size_t alignment) {
    if (alignment < 16) alignment = 16;
    if (alignment > kChunkHeaderBytes || (alignment & (alignment - 1))) return nullptr;
    if (void* block = packedBlock(size, alignment)) return block;
    if (size > SIZE_MAX - alignment) return nullptr;
    return std::aligned_alloc(alignment, ((size ? size : 1) + alignment - 1) & ~(alignment - 1));
}

void* spCalloc(size_t count, size_t size) {
    if (count && size && size <= kLargestPacked && count <= kLargestPacked / size) {
        if (void* block = packedBlock(count * size)) {
            std::memset(block, 0, count * size);
            return block;
        }
    }
    return std::calloc(count ? count : 1, size ? size : 1);
}

void* spRealloc(void* block, size_t size) {
    Chunk* chunk = chunkOf(block);
    if (!chunk) return std::realloc(block, size ? size : 1);
    const size_t old = packedSize(block);
    void* grown = spMalloc(size);
    if (!grown) return nullptr;
    std::memcpy(grown, block, old < size ? old : size);
    freePacked(chunk, block);
    return grown;
}

void spFree(void* block) {
    if (Chunk* chunk = chunkOf(block)) {
        freePacked(chunk, block);
        return;
    }
    std::free(block);
}

void spBeginPacking(void) { ++gPackingDepth; }

void spEndPacking(void) {
    if (gPackingDepth > 0) --gPackingDepth;
    // A carving chunk whose blocks have all gone is not kept past packing.
    Chunk* current = carving();
    if (gPackingDepth == 0 && current && current->live == 0) releaseChunk(current);
}

void spSetReadFileHook(spReadFileHook hook) { gReadFile = hook; }

void spSetPageTextureHooks(spCreatePageTextureHook create, spDisposePageTextureHook dispose) {
    gCreatePageTexture = create;
    gDisposePageTexture = dispose;
}

void spSetLogHook(spLogHook hook) { gLog = hook; }

char* spReadFile(const char* path, int* length) {
    int ignored = 0;
    if (!length) length = &ignored;
    *length = 0;
    if (!path) return nullptr;
    char* bytes = gReadFile ? gReadFile(path, length) : readWithStdio(path, length);
    if (!bytes || *length <= 0) {
        spFree(bytes);
        *length = 0;
        return nullptr;
    }
    return bytes;
}

}  // extern "C"

namespace spkit {

char* copyString(const char* text) {
    if (!text) return nullptr;
    return copyString(text, std::strlen(text));
}

char* copyString(const char* text, size_t length) {
    if (!text) return nullptr;
    // Straight from the C heap: names are not read by frames, so they stay
    // out of the packed records (spFree tells the two apart).
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void freeString(const char* text) { spFree(const_cast<char*>(text)); }

void logLine(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (gLog) {
        gLog(line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}

spCreatePageTextureHook createPageTextureHook() { return gCreatePageTexture; }
spDisposePageTextureHook disposePageTextureHook() { return gDisposePageTexture; }

int nextVertexAttachmentId() {
    static int next = 0;
    // Ids are combined with a timeline type and a slot index into property
    // ids; keep them in 16 bits shifted clear of the slot index.
    return (next++ & 0xffff) << 11;
}

}  // namespace spkit
