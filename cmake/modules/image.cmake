# Image decoding (PNG, JPEG, TIFF, WebP and the PVR/PKM/DDS/TGA texture
# containers) and PNG/JPEG writing.
engine_module(image
  SOURCES
    platform/DecodeBudget.cpp
    platform/Image.cpp
    platform/ImageContainers.cpp
    platform/ImageTga.cpp
    platform/ImageGlSupport.cpp
  DEPS engine_base engine_files engine_gl PNG::PNG JPEG::JPEG TIFF::TIFF PkgConfig::WEBP ZLIB::ZLIB)

# libFuzzer target for Image::initWithEncodedBytes; needs clang
# (configure with CC=clang-14 CXX=clang++-14 -DENGINE_FUZZ=ON).
option(ENGINE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ENGINE_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The decoders themselves carry the coverage and the sanitizers.
    target_compile_options(engine_image PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    add_executable(fuzz_image ${PROJECT_SOURCE_DIR}/tests/native/image/fuzz_image.cpp)
    target_link_libraries(fuzz_image PRIVATE engine_image)
    target_compile_options(fuzz_image PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_image PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    message(WARNING "ENGINE_FUZZ needs clang; fuzz targets are not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
