// Collects the base library's log lines so that tests can look for them.
#pragma once

#include <string>
#include <vector>

// Lines logged since the last Take(); attaches the process's one custom output on first use.
std::vector<std::string> LogTake();
// Starts a fresh collection.
void LogClear();
// True when some line taken so far contains the text.
bool LogContains(const std::vector<std::string>& lines, const std::string& text);
