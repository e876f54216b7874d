// Loading happens once per process, so tests of loading run in a fresh child process.
#pragma once

#include <string>

// Makes the death and exit tests of the calling test re-run the program for their child, so
// that the child starts with OpenSSL not yet loaded.
void UseFreshChildProcess();

// Ends the child: status 0 when ok, else 1 after printing why.
[[noreturn]] void ChildExit(bool ok, const std::string& why = "");
