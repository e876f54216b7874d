// A resolver over a fixed list, for the generic socket tests: it hands out TCP socket
// objects for its client endpoints (bound to a TCP local binding) and the listening sockets
// it was given, and can hold a resolution until it is cancelled.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/net/SocketAddressResolver.h"
#include "pelion/net/TCPAcceptorObjectAsio.h"
#include "pelion/net/TCPBindingInfoAsio.h"
#include "pelion/net/TCPSocketObjectAsio.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace Pelion::System::Testing {

class ListResolver : public virtual SocketAddressResolver, public ObjectImpl {
public:
   struct Listening {
      Ref<SocketAcceptorObject> acceptor;
      int32_t priority;
   };

   // Made on a pool thread.
   ListResolver() : io(GetCurrentWorkBinder()->GetIoService()) {}

   // What the resolution reports; `hold` keeps it pending until Cancel.
   boost::system::error_code outcome;
   bool hold = false;
   std::vector<boost::asio::ip::tcp::endpoint> endpoints;
   std::vector<Listening> listening;

   void AddListener(const boost::asio::ip::tcp::endpoint& endpoint, int32_t priority) {
      listening.push_back({new TCPAcceptorObjectAsio(io, endpoint), priority});
   }

   void Resolve() override {
      // The blocking form reports the outcome by throwing and pays no attention to `hold`.
      if (outcome) {
         throw boost::system::system_error(outcome, "resolve");
      }
   }
   void AsyncResolve(const ResolveCallback& callback) override {
      std::lock_guard<std::mutex> guard(mutex);
      if (hold) {
         held = callback;
         return;
      }
      // The completion is only queued here. Calling back directly would keep the mutex locked, and
      // a callback that asks for NextSocket would lock it a second time.
      Complete(callback, outcome);
   }
   bool NextSocket(BindingInfo* localBinding, Ref<StreamSocketObject>& out) override {
      std::lock_guard<std::mutex> guard(mutex);
      // Noted before the end of the list is checked, so the call that returns false is recorded
      // too: walking through two endpoints to the end leaves three entries.
      bindings.push_back(localBinding);
      if (next >= endpoints.size()) {
         return false;
      }
      const boost::asio::ip::tcp::endpoint& remote = endpoints[next++];
      // A null binding, or one that is not TCP, gives a null pointer here, and the socket gets a
      // default endpoint as its local one.
      auto* tcpBinding = dynamic_cast<TCPBindingInfoAsio*>(localBinding);
      Ref<TCPSocketObjectAsio> socket = new TCPSocketObjectAsio(
          io, remote.protocol(),
          tcpBinding != nullptr ? tcpBinding->GetEndpoint() : boost::asio::ip::tcp::endpoint(),
          remote);
      made.push_back(socket);
      out = socket;
      return true;
   }
   bool NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& factory,
                     int32_t& priority) override {
      if (next >= listening.size()) {
         return false;
      }
      acceptor = listening[next].acceptor;
      priority = listening[next].priority;
      // The factory captures the io_context and not the resolver, so it can go on making sockets
      // after the resolver is gone. TwoPortServer depends on this, as its resolver is local.
      boost::asio::io_context* service = &io;
      factory = [service](Ref<StreamSocketObject>& socket) {
         socket = new TCPSocketObjectAsio(*service, boost::asio::ip::tcp::v4());
      };
      ++next;
      return true;
   }
   void Cancel() override {
      std::lock_guard<std::mutex> guard(mutex);
      // Every call counts, also when no resolution is held.
      ++cancels;
      if (held) {
         Complete(held, boost::asio::error::operation_aborted);
         // Cleared so that a second Cancel does not complete the same resolution again.
         held = nullptr;
      }
   }
   std::string ToString() const override { return "<list resolver>"; }

   int Cancels() {
      std::lock_guard<std::mutex> guard(mutex);
      return cancels;
   }
   // The socket objects handed out, in order.
   std::vector<Ref<TCPSocketObjectAsio>> Made() {
      std::lock_guard<std::mutex> guard(mutex);
      return made;
   }
   // The pointers serve for comparison only. They may be null and do not keep the bindings alive.
   std::vector<BindingInfo*> Bindings() {
      std::lock_guard<std::mutex> guard(mutex);
      return bindings;
   }

private:
   static void Complete(const ResolveCallback& callback, boost::system::error_code error) {
      // Callback and error are copied into the queued completion, which therefore does not need
      // the resolver any more.
      GetCurrentThreadPool()->QueueCompletion(
          nullptr, 0, [callback, error](Exception*, int) { callback(error); });
   }

   boost::asio::io_context& io;
   std::mutex mutex;
   ResolveCallback held;
   // One position for both lists, never set back: a resolver can be walked through once, either
   // for sockets or for acceptors.
   size_t next = 0;
   int cancels = 0;
   std::vector<Ref<TCPSocketObjectAsio>> made;
   std::vector<BindingInfo*> bindings;
};

} // namespace Pelion::System::Testing
