// kovd-standin: the stand-in local host agent that tests and the harness run as a child.
#include "lib/ssl/ssl.h"
#include "ostra/Registration.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "tools/kovd-standin/CommandLine.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/Standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/stat.h>

namespace {

int Refuse(const std::string& message) {
   std::fprintf(stderr, "kovd-standin: %s\n%s\n", message.c_str(), KovdStandin::kUsage);
   return 2;
}

} // namespace

int main(int argc, char** argv) {
   KovdStandin::Options options;
   std::string error;
   if (!KovdStandin::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options,
                                      error)) {
      return Refuse(error);
   }
   struct stat state {};
   if (stat(options.stateDir.c_str(), &state) != 0 || !S_ISDIR(state.st_mode)) {
      return Refuse("state directory " + options.stateDir + " is not a directory");
   }
   KovdStandin::HostDescription host;
   if (!KovdStandin::ReadHostDescription(options.hostFile, host, error)) {
      return Refuse(error);
   }
   // The stop signals are taken by sigwait below; threads made from here on inherit the mask.
   sigset_t stopSignals;
   sigemptyset(&stopSignals);
   sigaddset(&stopSignals, SIGTERM);
   sigaddset(&stopSignals, SIGINT);
   pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
   signal(SIGPIPE, SIG_IGN);
   SSLLoadSharedLibraries();
   Ostra::InitTypes();
   Pelion::Ref<Pelion::System::ThreadPool> pool;
   Pelion::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   pool->EnlistThread();
   Pelion::System::SetProcessThreadPool(pool.Get());
   KovdStandin::Standin standin(options, host);
   try {
      standin.Start();
   } catch (const std::exception& e) {
      std::fprintf(stderr, "kovd-standin: cannot start: %s\n", e.what());
      std::fflush(stderr);
      std::_Exit(2);
   }
   std::printf("listening %d\n", options.port);
   std::fflush(stdout);
   int received = 0;
   sigwait(&stopSignals, &received);
   standin.Stop();
   // The pool's threads may still hold the served objects: end without tearing them down.
   std::fflush(stdout);
   std::_Exit(0);
}
