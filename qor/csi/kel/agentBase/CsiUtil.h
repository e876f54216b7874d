// Small helpers the agent's modules share: a setting re-read, path tests, demangled type
// names, version parsing and number text.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>

namespace Csi {

// Re-reads the integer option `key` (default `defaultValue`) times `multiplier` into `value`,
// logging when it changes; a failing read is logged and leaves `value` alone.
void UpdateFromConfig(const std::string& key, int64_t defaultValue, int64_t multiplier,
                      int64_t& value);
void UpdateFromConfig(const std::string& key, int64_t defaultValue, int64_t& value);

// The prefix up to the first "/" at or after position 14 (past "/orfs/volumes/"), or the
// whole path.
std::string GetDatastorePath(const std::string& path);
// The prefix up to the last "/", or the whole path.
std::string GetDirName(const std::string& path);
// True for paths under "/orfs/volumes/plyx:".
bool IsPlyxPath(const std::string& path);

// Writes the readable form of a mangled type name, or a "(Demangle: ...)" text on failure.
void WriteDemangledName(Pelion::Writer& writer, const char* mangledName);

// "major.minor.patch" as major * 65536 + minor * 256 + patch; a missing major counts 255.
uint32_t ParseVersion(const std::string& text);
std::string FormatInt64(int64_t value);
// The child logger of the default logger with that name.
Pelion::Ref<Pelion::Service::Logger> GetLogger(const std::string& name);
// The next value of the calling thread's own PCG32 generator.
uint32_t ThreadRandom32();
void AppendIf(std::string& text, const std::string& suffix, bool flag);

} // namespace Csi
