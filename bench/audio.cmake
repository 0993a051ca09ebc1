# Decoding through AudioDecoder against libsndfile directly; a player's start
# to its first sample and 24 streaming players on OpenAL's wave writer.
engine_bench(audio SOURCES bench/audio_bench.cpp DEPS engine_audio PkgConfig::SNDFILE OpenAL::OpenAL)

# The engine's latency as a player hears it: a cold play2d to its first
# sample on the wave writer, and the main thread's stopAll of 24 streams.
engine_bench(audio_latency SOURCES bench/audio_latency.cpp DEPS engine_audio PkgConfig::SNDFILE)
