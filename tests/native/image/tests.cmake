# Image decoding and writing, texture containers, and the corpus of damaged
# files (generated into the build tree by tests/fixtures/image/make-corpus.py).
engine_test(image
  SOURCES
    tests/native/image/ImageTest.cpp
    tests/native/image/ImageContainersTest.cpp
    tests/native/image/ImageMetadataTest.cpp
  DEPS engine_image ZLIB::ZLIB)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ENGINE_IMAGE_CORPUS_DIR ${CMAKE_BINARY_DIR}/image-corpus)
file(GLOB ENGINE_IMAGE_FIXTURES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/image/*)
add_custom_command(
  OUTPUT ${ENGINE_IMAGE_CORPUS_DIR}.stamp
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/fixtures/image/make-corpus.py ${ENGINE_IMAGE_CORPUS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${ENGINE_IMAGE_CORPUS_DIR}.stamp
  DEPENDS ${ENGINE_IMAGE_FIXTURES}
  COMMENT "Generating the damaged-image corpus")
add_custom_target(image_corpus DEPENDS ${ENGINE_IMAGE_CORPUS_DIR}.stamp)

engine_test(image_corpus
  SOURCES tests/native/image/ImageCorpusTest.cpp
  DEPS engine_image ZLIB::ZLIB)
add_dependencies(test_image_corpus image_corpus)
target_compile_definitions(test_image_corpus PRIVATE ENGINE_IMAGE_CORPUS_DIR="${ENGINE_IMAGE_CORPUS_DIR}")
