# The video player: the engine object scripts drive (ui/) and its platform
# side, a headless movie player over GStreamer whose view is a record on the
# GL view (platform/linux/).
engine_module(video
  SOURCES
    ui/VideoPlayer.cpp
    platform/linux/UIVideoViewWrapperIos.cpp
    platform/linux/MPMoviePlayerController.cpp
  DEPS engine_app engine_files engine_base PkgConfig::GSTREAMER)
