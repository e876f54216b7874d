// The stand-in host agent's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KovdStandin {

struct Options {
   std::string hostFile;
   std::string stateDir;
   int32_t port = 0;
   std::string certFile;
   std::string keyFile;
   std::string address = "127.0.0.1";
   // 1-900: the cap on a wait for updates that names none, from the first call; 0 when not
   // given (the collector's own 900 s).
   int32_t waitLimitSeconds = 0;
};

// False with `error` set for a missing, repeated or unknown option, a port outside 1-65535, a
// wait limit outside 1-900 or
// an address that is not a loopback one (the stand-in never serves beyond the machine), unless
// it was started into a network namespace of its own without a default route (the harness's).
bool ParseCommandLine(const std::vector<std::string>& args, Options& out, std::string& error);

// The usage line the program prints with an error.
extern const char* const kUsage;

} // namespace KovdStandin
