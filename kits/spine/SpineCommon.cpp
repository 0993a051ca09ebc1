// Spine runtime kit: memory, host hooks and logging.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

extern "C" {

void* spMalloc(size_t size) { return std::malloc(size ? size : 1); }
void* spCalloc(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
void* spRealloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
void spFree(void* block) { std::free(block); }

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
    auto* copy = static_cast<char*>(spMalloc(length + 1));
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
