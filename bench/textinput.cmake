# The text-input box and its keyboard composited at 60 frames per second:
# CPU per frame open, typed into and closed, beside frames without it; and
# the gaps in a fresh host's frames as the box opens, beside the same game
# without it.
engine_bench(textinput_frame SOURCES bench/textinput_frame.cpp DEPS engine_textinput engine_app)
add_dependencies(bench_textinput_frame game-runtime)
target_compile_definitions(bench_textinput_frame PRIVATE TEXTINPUT_HOST="$<TARGET_FILE:game-runtime>")
