// Outgoing agent connections: the asynchronous connect and the waiting one.
#include "pelion/core/SystemFactory.h"
#include "pelion/net/TCPClientSocket.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/msgLib/MsgConnectionImpl.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"

namespace {

// What Connect waits on: the connect callback's outcome.
class Connector : public Pelion::ObjectImpl {
public:
   void Completed(bool success) {
      // The outcome and the wake share one lock hold: a waiter either sees `done` before it sleeps
      // or is already asleep when the broadcast comes, so the wake can't fall between its check
      // and its wait.
      QorLocker hold(lock.Get());
      done = true;
      succeeded = success;
      lock->Broadcast();
   }
   // True when the connect succeeded within `timeoutMs` (0: without limit).
   bool Wait(uint32_t timeoutMs) {
      QorLocker hold(lock.Get());
      if (timeoutMs == 0) {
         // A wake without an outcome must not end the wait, so only `done` does.
         while (!done) {
            lock->Wait(0);
         }
      } else {
         lock->WaitUntil([this] { return done; }, int64_t(timeoutMs));
      }
      // False both for a connect that failed and for one still in progress when the time ran out.
      return done && succeeded;
   }

private:
   const Pelion::Ref<QorMutex> lock{new QorMutex("MsgLibConnector", 0, false)};
   bool done = false;
   bool succeeded = false;
};

} // namespace

namespace MsgLib {

void AsyncConnect(const std::string& peerId, const std::string& peerThumbprint,
                  const std::string& host, int32_t port, const ConnectCallback& connectCallback,
                  const DeadCallback& deadCallback, Pelion::Ref<MsgConnection>& out) {
   try {
      Pelion::Ref<Pelion::System::TCPClientSocket> socket;
      Pelion::System::GetSystemFactory()->CreateTCPClientSocket(socket);
      Pelion::Ref<MsgConnectionImpl> connection(new MsgConnectionImpl(
          peerId, peerThumbprint, socket.Get(), connectCallback, deadCallback));
      // The completion holds the connection, and the connection its socket, so both live until the
      // connect ends even if the caller drops `out` at once.
      socket->AsyncConnect(
          host, port,
          [connection](Pelion::System::TCPClientSocket* connected, Pelion::Exception* error) {
             connection->AsyncConnectComplete(connected, error);
          });
      // Set last: when starting the connect throws, the caller's `out` is untouched.
      out = connection;
   } catch (const Pelion::Exception& e) {
      LogAt(Pelion::Service::kLogError, "%1 AsyncConnect issue to %2:%3 failed - %4",
            "[MsgLib::AsyncConnect]", host, port, e.what());
      throw;
   }
}

void Connect(const std::string& peerId, const std::string& peerThumbprint, const std::string& host,
             int32_t port, uint32_t timeoutMs, const DeadCallback& deadCallback,
             Pelion::Ref<MsgConnection>& out) {
   // Shared with the callback because the connect may complete after the wait here has given up;
   // the late `Completed` still finds its object.
   Pelion::Ref<Connector> connector(new Connector());
   Pelion::Ref<MsgConnection> connection;
   AsyncConnect(
       peerId, peerThumbprint, host, port,
       [connector](MsgConnection*, bool success) { connector->Completed(success); }, deadCallback,
       connection);
   // A refused connect and one that took too long end alike, in a TimeoutException with `out` left
   // as it was.
   if (!connector->Wait(timeoutMs)) {
      LogAt(Pelion::Service::kLogError, "%1 AsyncConnect failed", "[MsgLib::Connect]");
      throw Pelion::TimeoutException();
   }
   out = connection;
}

} // namespace MsgLib
