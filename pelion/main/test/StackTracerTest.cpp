// The stack tracer's logger: null before start-up, one logger however many threads create it.
#include "pelion/main/StackTracer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Pelion::Service {
namespace {

// Checks that the stack tracer's logger is null before initialization and that eight threads
// initializing it at once all get the same one. The sequence runs in a child process, where an
// initialization made by another test can't spoil the null check, and the result comes back as
// exit status 0 or 1.
TEST(StackTracerDeathTest, NullBeforeInitThenOneLoggerForAllThreads) {
   EXPECT_EXIT(
       {
          Ref<Logger> before;
          GetStackTracer(before);
          std::vector<Ref<Logger>> seen(8);
          std::vector<std::thread> threads;
          for (size_t i = 0; i < seen.size(); ++i) {
             // Each thread writes only its own element of a vector sized beforehand, so no lock is
             // needed, and the joins make the results visible to the checks.
             threads.emplace_back([&seen, i] {
                InitStackTracer();
                GetStackTracer(seen[i]);
             });
          }
          for (auto& t : threads)
             t.join();
          bool ok = !before && seen[0] && seen[0]->GetName() == "StackTracer" &&
                    seen[0]->GetOutput() == GetDefaultLogger()->GetOutput();
          for (const auto& logger : seen)
             ok = ok && logger == seen[0];
          _exit(ok ? 0 : 1);
       },
       ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Pelion::Service
