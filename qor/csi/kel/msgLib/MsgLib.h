// The agent message layer: the process-wide listener table, outgoing connections, the
// listening side, and TLS on both.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <cstdint>
#include <string>

namespace MsgLib {

// A listening socket for agent connections. Thread safe.
class Acceptor : public Pelion::ObjectImpl {
public:
   // Stops accepting; nothing else does.
   virtual void Close() = 0;
   // The address and port bound.
   virtual std::string GetAddress() = 0;
   virtual uint32_t GetPort() = 0;
};

// Called with each accepted connection. A callback that sets the out dead-connection
// callback takes the connection: the layer installs the callback and starts reading. One
// that leaves it empty refuses it; it goes away with its last reference, never read.
using AcceptCallback = Pelion::Functor<void, Acceptor*, MsgConnection*, DeadCallback&>;

// Whether a peer's address is one of the cluster's hosts. Called for each accepted connection,
// on the layer's threads; it must not block.
using HostAddressCheck = Pelion::Functor<bool, const std::string&>;

// Bounds on peers that have not said who they are, so that silent or slow clients hold no
// thread and cannot use up the descriptors. An accepted connection is unidentified from its
// accept to its first whole message; beyond the caps it is closed at once. Connections from
// the cluster's hosts have places of their own, so that no flood of strangers keeps a host
// out; the address only decides who waits, the owner still decides whom it trusts. A TLS
// handshake (accepted or outgoing) and the wait for an accepted connection's first message
// that last longer end the connection. Refusals and time-outs are logged per address,
// rate-limited as the election's bad senders ("kel.ipErrorLogThrottleLevel",
// "kel.ipErrorLogInterval"). Every connection's frames are bounded in time and memory too.
struct ConnectionLimits {
   // A handshake on a LAN takes milliseconds; peers' own clients give up after 10 s.
   int64_t handshakeTimeoutUs = 10000000;
   // Every peer sends its first message (hello, fetch, master check) as soon as it is connected.
   int64_t firstMsgTimeoutUs = 10000000;
   // A host opens a few at once: its master connection, fetches, a master check.
   uint32_t maxUnidentifiedPerAddress = 16;
   // A quarter of the agent's default descriptor limit ("kel.maxFds", 1024); strangers only.
   uint32_t maxUnidentified = 256;
   // Per host address, outside maxUnidentified: what a host opens at once, as above.
   uint32_t maxUnidentifiedPerHost = 16;
   // A started frame (header or body) must be whole within this, or the connection ends: a
   // largest frame (kMaxMsgLength) then needs 200 KB/s, which any link between hosts carries.
   int64_t frameTimeoutUs = 10000000;
   // What frames still arriving may hold together beyond their first 10,000 bytes, on every
   // connection. A frame's buffer grows as its bytes come, so this bounds what stalled peers
   // can make the agent keep; the connection whose frame would go beyond it ends. Small
   // messages never count. Thirty largest frames, a quarter of the agent's default hard memory
   // limit ("kel.StopMemInMB", 250).
   uint64_t maxFrameBytesInFlight = 30 * uint64_t(kMaxMsgLength);
};
// The limits in force: the defaults above unless a test set others. Thread safe.
ConnectionLimits GetConnectionLimits();
// A test's seam: the limits for connections and handshakes that start afterwards; returns
// those in place before.
ConnectionLimits SetConnectionLimits(const ConnectionLimits& limits);

// Once, before any other call: the TLS switch (true: every connection runs TLS, its handshake
// finished on the "SSLHandshake" queue of "kel.sslHandshakeThreads" threads, default 3,
// replacing an earlier queue; a handshake waiting for its peer holds no thread) and the rate
// limit of the lines about bad peers.
void Init(bool useSSL);
// Starts the handshake queue (with TLS on); handshakes queued before wait for it.
void Start();
// "<indent>MsgLib:\n", then at the indent plus three blanks "useSSL=<flag>" and, with TLS
// on, the handshake queue's dump.
void Dump(Pelion::Writer& writer, const std::string& indent);

// Replaces the listener of `type`; the table is filled at start-up, before connections carry
// messages. InvalidArgumentException for a type of kMaxMsgTypes or more.
void RegisterMsgTypeListener(uint32_t type, const MsgTypeListener& listener);

// Starts connecting to host:port and hands the connection back at once; `connectCallback`
// tells the outcome, after the TLS handshake with TLS on (the peer must present `peerId` as
// its name under a trusted chain, or the certificate with `peerThumbprint`). Then the caller
// starts reading. What starting the connect throws is logged and passed on.
void AsyncConnect(const std::string& peerId, const std::string& peerThumbprint,
                  const std::string& host, int32_t port, const ConnectCallback& connectCallback,
                  const DeadCallback& deadCallback, Pelion::Ref<MsgConnection>& out);
// The same, waiting at most `timeoutMs` milliseconds (0: without limit) for the outcome.
// TimeoutException when the time ran out or the connect failed. A connect still under way
// then ends by itself, and its connection goes with it. Blocks the calling thread.
void Connect(const std::string& peerId, const std::string& peerThumbprint, const std::string& host,
             int32_t port, uint32_t timeoutMs, const DeadCallback& deadCallback,
             Pelion::Ref<MsgConnection>& out);

// Listens on address:port (empty address: every interface) and accepts until the acceptor's
// Close; a failed accept is logged and the next one starts 100 ms later. `port` gets the port
// the listening socket describes (the one asked for: the sockets do not report what the
// system chose for 0). What binding throws is logged and passed on. Connections from the
// addresses that `isHostAddress` accepts (none when it is empty) are admitted under
// maxUnidentifiedPerHost, beside any number of strangers.
void CreateAcceptor(const std::string& address, uint32_t& port,
                    const AcceptCallback& acceptCallback, const HostAddressCheck& isHostAddress,
                    Pelion::Ref<Acceptor>& out);

} // namespace MsgLib
