// Spawn-to-exit time of /bin/true: the command runner (start, then the wait the child reaper
// completes) against posix_spawn and waitpid; and the runner's process creation alone.
#include "pelion/core/Config.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/posix/SysCommand.h"
#include "pelion/posix/SysCommandForkLauncher.h"
#include "pelion/system/ReaperMgr.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace Pelion;
using namespace Pelion::System;

// A pool with the benchmark thread enlisted and the reaper running on it, for the process.
void StartPoolAndReaper() {
   static bool started = [] {
      static Ref<Service::Config> config;
      Service::CreateScratchConfig(config);
      Ref<Service::Config::View> view;
      config->GetView("pelion/threadPool", view);
      Ref<ThreadControl> control = new ThreadControlPosix();
      static Ref<ThreadPoolAsio> pool;
      ThreadPoolAsio::Create(view.Get(), control.Get(), pool);
      pool->EnlistThread();
      return ReaperMgr::Init();
   }();
   if (!started) {
      std::abort();
   }
}

void BM_PosixSpawnTrue(benchmark::State& state) {
   char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
   for (auto _ : state) {
      pid_t pid = -1;
      if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0 ||
          waitpid(pid, nullptr, 0) != pid) {
         state.SkipWithError("posix_spawn");
         break;
      }
   }
}

void BM_RunnerTrue(benchmark::State& state) {
   StartPoolAndReaper();
   Ref<SysCommand> runner;
   GetSystemFactory()->CreateSysCommand(runner);
   runner->SetCommand("/bin/true");
   for (auto _ : state) {
      if (!runner->Invoke(false) || !runner->WaitForExit(-1)) {
         state.SkipWithError(runner->GetLastError().c_str());
         break;
      }
   }
}

// The runner's launch with its pipes, collected here rather than by the reaper.
void BM_ForkLauncherTrue(benchmark::State& state) {
   Ref<SysCommandLauncher> launcher = new SysCommandForkLauncher();
   char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
   char* const envp[] = {nullptr};
   for (auto _ : state) {
      int input[2], output[2], error[2];
      if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
          pipe2(error, O_CLOEXEC) != 0) {
         state.SkipWithError("pipe");
         break;
      }
      SysCommandLaunch launch;
      launch.command = "/bin/true";
      launch.argv = argv;
      launch.envp = envp;
      launch.childStdin = input[0];
      launch.childStdout = output[1];
      launch.childStderr = error[1];
      launch.parentStdin = input[1];
      launch.parentStdout = output[0];
      launch.parentStderr = error[0];
      std::string text;
      const int32_t pid = launcher->Launch(launch, text);
      for (int fd : {input[0], input[1], output[0], output[1], error[0], error[1]}) {
         close(fd);
      }
      if (pid < 0 || waitpid(pid, nullptr, 0) != pid) {
         state.SkipWithError("launch");
         break;
      }
   }
}

BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkLauncherTrue)->Unit(benchmark::kMicrosecond);

} // namespace
