// curl as the browser's outside client: one request, its status, headers and body.
#pragma once

#include "ostra/debugBrowse/test/BrowseWorld.h"
#include "testsupport/ScratchDirectory.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace BrowseTest {

struct Reply {
   int status = 0;
   std::string headers;
   std::string body;
   bool HasHeader(const std::string& line) const {
      return headers.find(line + "\r\n") != std::string::npos;
   }
};

inline std::string ReadWhole(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

// Runs curl with `arguments` (already quoted for the shell) against the loopback URL of
// `path`; the cookie jar keeps one client's session across calls.
class Curl {
public:
   explicit Curl(int32_t port) : port(port) {}

   Reply Run(const std::string& arguments, const std::string& path) {
      const std::string headerFile = dir / "headers";
      const std::string bodyFile = dir / "body";
      std::remove(headerFile.c_str());
      std::remove(bodyFile.c_str());
      const std::string command = "curl -s --max-time 20 -b '" + (dir / "jar") + "' -c '" +
                                  (dir / "jar") + "' -D '" + headerFile + "' -o '" + bodyFile +
                                  "' -w '%{http_code}' " + arguments +
                                  " 'http://127.0.0.1:" + std::to_string(port) + path + "'";
      Reply reply;
      if (FILE* pipe = popen(command.c_str(), "r")) {
         char code[16] = {};
         if (fgets(code, sizeof code, pipe) != nullptr) {
            reply.status = std::atoi(code);
         }
         pclose(pipe);
      }
      reply.headers = ReadWhole(headerFile);
      reply.body = ReadWhole(bodyFile);
      return reply;
   }
   Reply Get(const std::string& path, bool logIn = true) {
      return Run(logIn ? Credentials() : "", path);
   }
   // `body` goes through a file so that any byte reaches the server as it is.
   Reply Post(const std::string& path, const std::string& body, bool logIn = true) {
      const std::string file = dir.Write("post", body);
      return Run((logIn ? Credentials() : "") + " --data-binary '@" + file + "'", path);
   }
   static std::string Credentials();

private:
   KelTest::ScratchDirectory dir;
   int32_t port;
};

inline std::string Curl::Credentials() {
   return std::string("-u '") + kUser + ":" + kPassword + "'";
}

// The value of the hidden nonce field of a method page.
inline std::string NonceOf(const std::string& page) {
   const std::string marker = "name=\"zembla-session-nonce\" type=\"hidden\" value=\"";
   const size_t at = page.find(marker);
   if (at == std::string::npos) {
      return std::string();
   }
   const size_t start = at + marker.size();
   return page.substr(start, page.find('"', start) - start);
}

} // namespace BrowseTest
