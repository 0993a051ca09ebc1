# CPU per frame of a playing 720p movie (picture and sound) over the GL view.
engine_bench(video_play SOURCES bench/video_play.cpp DEPS engine_video engine_app)
