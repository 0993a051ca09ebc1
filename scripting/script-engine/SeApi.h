// Everything a binding needs from the script-engine layer.
#pragma once

#include "scripting/script-engine/Binding.h"
#include "scripting/script-engine/CleanupTask.h"
#include "scripting/script-engine/Class.h"
#include "scripting/script-engine/JsGlue.h"
#include "scripting/script-engine/KeepAlive.h"
#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/State.h"
#include "scripting/script-engine/Value.h"
