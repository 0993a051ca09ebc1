// Reader of XML property lists into engine values, in one linear pass
// without recursion. libplist's own XML reader takes quadratic time on large
// dictionaries and recurses per level, so XML lists are read here and only
// binary lists go through libplist.
//
// The value model is the one the file service hands out: strings, integers
// (their low 32 bits, signed), reals, booleans, dictionaries and arrays;
// dates and data become empty values. A list nested deeper than `maxDepth`
// containers, or anything that is not a well-formed property list, is
// refused.
#pragma once

#include <cstddef>

#include "base/Value.h"

namespace engine {
namespace plist {

// The root object of an XML property list (the first value inside
// <plist>, or a root value element written without <plist>).
bool readXmlPlist(const char* bytes, size_t size, Value* out, int maxDepth);

} // namespace plist
} // namespace engine
