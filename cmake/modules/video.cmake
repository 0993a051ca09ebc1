# The video player: the engine object scripts drive (ui/) and its platform
# side, a movie player over GStreamer whose view is a native view on the GL
# view (its frames through an appsink) and whose sound goes to the audio
# engine's OpenAL device (platform/linux/).
engine_module(video
  SOURCES
    ui/VideoPlayer.cpp
    platform/linux/UIVideoViewWrapperIos.cpp
    platform/linux/MPMoviePlayerController.cpp
    platform/linux/MovieVideoSink.cpp
    platform/linux/MovieSoundOutput.cpp
  DEPS engine_app engine_audio engine_files engine_base PkgConfig::GSTREAMER PkgConfig::GSTREAMER_APP
       PkgConfig::GSTREAMER_VIDEO PkgConfig::GSTREAMER_AUDIO OpenAL::OpenAL Threads::Threads)
