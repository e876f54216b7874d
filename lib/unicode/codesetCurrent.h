// How the current code set is chosen, apart from the process-wide cache, so that the choice
// can be checked for any environment.
#pragma once

#include <functional>
#include <string>

// filenameEncoding: G_FILENAME_ENCODING or null; brokenFilenames: whether G_BROKEN_FILENAMES
// is set; localeCodeSet: asked only when the locale's character set is needed.
std::string CodeSetChooseCurrent(const char* filenameEncoding, bool brokenFilenames,
                                 const std::function<std::string()>& localeCodeSet);

// The character set of the locale that the environment gives for character types, or of the
// "C" locale when that cannot be built.
std::string CodeSetLocaleCodeSet();
