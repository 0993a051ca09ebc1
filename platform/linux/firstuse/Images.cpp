// The image codecs, loaded on first use (see FirstUseLibrary.h): libpng,
// libjpeg, libtiff and libwebp for image decoding and saving, and the
// host's frame capture.
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// libjpeg's header has no C++ guards of its own.
extern "C" {
#include <jpeglib.h>
}

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// All four codec libraries take this same text as their second constructor argument, so only the
// soname tells them apart.
constexpr const char* kServes = "image decoding and saving";
// Each soname carries the library's ABI major number, so it has to agree with the headers included
// above. libpng checks the version string passed to png_create_read_struct. libjpeg checks the
// version and structure size passed to jpeg_CreateDecompress. libwebp's Internal entry points take
// the header's ABI version. Callers also lay out structures such as jpeg_decompress_struct by
// those headers.
FirstUseLibrary libpngLibrary("libpng16.so.16", kServes);
FirstUseLibrary libjpegLibrary("libjpeg.so.62", kServes);
FirstUseLibrary libtiffLibrary("libtiff.so.6", kServes);
FirstUseLibrary libwebpLibrary("libwebp.so.7", kServes);
}

// Each entry gives the library object, the return type, the symbol, its parameter list and the
// argument list forwarded to it. Function entries end with a value of the return type that matches
// what libpng yields when it has nothing: nullptr for created structures and the I/O pointer, and
// 0 for sizes, depths and png_get_valid's flags. png_set_interlace_handling ends with 1, the pass
// count of a non-interlaced image, so a loop over passes runs once. png_set_longjmp_fn is what
// libpng's png_jmpbuf macro calls, so the caller's setjmp around decoding goes through this entry.
FIRST_USE_FUNCTION(libpngLibrary, png_infop, png_create_info_struct, (png_const_structrp png_ptr), (png_ptr), nullptr)
FIRST_USE_FUNCTION(libpngLibrary, png_structp, png_create_read_struct, (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn), (user_png_ver, error_ptr, error_fn, warn_fn), nullptr)
FIRST_USE_FUNCTION(libpngLibrary, png_structp, png_create_write_struct, (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn), (user_png_ver, error_ptr, error_fn, warn_fn), nullptr)
FIRST_USE_PROCEDURE(libpngLibrary, png_destroy_read_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr), (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_destroy_write_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr), (png_ptr_ptr, info_ptr_ptr))
FIRST_USE_FUNCTION(libpngLibrary, png_byte, png_get_bit_depth, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr), 0)
FIRST_USE_FUNCTION(libpngLibrary, png_byte, png_get_color_type, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr), 0)
FIRST_USE_FUNCTION(libpngLibrary, png_uint_32, png_get_image_height, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr), 0)
FIRST_USE_FUNCTION(libpngLibrary, png_uint_32, png_get_image_width, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr), 0)
FIRST_USE_FUNCTION(libpngLibrary, png_voidp, png_get_io_ptr, (png_const_structrp png_ptr), (png_ptr), nullptr)
FIRST_USE_FUNCTION(libpngLibrary, size_t, png_get_rowbytes, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr), 0)
FIRST_USE_FUNCTION(libpngLibrary, png_uint_32, png_get_valid, (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 flag), (png_ptr, info_ptr, flag), 0)
FIRST_USE_PROCEDURE(libpngLibrary, png_image_free, (png_imagep image), (image))
FIRST_USE_FUNCTION(libpngLibrary, int, png_image_write_to_file, (png_imagep image, const char* file, int convert_to_8bit, const void* buffer, png_int_32 row_stride, const void* colormap), (image, file, convert_to_8bit, buffer, row_stride, colormap), 0)
FIRST_USE_PROCEDURE(libpngLibrary, png_init_io, (png_structrp png_ptr, png_FILE_p fp), (png_ptr, fp))
FIRST_USE_PROCEDURE(libpngLibrary, png_read_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_read_image, (png_structrp png_ptr, png_bytepp image), (png_ptr, image))
FIRST_USE_PROCEDURE(libpngLibrary, png_read_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_read_update_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_IHDR, (png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height, int bit_depth, int color_type, int interlace_method, int compression_method, int filter_method), (png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method, compression_method, filter_method))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_add_alpha, (png_structrp png_ptr, png_uint_32 filler, int flags), (png_ptr, filler, flags))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_expand_gray_1_2_4_to_8, (png_structrp png_ptr), (png_ptr))
FIRST_USE_FUNCTION(libpngLibrary, int, png_set_interlace_handling, (png_structrp png_ptr), (png_ptr), 1)
FIRST_USE_FUNCTION(libpngLibrary, jmp_buf*, png_set_longjmp_fn, (png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size), (png_ptr, longjmp_fn, jmp_buf_size), nullptr)
FIRST_USE_PROCEDURE(libpngLibrary, png_set_packing, (png_structrp png_ptr), (png_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_palette_to_rgb, (png_structrp png_ptr), (png_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_read_fn, (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn), (png_ptr, io_ptr, read_data_fn))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_strip_16, (png_structrp png_ptr), (png_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_tRNS_to_alpha, (png_structrp png_ptr), (png_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_user_limits, (png_structrp png_ptr, png_uint_32 user_width_max, png_uint_32 user_height_max), (png_ptr, user_width_max, user_height_max))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_keep_unknown_chunks, (png_structrp png_ptr, int keep, png_const_bytep chunk_list, int num_chunks), (png_ptr, keep, chunk_list, num_chunks))
FIRST_USE_PROCEDURE(libpngLibrary, png_set_chunk_malloc_max, (png_structrp png_ptr, png_alloc_size_t user_chunk_cache_max), (png_ptr, user_chunk_cache_max))
FIRST_USE_PROCEDURE(libpngLibrary, png_write_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_write_info, (png_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
FIRST_USE_PROCEDURE(libpngLibrary, png_write_row, (png_structrp png_ptr, png_const_bytep row), (png_ptr, row))

// These two never return: libpng jumps back to the caller's handler. They
// are reached only through a png structure, which the library made.
extern "C" void png_error(png_const_structrp png, png_const_charp message)
{
    // The symbol is looked up on the first error and kept in a function-local static, whose
    // initialisation C++ runs once even across threads. A null result falls through to the abort
    // below.
    static const auto real = reinterpret_cast<void (*)(png_const_structrp, png_const_charp)>(libpngLibrary.find("png_error"));
    if (real)
        real(png, message);
    // png.h declares png_error as never returning, and the caller's code after it relies on that,
    // so this function must not fall off the end. If the symbol is missing, or if the real call
    // ever came back, the process stops here rather than going on with a png structure in an error
    // state.
    std::abort();
}

// png_longjmp jumps to the jmp_buf registered through png_set_longjmp_fn, and value becomes the
// result of the caller's setjmp; the same no-return rule as png_error holds.
extern "C" void png_longjmp(png_const_structrp png, int value)
{
    // This static is separate from png_error's, so each of the two symbols is looked up on the
    // first call of its own wrapper.
    static const auto real = reinterpret_cast<void (*)(png_const_structrp, int)>(libpngLibrary.find("png_longjmp"));
    if (real)
        real(png, value);
    // The same reasoning as in png_error applies: returning would resume code that expects control
    // never to come back.
    std::abort();
}

// jpeglib.h's jpeg_create_compress and jpeg_create_decompress are macros that call these with
// JPEG_LIB_VERSION and the caller's sizeof of the structure, which libjpeg compares with its own.
// jpeg_std_error ends with its own argument, the pointer libjpeg returns after filling the error
// manager, so cinfo.err = jpeg_std_error(&jerr) still assigns &jerr. jpeg_read_header ends with
// JPEG_SUSPENDED and the start and finish calls end with FALSE. None of these is JPEG_HEADER_OK or
// TRUE, so a caller that checks them sees no image.
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize))
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize))
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
FIRST_USE_FUNCTION(libjpegLibrary, boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo), FALSE)
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize), (cinfo, inbuffer, insize))
FIRST_USE_FUNCTION(libjpegLibrary, int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image), JPEG_SUSPENDED)
FIRST_USE_FUNCTION(libjpegLibrary, JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines), (cinfo, scanlines, max_lines), 0)
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline), (cinfo, quality, force_baseline))
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables), (cinfo, write_all_tables))
FIRST_USE_FUNCTION(libjpegLibrary, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo), FALSE)
FIRST_USE_FUNCTION(libjpegLibrary, struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr* err), (err), err)
FIRST_USE_PROCEDURE(libjpegLibrary, jpeg_stdio_dest, (j_compress_ptr cinfo, FILE* outfile), (cinfo, outfile))
FIRST_USE_FUNCTION(libjpegLibrary, JDIMENSION, jpeg_write_scanlines, (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines), (cinfo, scanlines, num_lines), 0)

