// The transport object over one asio stream type, shared by every kind of transport.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/net/StreamIoObject.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Pelion::System {

// A TLS layer refers to the stream under it, which the layer below owns.
template <typename S> using TlsStream = boost::asio::ssl::stream<S&>;

// How many TLS layers S has; transports nest at most two.
template <typename S> struct TlsDepth : std::integral_constant<int, 0> {};
template <typename S>
struct TlsDepth<boost::asio::ssl::stream<S&>>
    : std::integral_constant<int, 1 + TlsDepth<S>::value> {};

template <typename S> class SslStreamObjectImpl;

// `stream` is the asio stream S. A TLS layer's `strand` serialises every asynchronous start
// and completion of the object, as both directions drive one TLS engine: a start runs at once
// when the caller already runs inside the strand (a completion that starts the next
// transfer), else it is queued there. A plain stream needs no order among its completions: its
// operations start on the caller's thread under the start lock, which closing, releasing and
// cancelling take too (asio's descriptors and sockets take no concurrent calls), and complete
// on any I/O thread; a strand there halved the throughput, and the start lock is never held
// by a completion. Either way asio never completes an operation inside the call that starts
// it. The leaf classes open the stream and add readiness waits and descriptions.
template <typename S> class StreamIoObjectImpl : public virtual StreamIoObject, public ObjectImpl {
public:
   using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

   // The stream is built from `args` (the I/O service for a descriptor or socket, the stream
   // below and a TLS context for a TLS layer); it starts closed unless a TLS layer's is open.
   template <typename... Args>
   explicit StreamIoObjectImpl(boost::asio::io_context& io, Args&&... args)
       : stream(std::forward<Args>(args)...), strand(io.get_executor()) {}

   bool IsOpen() override;
   // Logs a close error at warning on the default logger; never throws.
   void Close() override;
   // Outside the strand, on the calling thread.
   void Write(boost::asio::const_buffer buffer) override;
   void AsyncWrite(boost::asio::const_buffer buffer, TransferCompletion done) override;
   int32_t ReadSome(boost::asio::mutable_buffer buffer) override;
   void AsyncReadSome(boost::asio::mutable_buffer buffer, TransferCompletion done) override;
   // NotSupportedException: only the leaves that can wait override them.
   void AsyncWaitReadable(WaitCompletion done) override;
   void AsyncWaitWritable(WaitCompletion done) override;
   int32_t GetNativeHandle() override;
   // NotSupportedException: only the leaves with descriptions override it.
   void GetBindingInfo(const std::type_info*& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& peer) override;
   bool QueryBindingInfo(const std::type_info& wanted, Ref<BindingInfo>& local,
                         Ref<BindingInfo>& peer) override;
   void CreateSslStreamObject(boost::asio::ssl::context& context,
                              Ref<SslStreamObject>& out) override;
   // "<io_obj p:0x<address>, h:<descriptor>, <local>, <peer>>".
   std::string ToString() const override;

protected:
   ~StreamIoObjectImpl() override = default;

   boost::asio::io_context& GetIoService() { return strand.get_inner_executor().context(); }
   // Close, Release and cancellation overtake every operation accepted before them: such an
   // operation completes with operation_aborted, also when its start was still queued in the
   // strand or when the closing made it fail otherwise. An operation notes the generation
   // when it is accepted.
   uint32_t Generation() const { return generation.load(); }
   void Overtake() { ++generation; }
   // Aborts the operations accepted so far; later ones are not affected. On the caller's
   // thread; errors are ignored.
   void CancelOperations();
   // For the leaves' own calls on a plain stream that must not meet a start.
   std::unique_lock<std::mutex> HoldStarts() { return std::unique_lock<std::mutex>(startLock); }
   // When an operation starts (in the strand for a TLS layer): true, with `done` taken, when
   // it was overtaken meanwhile or the stream was closed after it was accepted. A TLS layer
   // calls it in the strand; a plain stream's start holds the start lock, which a close takes
   // under the stream's lock that `done` takes, so there it goes to the I/O service.
   template <typename Completion> bool AbortIfOvertaken(uint32_t accepted, Completion& done);
   // Runs an operation's start: in the strand for a TLS layer, else at once under the start
   // lock.
   template <typename Start> void Begin(Start&& start) {
      if constexpr (kSerialised) {
         boost::asio::dispatch(strand, [this, continuing = strand.running_in_this_thread(),
                                        start = std::forward<Start>(start)]() mutable {
            startedInStrand = continuing;
            start();
         });
      } else {
         std::unique_lock<std::mutex> hold = HoldStartsSoon();
         start();
      }
   }
   // The completion handed to asio: aborted once overtaken, and in the strand for a TLS
   // layer.
   auto Settled(uint32_t accepted, TransferCompletion done) {
      return InStrand([this, accepted, done = std::move(done)](
                          const boost::system::error_code& error, size_t bytes) {
         CompletionRunning running = MarkCompletion();
         done(Overtaken(accepted, error), static_cast<uint32_t>(bytes));
      });
   }
   auto Settled(uint32_t accepted, WaitCompletion done) {
      return InStrand(
          [this, accepted, done = std::move(done)](const boost::system::error_code& error) {
             CompletionRunning running = MarkCompletion();
             done(Overtaken(accepted, error));
          });
   }
   std::string Describe();
   // True while a completion of the caller's runs, in the strand for a TLS layer: it may be
   // waiting for a lock that a closing caller holds.
   bool InCompletion() const { return completionsRunning->load() > 0; }

   S stream;
   Strand strand;

private:
   static constexpr bool kSerialised = TlsDepth<S>::value > 0;

   // A completion that runs in the strand. When its operation was started from inside the
   // strand (a completion starting the next transfer), asio treats it as the continuation of
   // the running handler: if the operation completes at once it is queued on the same thread,
   // which runs it once that handler is done, rather than handed to another thread that has
   // to be woken and would then find the strand still busy.
   template <typename Handler> class StrandCompletion {
   public:
      using executor_type = Strand;

      StrandCompletion(const Strand& strand, Handler handler, bool continuation)
          : strand(strand), handler(std::move(handler)), continuation(continuation) {}
      executor_type get_executor() const noexcept { return strand; }
      template <typename... Args> void operator()(Args&&... args) {
         handler(std::forward<Args>(args)...);
      }
      friend bool asio_handler_is_continuation(StrandCompletion* completion) {
         return completion->continuation;
      }

   private:
      Strand strand;
      Handler handler;
      bool continuation;
   };

   template <typename Handler> auto InStrand(Handler&& handler) {
      if constexpr (kSerialised) {
         return StrandCompletion<std::decay_t<Handler>>(strand, std::forward<Handler>(handler),
                                                        startedInStrand);
      } else {
         return std::forward<Handler>(handler);
      }
   }
   // What a completion of each kind is told of an aborted start.
   static void Aborted(const TransferCompletion& done) {
      done(boost::asio::error::operation_aborted, 0);
   }
   static void Aborted(const WaitCompletion& done) { done(boost::asio::error::operation_aborted); }
   boost::system::error_code Overtaken(uint32_t accepted,
                                       const boost::system::error_code& error) const {
      return error && accepted != generation.load() ? boost::asio::error::operation_aborted : error;
   }

   // Counts a completion while it runs. It shares the count: the completion may release the
   // last reference to the object.
   class CompletionRunning {
   public:
      explicit CompletionRunning(std::shared_ptr<std::atomic<int>> count)
          : count(std::move(count)) {
         if (this->count) {
            ++*this->count;
         }
      }
      CompletionRunning(const CompletionRunning&) = delete;
      CompletionRunning& operator=(const CompletionRunning&) = delete;
      ~CompletionRunning() {
         if (count) {
            --*count;
         }
      }

   private:
      std::shared_ptr<std::atomic<int>> count;
   };
   // Only a TLS layer's close asks.
   CompletionRunning MarkCompletion() {
      return CompletionRunning(kSerialised ? completionsRunning : nullptr);
   }

   // The start lock for a start. A completion that starts the next transfer may come while
   // the thread that started its operation is still leaving that start, for well under a
   // microsecond: trying the lock that long first spares a sleep and a wake-up per transfer.
   std::unique_lock<std::mutex> HoldStartsSoon() {
      for (int spin = 0; spin < 100; ++spin) {
         if (startLock.try_lock()) {
            return std::unique_lock<std::mutex>(startLock, std::adopt_lock);
         }
         __builtin_ia32_pause();
      }
      return std::unique_lock<std::mutex>(startLock);
   }

   std::atomic<uint32_t> generation{0};
   std::shared_ptr<std::atomic<int>> completionsRunning = std::make_shared<std::atomic<int>>(0);
   std::mutex startLock;
   // For a TLS layer: whether the start running now was asked for from inside the strand;
   // read and written only there.
   bool startedInStrand = false;
};

