// The splitter of command lines into words, as the command runner reads them.
#pragma once

#include <string>
#include <vector>

namespace Pelion::System {

// Replaces `out` with the words of `line`. Blanks and tabs separate words; single and
// double quotes group (only the opening kind closes a section; an empty pair gives an empty
// word); a backslash escapes the next byte outside single quotes, and a backslash-newline
// pair joins lines; an unescaped newline ends the word, also inside quotes.
void SplitCommandLine(const std::string& line, std::vector<std::string>& out);

} // namespace Pelion::System
