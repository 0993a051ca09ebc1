// Fonts that scripts load at run time. A loaded file is registered with
// fontconfig for the life of the process (Pango is told to look again), and
// the family name the script asked for is mapped to the family name the font
// really has; the canvas consults that map when a font text names a family
// that is not an installed font.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

// Script family name -> family name of the registered font. Entries are only
// added; a key keeps its first value. Script thread only.
std::unordered_map<std::string, std::string>& getFontFamilyNameMap();

// Counts the fonts registered at run time: what was looked up in the font
// configuration before a change of this number may have changed since.
uint64_t fontConfigurationGeneration();

// The family names fontconfig lists, sorted, each once; names longer than 255
// bytes are left out.
std::vector<std::string> getAllFontFamilyNames();

// The path inside a CSS source text of the form url('path'); empty when the
// text has no such form (double quotes and bare paths are not recognised).
std::string fontPathFromSource(const std::string& source);

// Resolves a path from a font source to a full file path (empty when there is
// no such file); the file service in the running application.
using FontPathResolver = std::function<std::string(const std::string&)>;

// Registers the font file named by source and answers the family name under
// which it is newly listed; nothing when the file is missing, unreadable or
// not a font (each reported on standard error), or when it adds no new family
// (another file of an already listed family).
std::optional<std::string> loadFontFromSource(const std::string& familyName,
                                              const std::string& source,
                                              const FontPathResolver& fullPathForFilename);

} // namespace engine