template <typename S> bool StreamIoObjectImpl<S>::IsOpen() {
   return stream.lowest_layer().native_handle() != -1;
}

template <typename S> int32_t StreamIoObjectImpl<S>::GetNativeHandle() {
   return stream.lowest_layer().native_handle();
}

template <typename S> void StreamIoObjectImpl<S>::Close() {
   boost::system::error_code error;
   {
      std::lock_guard<std::mutex> hold(startLock);
      auto& lowest = stream.lowest_layer();
      if (!lowest.is_open()) {
         return;
      }
      Overtake();
      lowest.close(error);
   }
   // Outside the lock, which the description takes.
   if (error) {
      Service::Logger* logger = Service::GetDefaultLogger();
      if (logger->level >= Service::kLogWarning) {
         Service::Log(logger, Service::kLogWarning,
                      "[StreamIoObjectImpl::Close] Error while closing %1: error code %2:'%3'",
                      ToString(), error.value(), error.message());
      }
   }
}

template <typename S> void StreamIoObjectImpl<S>::Write(boost::asio::const_buffer buffer) {
   boost::system::error_code error;
   for (;;) {
      size_t written = boost::asio::write(stream, buffer, error);
      // A signal may end the wait after part of the buffer went out: go on after that part
      // rather than send it twice.
      if (error != boost::asio::error::interrupted) {
         break;
      }
      buffer += written;
   }
   if (error) {
      throw boost::system::system_error(error, "write");
   }
}

