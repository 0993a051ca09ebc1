// Script image loading and saving: jsb.loadImage and jsb.saveImageData.
//
// jsb.loadImage(path, callback) takes a file path (search paths apply), a
// "file://" path, a "data:...;base64," URL or an http(s) URL, decodes the
// image on the image worker pool (imageThreadPool) and calls the callback
// on the main thread through the application's scheduler with an object
// describing the pixels (RGB pixels arrive expanded to RGBA), or with no
// argument when the bytes are not an image. jsb.saveImageData(data, width,
// height, path) writes RGBA pixels to a PNG or JPEG file.
//
// The script callback of a load stays on the main thread: it waits in a
// main-thread table keyed by the load, and the worker carries only that key.
// At engine clean-up the table is emptied, so callbacks of loads still in
// flight are dropped and never reach a later script context.
//
// Remote loads take a task identifier and wait for the downloader; until
// the engine has one, every remote load ends on the download failure path
// (error line, callback not called).
//
// Main thread only, except the decode tasks.
#pragma once

#include <string>

#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/Value.h"

// Starts a load; the callback gets its answer later (at once, with no
// argument, for an empty path). False, with an error line, for a data URL
// that does not decode or a file that does not exist.
bool jsb_global_load_image(const std::string& path, const se::Value& callback);

// Puts "loadImage" and "saveImageData" on the jsb object and arranges for
// the callbacks of pending loads to be dropped at the next engine clean-up.
// Called by jsb_register_global_variables at every launch.
void jsb_register_image_functions(se::Object* jsb);
