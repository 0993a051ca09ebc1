// libbrotlidec, loaded on first use (see FirstUseLibrary.h): HTTP bodies and
// downloads sent in the "br" content coding. By then libcurl, which links
// it, has usually loaded it already.
#include <brotli/decode.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
FirstUseLibrary brotliLibrary("libbrotlidec.so.1", "decoding HTTP bodies sent in the br coding");
}

FIRST_USE_FUNCTION(brotliLibrary, BrotliDecoderState*, BrotliDecoderCreateInstance, (brotli_alloc_func alloc_func, brotli_free_func free_func, void* opaque), (alloc_func, free_func, opaque), nullptr)
FIRST_USE_FUNCTION(brotliLibrary, BrotliDecoderResult, BrotliDecoderDecompressStream, (BrotliDecoderState* state, size_t* available_in, const uint8_t** next_in, size_t* available_out, uint8_t** next_out, size_t* total_out), (state, available_in, next_in, available_out, next_out, total_out), BROTLI_DECODER_RESULT_ERROR)
FIRST_USE_PROCEDURE(brotliLibrary, BrotliDecoderDestroyInstance, (BrotliDecoderState* state), (state))
FIRST_USE_FUNCTION(brotliLibrary, BrotliDecoderErrorCode, BrotliDecoderGetErrorCode, (const BrotliDecoderState* state), (state), BROTLI_DECODER_ERROR_UNREACHABLE)
