# Audio: the decoder over the platform's audio-file service (libsndfile), the
# decoded-audio cache and the players over OpenAL Soft.
engine_module(audio
  SOURCES
    platform/linux/ExtAudioFile.cpp
    audio/AudioDecoder.cpp
    audio/AudioCache.cpp
    audio/AudioPlayer.cpp
  DEPS engine_scheduler engine_base OpenAL::OpenAL PkgConfig::SNDFILE Threads::Threads)