FIRST_USE_FUNCTION(libtiffLibrary, TIFF*, TIFFClientOpenExt, (const char* a0, const char* a1, thandle_t a2, TIFFReadWriteProc a3, TIFFReadWriteProc a4, TIFFSeekProc a5, TIFFCloseProc a6, TIFFSizeProc a7, TIFFMapFileProc a8, TIFFUnmapFileProc a9, TIFFOpenOptions* opts), (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, opts), nullptr)
FIRST_USE_PROCEDURE(libtiffLibrary, TIFFClose, (TIFF* tif), (tif))
FIRST_USE_FUNCTION(libtiffLibrary, TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), (), nullptr)
FIRST_USE_PROCEDURE(libtiffLibrary, TIFFOpenOptionsFree, (TIFFOpenOptions* a0), (a0))
FIRST_USE_PROCEDURE(libtiffLibrary, TIFFOpenOptionsSetErrorHandlerExtR, (TIFFOpenOptions* opts, TIFFErrorHandlerExtR handler, void* errorhandler_user_data), (opts, handler, errorhandler_user_data))
FIRST_USE_PROCEDURE(libtiffLibrary, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions* opts, tmsize_t max_single_mem_alloc), (opts, max_single_mem_alloc))
FIRST_USE_PROCEDURE(libtiffLibrary, TIFFOpenOptionsSetWarningHandlerExtR, (TIFFOpenOptions* opts, TIFFErrorHandlerExtR handler, void* warnhandler_user_data), (opts, handler, warnhandler_user_data))
FIRST_USE_FUNCTION(libtiffLibrary, int, TIFFReadRGBAImageOriented, (TIFF* a0, uint32_t a1, uint32_t a2, uint32_t* a3, int a4, int a5), (a0, a1, a2, a3, a4, a5), 0)

