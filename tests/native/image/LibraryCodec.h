// libjpeg and libpng alone, without the engine: decoding, the reference that
// tests compare the engine's pixels with and the floor benchmarks set beside
// it (the pixels come in one block from malloc, which the caller frees, rows
// top first; null when the library fails); and writing the colour JPEGs that
// tests and benchmarks make for themselves.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace imagetest {

namespace librarydecode {

struct JpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

inline void jumpBack(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

struct PngInput {
    const unsigned char* bytes;
    size_t length;
    size_t offset;
};

inline void readPng(png_structp png, png_bytep out, png_size_t count) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > in->length - in->offset) png_error(png, "past the end");
    memcpy(out, in->bytes + in->offset, count);
    in->offset += count;
}

}  // namespace librarydecode

// The JPEG's pixels in the given output colour space (JCS_RGB, or with
// libjpeg-turbo JCS_EXT_RGBA); *size receives their byte count.
inline unsigned char* libjpegDecode(const unsigned char* bytes, size_t length, J_COLOR_SPACE out, size_t* size) {
    jpeg_decompress_struct cinfo;
    librarydecode::JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = librarydecode::jumpBack;
    unsigned char* volatile pixels = nullptr;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(pixels);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = out;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    pixels = static_cast<unsigned char*>(malloc(rowBytes * cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    *size = rowBytes * cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

// The PNG's pixels as stored, or for an RGB picture with opaque alpha added
// when addAlphaToRgb; *size receives their byte count.
inline unsigned char* libpngDecode(const unsigned char* bytes, size_t length, bool addAlphaToRgb, size_t* size) {
    librarydecode::PngInput input{bytes, length, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    unsigned char* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        free(pixels);
        free(rows);
        return nullptr;
    }
    png_set_read_fn(png, &input, librarydecode::readPng);
    png_read_info(png, info);
    if (addAlphaToRgb && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels = static_cast<unsigned char*>(malloc(rowBytes * height));
    rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * (height > 0 ? height : 1)));
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    *size = rowBytes * height;
    return pixels;
}

// Writes a colour JPEG of quality 90 whose rows `row(y, rgb)` fills, to
// `file`, or into `memory` when file is null. `prepare(cinfo)` may change
// the compressor's settings (progression, a scan script) before it starts.
template <class Row, class Prepare>
void libjpegEncode(FILE* file, std::vector<unsigned char>* memory, int width, int height, Row row, Prepare prepare) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (file) {
        jpeg_stdio_dest(&cinfo, file);
    } else {
        jpeg_mem_dest(&cinfo, &buffer, &size);
    }
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    prepare(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        row(static_cast<int>(cinfo.next_scanline), rgb.data());
        JSAMPROW rows[1] = {rgb.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (!file) {
        memory->assign(buffer, buffer + size);
        free(buffer);
    }
}

}  // namespace imagetest
