# The text-input box and its keyboard composited at 60 frames per second:
# CPU per frame open, typed into and closed, beside frames without it.
engine_bench(textinput_frame SOURCES bench/textinput_frame.cpp DEPS engine_textinput engine_app)
