# CPU per frame of a playing 720p movie (picture and sound) over the GL view.
# Beside a plain GStreamer program playing the same movie (bench/video_floor.cpp).
engine_bench(video_play SOURCES bench/video_play.cpp DEPS engine_video engine_app)
add_executable(video_floor ${PROJECT_SOURCE_DIR}/bench/video_floor.cpp)
target_link_libraries(video_floor PRIVATE PkgConfig::GSTREAMER PkgConfig::GSTREAMER_APP)
add_dependencies(bench_video_play video_floor)
target_compile_definitions(bench_video_play PRIVATE VIDEO_FLOOR="$<TARGET_FILE:video_floor>")
