# The text-input box on the headless GL view and JavaScriptCore.
engine_test(textinput
  SOURCES
    tests/native/app/AppTestSupport.cpp
    tests/native/textinput/TextInputBoxTest.cpp
    tests/native/textinput/TextInputViewsTest.cpp
  DEPS engine_textinput engine_app)
