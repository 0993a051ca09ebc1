# jsb.AudioEngine.play2d of a decoded sound: the call, and the call to its
# first sample in a wave-writer capture.
engine_bench(jsb_audio_play SOURCES bench/jsb_audio_play.cpp DEPS engine_jsb_engine engine_audio)
