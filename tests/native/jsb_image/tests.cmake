# jsb.loadImage / jsb.saveImageData driven from script on a headless
# application (its scheduler carries the completions).
engine_test(jsb_image
  SOURCES
    tests/native/jsb_image/ImageBindingTest.cpp
  DEPS engine_jsb_core)

if(ENGINE_SANITIZE)
  target_compile_options(test_jsb_image PRIVATE -fno-sanitize=vptr)
endif()
