// Key-value pairs that tag every log line of the calling thread, above all "opID".
#pragma once

#include <string>

namespace Pelion::Service {

// Sets the key for the calling thread and returns its previous value ("" when it had none);
// an empty value removes the key.
std::string SetThreadLogContext(const std::string& key, const std::string& value);
// "" when unset; a thread that never logged gains no logging state from asking.
std::string GetThreadLogContext(const std::string& key);

} // namespace Pelion::Service
