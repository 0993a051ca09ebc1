# The text-input box over the GL view, with the platform's text entry
# controls and keyboard it stands on, drawn over the game as native views.
engine_module(textinput
  SOURCES
    platform/linux/UITextInput.cpp
    platform/linux/UITextInputViews.cpp
    ui/TextInputBox.cpp
  DEPS engine_jsb_core engine_app engine_gl engine_viewdrawing engine_script engine_base
       PkgConfig::PANGOCAIRO PkgConfig::CAIRO)
