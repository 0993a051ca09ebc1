# 2D canvas: the canvas context and its drawing object over Cairo, Pango and
# fontconfig, the CSS colour parser and run-time font loading.
# Pango's fontconfig font map (font descriptions from fontconfig patterns,
# refreshing after a font is added) lives in pangoft2, which pangocairo's
# package does not pull in.
if(NOT TARGET PkgConfig::PANGOFT2)
  pkg_check_modules(PANGOFT2 REQUIRED IMPORTED_TARGET pangoft2)
endif()
engine_module(canvas
  SOURCES
    canvas/CssColorParser.cpp
    canvas/CssNamedColors.cpp
    canvas/CanvasFontText.cpp
    canvas/FontLoading.cpp
    canvas/CanvasRenderingContext2DImpl.cpp
    canvas/CanvasRenderingContext2D.cpp
  DEPS engine_base PkgConfig::CAIRO PkgConfig::PANGOCAIRO PkgConfig::PANGOFT2 Fontconfig::Fontconfig)
