// What the PEM readers of this module share: opening the file, the pass-phrase call-back and
// the failure text.
#pragma once

#include <openssl/types.h>

#include <string>

namespace Pelion::Crypto {

// Hands the pass phrase to the TLS library; `userData` is the std::string. Never prompts.
int PemPassPhraseCallback(char* buffer, int size, int rwflag, void* userData);

// Opens `path` for reading; throws the reader's FileIOException (see Fail) when it cannot.
BIO* OpenPemFile(const std::string& path, const char* what);

// Throws FileIOException for `path`: "Cannot read <what>: <reason>", the reason being the
// first error on the TLS library's queue of this thread; empties that queue.
[[noreturn]] void FailPemRead(const std::string& path, const char* what);

} // namespace Pelion::Crypto
