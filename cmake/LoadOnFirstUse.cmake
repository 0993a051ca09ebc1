# Outside libraries the host loads on first use (platform/linux/firstuse/).
#
# Modules name the outside libraries' imported targets in their DEPS as
# usual; engine_module links each one listed here through a wrapper that
# chooses, for the executable being linked, the library itself or its stubs:
# executables whose property ENGINE_LOAD_ON_FIRST_USE is on (the host) link
# the stubs and do not load the library at start, every other executable
# (tests, benchmarks) links the library. Compiling a module always sees the
# library's own headers.
#
# A function the engine starts to use from one of these libraries needs its
# line in the family's stub table, or the host does not link.

if(NOT TARGET PkgConfig::PANGOFT2)
  pkg_check_modules(PANGOFT2 REQUIRED IMPORTED_TARGET pangoft2)
endif()

add_library(engine_first_use STATIC ${PROJECT_SOURCE_DIR}/platform/linux/firstuse/FirstUseLibrary.cpp)
target_include_directories(engine_first_use PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(engine_first_use PUBLIC ${CMAKE_DL_LIBS})

# engine_first_use_stubs(FAMILY SOURCE <file> LIBRARIES <imported targets>)
# The stubs of one family of libraries; they compile against the libraries'
# headers without linking them.
function(engine_first_use_stubs family)
  cmake_parse_arguments(F "" "SOURCE" "LIBRARIES" ${ARGN})
  add_library(engine_first_use_${family} STATIC ${PROJECT_SOURCE_DIR}/platform/linux/firstuse/${F_SOURCE})
  target_link_libraries(engine_first_use_${family} PUBLIC engine_first_use)
  foreach(library ${F_LIBRARIES})
    target_include_directories(engine_first_use_${family} SYSTEM PRIVATE
      $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(engine_first_use_${family} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_OPTIONS>)
    string(MAKE_C_IDENTIFIER "${library}" id)
    add_library(engine_outside_${id} INTERFACE)
    target_link_libraries(engine_outside_${id} INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:ENGINE_LOAD_ON_FIRST_USE>>,engine_first_use_${family},${library}>")
    set_property(GLOBAL APPEND PROPERTY ENGINE_FIRST_USE_TARGETS ${library})
  endforeach()
endfunction()

engine_first_use_stubs(curl SOURCE Curl.cpp LIBRARIES CURL::libcurl)
engine_first_use_stubs(brotli SOURCE Brotli.cpp LIBRARIES PkgConfig::BROTLIDEC)
engine_first_use_stubs(openssl SOURCE OpenSsl.cpp LIBRARIES OpenSSL::SSL OpenSSL::Crypto)
engine_first_use_stubs(gstreamer SOURCE GStreamer.cpp
  LIBRARIES PkgConfig::GSTREAMER PkgConfig::GSTREAMER_APP PkgConfig::GSTREAMER_VIDEO PkgConfig::GSTREAMER_AUDIO)
engine_first_use_stubs(openal SOURCE OpenAl.cpp LIBRARIES OpenAL::OpenAL)
engine_first_use_stubs(sndfile SOURCE Sndfile.cpp LIBRARIES PkgConfig::SNDFILE)
engine_first_use_stubs(text SOURCE Text.cpp
  LIBRARIES PkgConfig::CAIRO PkgConfig::PANGOCAIRO PkgConfig::PANGOFT2 Fontconfig::Fontconfig)
engine_first_use_stubs(sqlite SOURCE Sqlite.cpp LIBRARIES SQLite::SQLite3)
engine_first_use_stubs(images SOURCE Images.cpp LIBRARIES PNG::PNG JPEG::JPEG TIFF::TIFF PkgConfig::WEBP)
engine_first_use_stubs(minizip SOURCE Minizip.cpp LIBRARIES PkgConfig::MINIZIP)
engine_first_use_stubs(plist SOURCE Plist.cpp LIBRARIES PkgConfig::PLIST)

# The link name engine_module uses for an outside library.
function(engine_outside_library out dep)
  get_property(first_use GLOBAL PROPERTY ENGINE_FIRST_USE_TARGETS)
  if(dep IN_LIST first_use)
    string(MAKE_C_IDENTIFIER "${dep}" id)
    set(${out} engine_outside_${id} PARENT_SCOPE)
  else()
    set(${out} ${dep} PARENT_SCOPE)
  endif()
endfunction()
