// Typed reads of the process configuration by dotted key, each with the caller's default.
#pragma once

#include <cstdint>
#include <string>

namespace Pelion::Service {
class Config;
}

namespace QorConfig {

// "a.b[x.y].c" -> "a/b[x.y]/c": dots become slashes except from a "[" up to the next "]" (or
// the end of the key when none follows).
std::string ToConfigPath(const std::string& key);

// Reads run in parallel under the process-wide configuration lock; SetString excludes them.
// A value that does not parse logs a warning through "qorCommon" and gives the default; any
// other failure (no configuration yet) passes to the caller.

// The whole signed 64-bit value: a large setting is never cut down.
int64_t GetLong(int64_t defaultValue, const std::string& key);
// Exactly "true" or "false" after trimming blanks, tabs, carriage returns and newlines.
bool GetBool(bool defaultValue, const std::string& key);
std::string GetString(const std::string& key, const std::string& defaultValue);
std::string GetString(const std::string& key, const char* defaultValue);
std::string GetString(const std::string& key);

// Sets the value (creating missing nodes) and saves the whole configuration file.
void SetString(const std::string& key, const std::string& value);

// Makes the configuration lock; it is made once and kept, so later calls change nothing.
void CreateLock();

// The configuration the reads use: the application's unless a test installed another.
Pelion::Service::Config* GetConfig();
// Installs `config` (null: the application's again) and returns the one it replaces. The
// installed object must outlive its use.
Pelion::Service::Config* SetConfig(Pelion::Service::Config* config);

} // namespace QorConfig
