# Lifetime of script objects that native code makes or holds: records made
# natively under constant collection, and objects that connections,
# requests and downloads report to after the script dropped them
# (test_gc_stress, with the engine's collector running without pause: a
# binary of its own, since that is set for the whole process); and who
# keeps whom alive once a script function is handed to native code
# (test_callback_ownership). Real peers on loopback, as in the network tests.
foreach(pair "gc_stress;GcStressTest" "callback_ownership;CallbackOwnershipTest")
  list(GET pair 0 name)
  list(GET pair 1 source)
  engine_test(${name}
    SOURCES
      tests/native/app/AppTestSupport.cpp
      tests/native/jsb_lifetime/${source}.cpp
    DEPS engine_jsb_engine engine_app)
  # JavaScriptCore is built without RTTI (see tests/native/script/tests.cmake).
  if(ENGINE_SANITIZE)
    target_compile_options(test_${name} PRIVATE -fno-sanitize=vptr)
  endif()
endforeach()