template <typename S>
void StreamIoObjectImpl<S>::AsyncWrite(boost::asio::const_buffer buffer, TransferCompletion done) {
   Begin([this, buffer, done = std::move(done), accepted = Generation()]() mutable {
      if (!AbortIfOvertaken(accepted, done)) {
         boost::asio::async_write(stream, buffer, Settled(accepted, std::move(done)));
      }
   });
}

template <typename S> int32_t StreamIoObjectImpl<S>::ReadSome(boost::asio::mutable_buffer buffer) {
   boost::system::error_code error;
   size_t count = stream.read_some(buffer, error);
   if (error) {
      throw boost::system::system_error(error, "read_some");
   }
   return static_cast<int32_t>(count);
}

template <typename S>
void StreamIoObjectImpl<S>::AsyncReadSome(boost::asio::mutable_buffer buffer,
                                          TransferCompletion done) {
   Begin([this, buffer, done = std::move(done), accepted = Generation()]() mutable {
      if (!AbortIfOvertaken(accepted, done)) {
         stream.async_read_some(buffer, Settled(accepted, std::move(done)));
      }
   });
}

template <typename S> void StreamIoObjectImpl<S>::CancelOperations() {
   std::lock_guard<std::mutex> hold(startLock);
   Overtake();
   boost::system::error_code ignored;
   stream.lowest_layer().cancel(ignored);
}

template <typename S>
template <typename Completion>
bool StreamIoObjectImpl<S>::AbortIfOvertaken(uint32_t accepted, Completion& done) {
   if (accepted == generation.load() && stream.lowest_layer().is_open()) {
      return false;
   }
   if constexpr (kSerialised) {
      CompletionRunning running = MarkCompletion();
      Aborted(done);
   } else {
      boost::asio::post(GetIoService(), [done = std::move(done)] { Aborted(done); });
   }
   return true;
}

template <typename S> void StreamIoObjectImpl<S>::AsyncWaitReadable(WaitCompletion) {
   throw NotSupportedException();
}

template <typename S> void StreamIoObjectImpl<S>::AsyncWaitWritable(WaitCompletion) {
   throw NotSupportedException();
}

template <typename S>
void StreamIoObjectImpl<S>::GetBindingInfo(const std::type_info*&, Ref<BindingInfo>&,
                                           Ref<BindingInfo>&) {
   throw NotSupportedException();
}

template <typename S>
bool StreamIoObjectImpl<S>::QueryBindingInfo(const std::type_info& wanted, Ref<BindingInfo>& local,
                                             Ref<BindingInfo>& peer) {
   const std::type_info* type = nullptr;
   Ref<BindingInfo> ownLocal;
   Ref<BindingInfo> ownPeer;
   GetBindingInfo(type, ownLocal, ownPeer);
   if (type == nullptr || *type != wanted) {
      return false;
   }
   local = std::move(ownLocal);
   peer = std::move(ownPeer);
   return true;
}

template <typename S>
void StreamIoObjectImpl<S>::CreateSslStreamObject(boost::asio::ssl::context& context,
                                                  Ref<SslStreamObject>& out) {
   // A TLS layer overrides this; the branch only keeps the templates from nesting forever.
   if constexpr (TlsDepth<S>::value == 0) {
      out = new SslStreamObjectImpl<S>(GetIoService(), this, stream, context);
   } else {
      throw NotSupportedException();
   }
}

template <typename S> std::string StreamIoObjectImpl<S>::Describe() {
   const std::type_info* type = nullptr;
   Ref<BindingInfo> local;
   Ref<BindingInfo> peer;
   int32_t handle = -1;
   {
      // A plain stream's descriptor is read under the lock its close takes: a completion logs
      // its stream while another thread closes it. A TLS layer's descriptions are its own.
      std::unique_lock<std::mutex> hold =
          kSerialised ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(startLock);
      try {
         GetBindingInfo(type, local, peer);
      } catch (const Exception&) {
         // No descriptions: the text has the descriptor only.
      }
      handle = GetNativeHandle();
   }
   std::string localText = local ? local->ToString() : std::string();
   std::string peerText = peer ? peer->ToString() : std::string();
   const char* separator = !localText.empty() && !peerText.empty() ? ", " : "";
   return FormatString("<io_obj p:0x%1, h:%2, %3%4%5>", static_cast<const void*>(this), handle,
                       localText, separator, peerText);
}

template <typename S> std::string StreamIoObjectImpl<S>::ToString() const {
   // Describing reads the descriptor and the descriptions, which change nothing.
   return const_cast<StreamIoObjectImpl*>(this)->Describe();
}

} // namespace Pelion::System

#include "pelion/net/SslStreamObjectImpl.h"
