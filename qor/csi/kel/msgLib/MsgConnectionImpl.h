// The connection over a stream: reading and dispatch, the write queue, the outgoing connect
// with its TLS handshake.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/net/SSLBindingInfo.h"
#include "pelion/net/Stream.h"
#include "pelion/net/TCPClientSocket.h"
#include "pelion/ssl/SSLStream.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/msgLib/MsgAdmissions.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/msgLib/MsgDeadline.h"
#include "qor/csi/kel/msgLib/MsgStream.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// The lock guards the flags, the write queue, the stream reference and the peer's details;
// no callback and no stream operation runs under it. The read side (the frame assembly) is
// touched only by the one read in progress.
class MsgConnectionImpl : public MsgConnection, public Pelion::ObjectImpl {
public:
   // An outgoing connection over `socket`, not yet connected.
   MsgConnectionImpl(const std::string& peerId, const std::string& peerThumbprint,
                     Pelion::System::TCPClientSocket* socket,
                     const MsgLib::ConnectCallback& connectCallback,
                     const MsgLib::DeadCallback& deadCallback);
   // An accepted connection over `stream`, with the peer's TLS description (null: plain).
   MsgConnectionImpl(Pelion::System::Stream* stream, Pelion::System::SSLBindingInfo* peerBinding);

   void AsyncWrite(const Pelion::Ref<MsgLib::Msg>& msg) override;
   void AsyncRead() override;
   void CloseAndWait() override;
   void Close() override;
   void CloseOnceWritten(uint64_t deadlineUs) override;
   bool IsClosed() override;
   void SetReadTimeout(int32_t timeoutUs) override;
   void GetAddr(std::string& address, uint32_t& port) override;
   void SetPeerId(const std::string& peerId) override;
   std::string GetPeerId() override;
   void GetSSLBindingInfo(Pelion::Ref<Pelion::System::SSLBindingInfo>& out) override;

   // Before the first read of an accepted connection.
   void SetDeadCallback(const MsgLib::DeadCallback& callback);
   // Before the first read of an accepted connection: keeps `admission` (its place among the
   // unidentified connections) until the first whole message or the end of the connection,
   // and ends the connection, through the dead path, when no message came within `limitUs`.
   void AwaitFirstMsg(MsgAdmission* admission, int64_t limitUs);
   // The socket's connect completion.
   void AsyncConnectComplete(Pelion::System::TCPClientSocket* socket, Pelion::Exception* error);

protected:
   ~MsgConnectionImpl() override;

private:
   Pelion::Ref<Pelion::System::Stream> CurrentStream();
   void ReadComplete(Pelion::Exception* error, int32_t bytes);
   // False when reading must stop: the connection is closed.
   bool DispatchMsg(MsgLib::Msg* msg);
   // The peer went away: the dead-connection callback unless the owner closed the
   // connection, then the stream closed.
   void DeadPath();
   // Calls the dead-connection callback, marked running, unless the connection is closed;
   // `tag` begins the line of its exception.
   void CallDeadCallback(const char* tag);
   // Hands `msg` to the stream; what the stream throws drops every write and is passed on.
   void Send(const Pelion::Ref<MsgLib::Msg>& msg);
   void WriteComplete(Pelion::Exception* error);
   void DropWrites();
   // The first message came, or the connection ended: its place and time limit go.
   void Identified();
   // After each read: a frame begun and not yet whole gets its time limit; the limit of one
   // that is whole goes.
   void WatchFrame();
   // Reading ends: the frame in flight and its limit go.
   void EndReading();
   // The client handshake over the connected socket, waiting for the peer in the reactor.
   void StartSSLConnect(const Pelion::Ref<Pelion::System::TCPClientSocket>& socket);
   // On the handshake queue, once the handshake has ended: `failure` null on success; not
   // `inTime` when the time limit ended it.
   void FinishSSLConnect(const Pelion::Ref<Pelion::Ssl::SSLStream>& tls,
                         const std::shared_ptr<Pelion::Exception>& failure, bool inTime,
                         int64_t limitMs);
   void CallConnectCallback(bool success);
   // Ends the callback's mark and wakes CloseAndWait.
   void EndCallback(Csi::UnderWay::Hold& running);

   const Pelion::Ref<QorMutex> lock;
   std::list<Pelion::Ref<MsgLib::Msg>> pendingWrites;
   std::string peerId;
   const std::string peerThumbprint;
   Pelion::Ref<Pelion::System::Stream> stream;
   // Held while the plain socket of an outgoing connection is closed and while the TLS layer
   // takes its place, so that the socket is never closed beside the layer's first steps on it;
   // once the layer is in place, closes go through it. Taken before `lock`.
   std::mutex streamSwitch;
   // The stream is an outgoing connection's plain socket, which a TLS layer may still cover.
   bool layerMayCome = false;
   MsgStream reader;
   Pelion::Ref<MsgLib::Msg> writing;
   MsgLib::DeadCallback deadCallback;
   // A listener or the dead-connection callback running, which CloseAndWait waits for. No
   // deadline: it runs on the reader's own stack, and its hold ends with that frame on every
   // exit, exceptions of any kind included.
   Csi::UnderWay callbackRunning{"message callback of a connection"};
   bool closed = false;
   // CloseOnceWritten was asked: the last write's completion closes, or the deadline of
   // `closing`.
   bool closeOnceWritten = false;
   Csi::UnderWay closing{"close of an answered connection"};
   Csi::UnderWay::Hold closingHold;
   const MsgLib::ConnectCallback connectCallback;
   Pelion::Ref<Pelion::System::SSLBindingInfo> peerBinding;
   Pelion::Ref<MsgAdmission> admission;
   Pelion::Ref<MsgDeadline> firstMsgDeadline;
   // The read side's: the frame whose limit runs (0: none) and that limit.
   uint64_t timedFrame = 0;
   Pelion::Ref<MsgDeadline> frameDeadline;
};
