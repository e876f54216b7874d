// Log lines per second through a logger to a null writer, against the same line written with
// fprintf to a FILE, with one and with eight threads; and the cost of a disabled log call.
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"
#include "pelion/system/NullWriter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <string>
#include <sys/time.h>

namespace {

using namespace Pelion::Service;

const char* const kTag = "[ClusterManager::OnHostState]";
const std::string kHost = "host-17.cluster.example";

// Shared by every thread of a run, as the process's loggers are.
Logger* NullLogger() {
   static Logger* const logger = [] {
      Pelion::Ref<Pelion::Writer> sink(new Pelion::NullWriter());
      Pelion::Ref<Logger> created;
      CreateLoggerForWriter(sink.Get(), "null", "Bench", nullptr, created);
      created->level = kLogInfo;
      return created.Detach();
   }();
   return logger;
}

void BM_LogToNullWriter(benchmark::State& state) {
   Logger* logger = NullLogger();
   int64_t elapsed = 1234567;
   for (auto _ : state) {
      if (logger->level >= kLogInfo) {
         Log(logger, kLogInfo, "%1 Host %2 changed to state %3 after %4 us", kTag, kHost, 3,
             elapsed++);
      }
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogToNullWriter)->Threads(1)->Threads(8)->UseRealTime();

FILE* NullFile() {
   static FILE* const file = fopen("/dev/null", "w");
   return file;
}

// The same line, time stamp and thread included, formatted by the C library.
void BM_FprintfToFile(benchmark::State& state) {
   FILE* file = NullFile();
   const unsigned thread = static_cast<uint32_t>(pthread_self());
   long long elapsed = 1234567;
   for (auto _ : state) {
      timeval now;
      gettimeofday(&now, nullptr);
      tm local;
      localtime_r(&now.tv_sec, &local);
      fprintf(file,
              "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ info -[%08X] [Originator@7351 sub=Bench] "
              "%s Host %s changed to state %d after %lld us\n",
              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
              local.tm_sec, static_cast<int>(now.tv_usec / 1000), thread, kTag, kHost.c_str(), 3,
              elapsed++);
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfToFile)->Threads(1)->Threads(8)->UseRealTime();

// A call whose level the logger does not take: only the caller's level test runs.
void BM_DisabledLogCall(benchmark::State& state) {
   Logger* logger = NullLogger();
   int64_t elapsed = 1234567;
   for (auto _ : state) {
      benchmark::DoNotOptimize(logger);
      if (logger->level >= kLogTrivia) {
         Log(logger, kLogTrivia, "%1 Host %2 changed to state %3 after %4 us", kTag, kHost, 3,
             elapsed++);
      }
   }
}
BENCHMARK(BM_DisabledLogCall);

} // namespace
