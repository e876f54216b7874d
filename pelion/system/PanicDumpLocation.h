// Where the live core dump and the crash report go: a file name and a directory.
#pragma once

namespace Pelion::System {

// Keeps at most 31 bytes of the name and 4096 of the directory (cut at a whole UTF-8
// sequence) and hands both to the base library's crash report writer. Called during
// start-up, before any dump; no failure.
void SetPanicDumpLocation(const char* name, const char* directory);

// The stored texts, empty until set.
const char* GetPanicDumpName();
const char* GetPanicDumpDirectory();

} // namespace Pelion::System
