// Conversion of the hot-update manifest's asset record for scripts (the
// verify callback receives it): a new plain object on every call.
#pragma once

#include "hotupdate/Manifest.h"
#include "scripting/script-engine/Value.h"

// {md5, path, compressed, size, downloadState}, in that order; the object is
// stored in *out without auto-root. Always true.
bool jsb_pack_manifest_asset(const engine::extension::ManifestAsset& native, se::Value* out);
