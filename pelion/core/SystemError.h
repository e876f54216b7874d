// Operating-system error numbers as texts and exceptions.
#pragma once

#include <string>

namespace Pelion::System {

// The platform's text for an error number in UTF-8, or "Unknown error %d (0x%x)\n" when it
// does not convert or reaches 2048 bytes. Thread safe.
std::string GetErrorText(int errorNumber);

// The same rule applied to a given platform text in the current code set.
std::string ConvertErrorText(int errorNumber, const char* platformText);

// Throws SystemException for the current errno.
[[noreturn]] void ThrowErrnoException();

} // namespace Pelion::System
