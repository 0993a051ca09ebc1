# The text-input box over the GL view, with the platform's text entry
# controls and keyboard it stands on.
engine_module(textinput
  SOURCES
    platform/linux/UITextInput.cpp
    ui/TextInputBox.cpp
  DEPS engine_jsb_core engine_app engine_gl engine_script engine_base)
