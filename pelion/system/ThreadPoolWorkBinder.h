// Turns asio completion handlers into thread-pool work.
#pragma once

#include "pelion/system/AsioRequired.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/basic_resolver_iterator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Pelion::System {

class WorkQueue;

// Kinds of Bind: 0 is task-side work, anything else I/O-side; the fair pool runs kind 1 on
// the queue's completion queue. Every operation works only on a pool thread.
class ThreadPoolWorkBinder {
public:
   using Handler = std::function<void(const boost::system::error_code&)>;
   using TransferHandler = std::function<void(const boost::system::error_code&, size_t)>;
   using ResolveHandler =
       std::function<void(const boost::system::error_code&,
                          boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>)>;

   // The asio service of the calling thread's pool; WrongThreadException elsewhere.
   virtual boost::asio::io_context& GetIoService() = 0;
   // Each wrapper, when asio completes the operation, runs `handler` with the same
   // arguments as pool work. Call it only on a pool thread, and once, as asio does: the
   // handler moves on into the work item rather than being copied.
   virtual Handler Bind(int32_t kind, WorkQueue* queue, Handler handler) = 0;
   virtual TransferHandler Bind(int32_t kind, WorkQueue* queue, TransferHandler handler) = 0;
   virtual ResolveHandler Bind(int32_t kind, WorkQueue* queue, ResolveHandler handler) = 0;

protected:
   virtual ~ThreadPoolWorkBinder() = default;
};

// The work binder of the calling thread's pool; WrongThreadException on a thread that is not
// a pool thread.
ThreadPoolWorkBinder* GetCurrentWorkBinder();

} // namespace Pelion::System
