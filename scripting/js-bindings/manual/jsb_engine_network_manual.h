// Hand-written downloader bindings (module 14 of the module list): adds
// createDownloadFileTask to the prototype that module 13 made.
#pragma once

#include "scripting/script-engine/SeApi.h"

// Relies on register_downloader_classes having run first.
bool register_downloader_file_task(se::Object* global);
