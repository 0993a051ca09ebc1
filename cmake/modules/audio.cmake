# Audio: the front end (engine::AudioEngine), the OpenAL back end with its
# audio-session state, the players, the decoded-audio cache and the decoder
# over the platform's audio-file service (libsndfile).
engine_module(audio
  SOURCES
    platform/linux/ExtAudioFile.cpp
    platform/linux/AudioEngineSessionHandler.cpp
    audio/AudioDecoder.cpp
    audio/AudioCache.cpp
    audio/AudioDevice.cpp
    audio/AudioPlayer.cpp
    audio/AudioSession.cpp
    audio/AudioEngineImpl.cpp
    audio/AudioEngine.cpp
  DEPS engine_app engine_files engine_scheduler engine_base OpenAL::OpenAL PkgConfig::SNDFILE Threads::Threads)
