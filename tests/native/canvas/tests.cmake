# Canvas: colour parser, font texts, the canvas context and its drawing
# object, and run-time font loading (its own program: loading changes the
# process-wide font configuration).
engine_test(canvas
  SOURCES
    tests/native/canvas/CanvasTestSupport.cpp
    tests/native/canvas/CssColorParserTest.cpp
    tests/native/canvas/CanvasFontTextTest.cpp
    tests/native/canvas/CanvasRenderingContext2DTest.cpp
  DEPS engine_canvas)

engine_test(canvas_fonts
  SOURCES
    tests/native/canvas/CanvasTestSupport.cpp
    tests/native/canvas/FontLoadingTest.cpp
  DEPS engine_canvas)
