// The process-wide worker that compresses rolled files.
#include "pelion/main/RolledFileCompressor.h"

#include "pelion/main/CompressionWorkerStart.h"
#include "pelion/main/Exception.h"
#include "pelion/system/MutexLocker.h"
#include "pelion/system/SystemFactory.h"

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cstdlib>
#include <exception>

namespace Pelion::System {

RolledFileCompressor& RolledFileCompressor::Get() {
   static RolledFileCompressor* const worker = [] {
      auto* created = new RolledFileCompressor();
      std::atexit([] { Get().Stop(); });
      return created;
   }();
   return *worker;
}

RolledFileCompressor::RolledFileCompressor() : work(boost::asio::make_work_guard(service)) {
   GetSystemFactory()->CreateMutex(mutex);
}

void RolledFileCompressor::Post(const Functor<void>& job) {
   bool expected = false;
   if (started.compare_exchange_strong(expected, true)) {
      try {
         StartCompressionWorker([this] { Run(); });
      } catch (...) {
         // The next job tries again.
         started = false;
         throw;
      }
   }
   boost::asio::post(service, [job] {
      try {
         job();
      } catch (const std::exception&) {
      }
   });
}

void RolledFileCompressor::Run() {
   MutexLocker lock(*mutex);
   boost::system::error_code error;
   service.run(error);
   if (error) {
      throw SystemException(error.value());
   }
}

void RolledFileCompressor::Stop() {
   service.stop();
}

} // namespace Pelion::System
