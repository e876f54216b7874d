// The gzip program as the outside oracle for the gzip files of the tests.
#pragma once

#include <cstdio>
#include <string>

namespace Pelion::Service::TestSupport {

// Standard output of a shell command; `ok` tells whether it exited with status 0.
inline std::string RunCommand(const std::string& command, bool& ok) {
   std::string out;
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe == nullptr) {
      ok = false;
      return out;
   }
   char buffer[4096];
   size_t got;
   while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, got);
   }
   ok = pclose(pipe) == 0;
   return out;
}

// What gzip -dc makes of the file; `ok` is false when gzip finds it broken.
inline std::string GunzipWithTool(const std::string& path, bool& ok) {
   return RunCommand("gzip -dc '" + path + "' 2>/dev/null", ok);
}

} // namespace Pelion::Service::TestSupport
