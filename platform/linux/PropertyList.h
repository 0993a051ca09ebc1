// Property lists to and from engine values, over libplist.
//
// Reading takes XML and binary property lists. Strings become String,
// booleans Bool, reals Double, integers Int (their low 32 bits), dictionaries
// Dict and arrays List; data, dates and anything else become Empty.
// Writing produces an XML property list, written atomically: a temporary file
// beside the target is filled and then renamed over it, so a failed write
// never leaves a half-written target.
#pragma once

#include "base/Value.h"

#include <cstddef>
#include <string>

namespace engine {
namespace plist {

// False (and *out untouched) when the bytes are no property list, the root
// is not of the asked kind, or the list is nested more than 512 levels deep
// or expands (through shared binary objects) into more than 4M nodes.
bool readDictionary(const char* bytes, size_t size, ValueDict* out);
bool readList(const char* bytes, size_t size, ValueList* out);

// False when the tree holds a value a property list cannot carry (Empty,
// IntDict), text that is not valid UTF-8 or that XML cannot carry, or when
// the file cannot be written; the target is then left as it was.
bool writeDictionary(const ValueDict& dict, const std::string& fullPath);
bool writeList(const ValueList& list, const std::string& fullPath);

} // namespace plist
} // namespace engine
