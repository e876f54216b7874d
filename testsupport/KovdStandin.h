// The stand-in host agent run as a child process in a scratch directory of its own: started
// from a host description, waited for until it serves, driven through its control socket,
// stopped or killed by its process id.
#pragma once

#include "testsupport/ScratchDirectory.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KelTest {

class KovdStandin {
public:
   // Writes `hostJson` as the description and starts `program` on a free loopback port (another
   // when that one is taken first) with
   // the "localhost" test certificate; std::runtime_error when it does not report
   // "listening <port>" within `deadline`, with what it wrote. `certFile` replaces the
   // certificate (of the same key); `extraOptions` follow the others on the command line.
   KovdStandin(const std::string& program, const std::string& hostJson,
               std::chrono::seconds deadline = std::chrono::seconds(20),
               const std::string& certFile = "", const std::vector<std::string>& extraOptions = {});
   // Kills what is still running.
   ~KovdStandin();
   KovdStandin(const KovdStandin&) = delete;
   KovdStandin& operator=(const KovdStandin&) = delete;

   int Port() const { return port; }
   // The state directory the program was given.
   std::string StateDir() const { return scratch / "state"; }
   const ScratchDirectory& Scratch() const { return scratch; }

   // One control command; the answer's lines without the ending "." of a query, or
   // {"ok"} / {"error <text>"}. Empty when the program does not answer in time.
   std::vector<std::string> Command(const std::string& line,
                                    std::chrono::seconds deadline = std::chrono::seconds(10));
   // SIGTERM, then SIGKILL after `deadline`; the exit status as waitpid gives it, -1 when it
   // had to be killed.
   int Stop(std::chrono::seconds deadline = std::chrono::seconds(10));
   void Kill();
   // Everything the program wrote to its standard output and error so far.
   std::string Output() const;

private:
   // One start on a free port; std::runtime_error as the constructor's.
   void Start(const std::string& program, const std::string& host, std::chrono::seconds deadline,
              const std::string& certFile, const std::vector<std::string>& extraOptions);

   ScratchDirectory scratch;
   pid_t pid = -1;
   int port = 0;
};

} // namespace KelTest
