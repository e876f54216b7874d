// Lines per second through a logger to a rolling log file, against fprintf to a FILE, with one
// and with eight threads. Files roll at the application's defaults (10 MiB, 10 files).
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "testsupport/ScratchDirectory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int64_t kMaxFileSize = 10 * 1024 * 1024;
constexpr int32_t kMaxFiles = 10;

// One scratch directory for the whole run, removed at exit; empty when it cannot be made.
// Whatever writes into it asks for it before it makes its own statics, so that they go before
// the directory does.
const std::string& ScratchPath() {
   static const std::unique_ptr<KelTest::ScratchDirectory> directory =
       []() -> std::unique_ptr<KelTest::ScratchDirectory> {
      try {
         return std::make_unique<KelTest::ScratchDirectory>();
      } catch (const std::exception&) {
         return nullptr;
      }
   }();
   static const std::string path = directory ? directory->Path() : "";
   return path;
}

// One logger per kind of file, made by the first thread that asks and shared by all.
Pelion::Service::Logger* RollingLogger(bool compress, std::string& failure) {
   const std::string& scratch = ScratchPath();
   static std::once_flag once[2];
   static Pelion::Ref<Pelion::Service::Logger> loggers[2];
   static std::string failures[2];
   std::call_once(once[compress], [compress, &scratch] {
      if (scratch.empty()) {
         failures[compress] = "cannot make the scratch directory";
         return;
      }
      try {
         const std::string directory = scratch + (compress ? "/compressed" : "/plain");
         std::filesystem::create_directories(directory);
         Pelion::Ref<Pelion::Writer> rolling;
         Pelion::System::GetSystemFactory()->CreateRolloverLogWriter(
             directory, "bench", kMaxFileSize, kMaxFiles, "", compress, -1, rolling);
         Pelion::Ref<Pelion::Service::LogWriter> file;
         Pelion::Service::CreateLogWriter("trivia", rolling.Get(), "continue", file);
         Pelion::Service::CreateRootLogger({{"file", file}}, "bench", nullptr, loggers[compress]);
      } catch (const std::exception& e) {
         failures[compress] = e.what();
      }
   });
   failure = failures[compress];
   return loggers[compress].Get();
}

void LogLines(benchmark::State& state, bool compress) {
   std::string failure;
   Pelion::Service::Logger* logger = RollingLogger(compress, failure);
   if (logger == nullptr) {
      state.SkipWithError(failure.c_str());
      return;
   }
   int64_t line = 0;
   for (auto _ : state) {
      Pelion::Service::Log(logger, Pelion::Service::kLogInfo,
                           "[Bench::Run] host %1 datastore %2 heartbeat written, line %3",
                           "host-17.example", "ds-shared-04", ++line);
   }
   state.SetItemsProcessed(state.iterations());
}

void BM_LoggerToRollingFile(benchmark::State& state) {
   LogLines(state, true);
}
BENCHMARK(BM_LoggerToRollingFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_LoggerToRollingFileUncompressed(benchmark::State& state) {
   LogLines(state, false);
}
BENCHMARK(BM_LoggerToRollingFileUncompressed)->Threads(1)->Threads(8)->UseRealTime();

FILE* PlainFile() {
   const std::string& scratch = ScratchPath();
   static FILE* const file =
       scratch.empty() ? nullptr : std::fopen((scratch + "/fprintf.log").c_str(), "w");
   return file;
}

// Lines a thread writes between two looks at the file's length.
constexpr long kLinesPerSizeCheck = 1024;

// The same line with a prefix of about the logger's length, through stdio's own lock; flushed
// per line, each line reaches the kernel before the call returns, as the log file's lines do.
// The file starts over at the logger's roll size, so that it stays as bounded as the logs.
void FprintfLines(benchmark::State& state, bool flush) {
   FILE* file = PlainFile();
   if (file == nullptr) {
      state.SkipWithError("cannot open the file");
      return;
   }
   long line = 0;
   for (auto _ : state) {
      std::fprintf(file,
                   "2024-01-01T00:00:00.000Z info kel[12345] [7f3a2c1b9700 bench] [Bench::Run]"
                   " host %s datastore %s heartbeat written, line %ld\n",
                   "host-17.example", "ds-shared-04", ++line);
      if (flush) std::fflush(file);
      if (line % kLinesPerSizeCheck == 0) {
         flockfile(file);
         if (std::ftell(file) >= kMaxFileSize) {
            std::rewind(file);
         }
         funlockfile(file);
      }
   }
   state.SetItemsProcessed(state.iterations());
}

void BM_FprintfToFile(benchmark::State& state) {
   FprintfLines(state, false);
}
BENCHMARK(BM_FprintfToFile)->Threads(1)->Threads(8)->UseRealTime();

void BM_FprintfFlushedToFile(benchmark::State& state) {
   FprintfLines(state, true);
}
BENCHMARK(BM_FprintfFlushedToFile)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
