# The shapes and texts the platform's own views are drawn with (the window's
# overlays, the text controls and their keyboard), over Cairo and Pango.
engine_module(viewdrawing
  SOURCES
    platform/linux/ViewDrawing.cpp
  DEPS engine_base PkgConfig::PANGOCAIRO PkgConfig::CAIRO)