// The tag decides what follows; libtiff takes it as a list.
extern "C" int TIFFGetField(TIFF* tiff, uint32_t tag, ...)
{
    // TIFFGetField is variadic: what follows the tag depends on the tag (TIFFTAG_IMAGEWIDTH, for
    // example, takes one uint32_t*), and a forwarding macro can't pass on an argument list of
    // unknown shape. libtiff exports TIFFVGetField, which takes the same arguments as a va_list,
    // so that is the symbol looked up, once, into a function-local static.
    static const auto real = reinterpret_cast<int (*)(TIFF*, uint32_t, va_list)>(libtiffLibrary.find("TIFFVGetField"));
    // 0 is what libtiff returns for a tag it has no value for, so a caller treats a missing symbol
    // like a missing tag, and its output pointers are left unwritten.
    if (!real)
        return 0;
    va_list list;
    // va_start names tag, the last named parameter, so the list begins at the first pointer after
    // it.
    va_start(list, tag);
    // TIFFVGetField reads the pointers from list and writes the tag's value through them; its 1 or
    // 0 result is passed back unchanged.
    const int found = real(tiff, tag, list);
    // Each va_start needs its va_end before the function returns, which is why the result is held
    // in found first.
    va_end(list);
    return found;
}

// The inline WebPGetFeatures and WebPInitDecoderConfig in webp/decode.h call these Internal
// symbols with WEBP_DECODER_ABI_VERSION. WebPInitDecoderConfigInternal returns 0 for a mismatched
// version, the same value this entry ends with, so a caller that checks the init result stops
// before decoding. The decode and feature calls end with VP8_STATUS_UNSUPPORTED_FEATURE, which
// differs from VP8_STATUS_OK, so their status checks fail too.
FIRST_USE_FUNCTION(libwebpLibrary, VP8StatusCode, WebPDecode, (const uint8_t* data, size_t data_size, WebPDecoderConfig* config), (data, data_size, config), VP8_STATUS_UNSUPPORTED_FEATURE)
FIRST_USE_FUNCTION(libwebpLibrary, VP8StatusCode, WebPGetFeaturesInternal, (const uint8_t* a0, size_t a1, WebPBitstreamFeatures* a2, int a3), (a0, a1, a2, a3), VP8_STATUS_UNSUPPORTED_FEATURE)
FIRST_USE_FUNCTION(libwebpLibrary, int, WebPInitDecoderConfigInternal, (WebPDecoderConfig* a0, int a1), (a0, a1), 0)
