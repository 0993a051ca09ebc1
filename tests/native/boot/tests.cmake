# The host's start-up pieces: command line, settings file, crash-report
# service front and its offline default.
engine_test(boot
  SOURCES
    tests/native/boot/HostOptionsTest.cpp
    tests/native/boot/SettingsTest.cpp
    tests/native/boot/CrashReportTest.cpp
  DEPS engine_shell)

engine_test(module_register
  SOURCES
    tests/native/boot/ModuleRegisterTest.cpp
  DEPS engine_jsb_engine)

engine_test(first_use
  SOURCES
    tests/native/boot/FirstUseTest.cpp
  DEPS engine_first_use)
