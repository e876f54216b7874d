// The bulk-throughput run the stream benchmarks share: a writer and a reader end, either system
// streams or plain asio streams, moving kBytesPerRun in chunks of the state's size.
#pragma once

#include "bench/ContextSwitches.h"
#include "bench/NetBenchSupport.h"
#include "pelion/core/Exception.h"
#include "pelion/net/Stream.h"

#include <benchmark/benchmark.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace NetBench {

constexpr size_t kBytesPerRun = 16 << 20;

// Stops the bench at the first failed transfer; `failure` is null for success.
inline void CheckTransfer(const char* what, const char* failure) {
   if (failure != nullptr) {
      std::fprintf(stderr, "%s: %s\n", what, failure);
      std::abort();
   }
}

// A writing and a reading system stream.
struct StreamEnds {
   Pelion::System::Stream* writer;
   Pelion::System::Stream* reader;

   template <typename Done> void StartWrite(std::vector<char>& out, Done done) {
      writer->AsyncWrite(out.data(), static_cast<int32_t>(out.size()),
                         [done](Pelion::System::Stream*, Pelion::Exception* e) {
                            done(e != nullptr ? e->what() : nullptr);
                         });
   }
   template <typename Done> void StartRead(std::vector<char>& in, Done done) {
      reader->AsyncRead(in.data(), static_cast<int32_t>(in.size()),
                        [done](Pelion::System::Stream*, Pelion::Exception* e, int bytes) {
                           done(e != nullptr ? e->what() : nullptr, static_cast<size_t>(bytes));
                        });
   }
};

// A writing and a reading plain asio stream.
template <typename S> struct AsioEnds {
   S& writer;
   S& reader;

   template <typename Done> void StartWrite(std::vector<char>& out, Done done) {
      boost::asio::async_write(writer, boost::asio::buffer(out),
                               [done](const boost::system::error_code& e, size_t) {
                                  done(e ? e.message().c_str() : nullptr);
                               });
   }
   template <typename Done> void StartRead(std::vector<char>& in, Done done) {
      reader.async_read_some(boost::asio::buffer(in),
                             [done](const boost::system::error_code& e, size_t n) {
                                done(e ? e.message().c_str() : nullptr, n);
                             });
   }
};

// One run: the writer sends kBytesPerRun in chunks, each write started by the last one's
// completion, while the reader reads pieces of `readSize` until everything arrived.
template <typename Ends> class Transfer {
public:
   Transfer(Ends ends, size_t chunk, size_t readSize) : ends(ends), out(chunk, 'x'), in(readSize) {}
   void Run() {
      written = 0;
      received = 0;
      Write();
      Read();
      // Both the last write's and the last read's completion: the next run starts afresh.
      done.Wait(2);
   }

private:
   void Write() {
      ends.StartWrite(out, [this](const char* failure) {
         CheckTransfer("write", failure);
         written += out.size();
         if (written < kBytesPerRun) {
            Write();
         } else {
            done.Signal();
         }
      });
   }
   void Read() {
      ends.StartRead(in, [this](const char* failure, size_t bytes) {
         CheckTransfer("read", failure);
         received += bytes;
         if (received < kBytesPerRun) {
            Read();
         } else {
            done.Signal();
         }
      });
   }

   Ends ends;
   std::vector<char> out;
   std::vector<char> in;
   size_t written = 0;
   size_t received = 0;
   Done done;
};

// Runs of the state's chunk size between `ends`, read in pieces of `readSize` (0: the chunk
// size); the throughput in bytes.
template <typename Ends>
void MeasureTransfer(benchmark::State& state, Ends ends, size_t readSize = 0) {
   const auto chunk = static_cast<size_t>(state.range(0));
   Transfer<Ends> transfer(ends, chunk, readSize != 0 ? readSize : chunk);
   const KelBench::SwitchCount switches;
   for (auto _ : state) {
      transfer.Run();
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                           static_cast<int64_t>(kBytesPerRun));
   // Per write of `chunk` bytes.
   switches.Report(state, static_cast<int64_t>(state.iterations()) *
                              static_cast<int64_t>(kBytesPerRun / chunk));
}

} // namespace NetBench
