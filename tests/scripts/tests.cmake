# Every folder under tests/scripts/ with a main.js is a script test: the host
# boots it headless through run_script_test.py (see that file for the rules).
file(GLOB ENGINE_SCRIPT_CASES LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/scripts/*)
foreach(case ${ENGINE_SCRIPT_CASES})
  get_filename_component(name ${case} NAME)
  if(IS_DIRECTORY ${case} AND EXISTS ${case}/main.js AND NOT name STREQUAL "_common")
    add_test(NAME script.${name}
             COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/run_script_test.py
                     $<TARGET_FILE:game-runtime> ${case})
    set_tests_properties(script.${name} PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})
  endif()
endforeach()

# The runner's own rules: a run ends on its closing line, and a failure in
# any boot, a summary more or fewer, a hang and a frame count fail
# (check_runner.py).
add_test(NAME script.runner_rules
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/check_runner.py $<TARGET_FILE:game-runtime>)
set_tests_properties(script.runner_rules PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})

# The host's own controls, driven from outside: --control line commands and
# the signals that end a run (see boot_host/run_boot_host_test.py).
foreach(mode control flood SIGTERM SIGINT textinput)
  string(TOLOWER ${mode} lower)
  add_test(NAME script.boot_host_${lower}
           COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/boot_host/run_boot_host_test.py
                   $<TARGET_FILE:game-runtime> ${mode})
  set_tests_properties(script.boot_host_${lower} PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})
endforeach()

# A sound through the host's background and foreground commands (see
# audio_host/run_audio_host_test.py).
add_test(NAME script.audio_host
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/audio_host/run_audio_host_test.py
                 $<TARGET_FILE:game-runtime>)
set_tests_properties(script.audio_host PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})

# A frame function that throws at every frame leaves one crash record with
# its count, written out at the move to the background and at the end (see
# crash_report_host/run_crash_report_host_test.py).
add_test(NAME script.crash_report_host
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/crash_report_host/run_crash_report_host_test.py
                 $<TARGET_FILE:game-runtime>)
set_tests_properties(script.crash_report_host PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})

# The web view end to end: a loopback page touched through --control calls
# the game through its scheme, a hung page and a crashed web process fail
# while the game runs on, the captured frame shows the page, and nothing the
# host started outlives it (see webview_host/run_webview_host_test.py).
add_test(NAME script.webview_host
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/webview_host/run_webview_host_test.py
                 $<TARGET_FILE:game-runtime>)
set_tests_properties(script.webview_host PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})

# The update dialog on screen and answerable: touches through --control and
# "alertbutton", the URL reaching the opener, and the dialog in the captured
# frame (see update_dialog/run_update_dialog_test.py).
add_test(NAME script.update_dialog
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/update_dialog/run_update_dialog_test.py
                 $<TARGET_FILE:game-runtime>)
set_tests_properties(script.update_dialog PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})

# The text-input box on screen and under the player's finger: both kinds of
# box typed into, touched and confirmed through --control, and drawn in the
# captured frame (see textinput_host/run_textinput_host_test.py).
add_test(NAME script.textinput_host
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/textinput_host/run_textinput_host_test.py
                 $<TARGET_FILE:game-runtime>)
set_tests_properties(script.textinput_host PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})

# The scripting reference gives every function, property and class the
# engine gives the scripts an entry of its own, and the argument counts of
# its signatures are those the bindings accept
# (reference_names/check_reference.py walks the names in the host, takes the
# counts from binding_counts_dump for the generated bindings and from the
# bodies of the hand-written ones, and reads docs/scripting/); damaged copies
# of the reference (a row deleted, a wrong count) fail the same check.
add_test(NAME script.reference_names
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/reference_names/check_reference.py
                 $<TARGET_FILE:game-runtime> $<TARGET_FILE:binding_counts_dump>)
add_test(NAME script.reference_names_damaged
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/reference_names/check_reference.py
                 --damaged $<TARGET_FILE:game-runtime> $<TARGET_FILE:binding_counts_dump>)
set_tests_properties(script.reference_names script.reference_names_damaged PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})

# The code blocks of the reference run as a reader pastes them: each
# JavaScript block as the main.js of a bundle made from example/, with no
# script exception, binding refusal or GL error; the manifest sample loads
# (docs_examples/run_docs_examples.py).
add_test(NAME script.docs_examples
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/docs_examples/run_docs_examples.py
                 $<TARGET_FILE:game-runtime>)
math(EXPR ENGINE_DOCS_EXAMPLES_TIMEOUT "2 * ${ENGINE_TEST_TIMEOUT}")
set_tests_properties(script.docs_examples PROPERTIES TIMEOUT ${ENGINE_DOCS_EXAMPLES_TIMEOUT})

# Enciphered scripts made by the program the reference gives run through the
# host (enciphered_scripts/).
add_test(NAME script.enciphered_scripts
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/scripts/enciphered_scripts/run_enciphered_test.py
                 $<TARGET_FILE:game-runtime>)
set_tests_properties(script.enciphered_scripts PROPERTIES TIMEOUT ${ENGINE_TEST_TIMEOUT})
