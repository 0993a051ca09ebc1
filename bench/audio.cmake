# Decoding through AudioDecoder against libsndfile directly; a player's start
# to its first sample and 24 streaming players on OpenAL's wave writer.
engine_bench(audio SOURCES bench/audio_bench.cpp DEPS engine_audio PkgConfig::SNDFILE OpenAL::OpenAL)
