// What the socket tests share: loopback endpoints that listen or refuse, the IPv6 check and
// a scratch directory for socket files.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace Pelion::System::Testing {

using boost::asio::ip::tcp;

inline tcp::endpoint Loopback4(uint16_t port = 0) {
   return tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
}

inline tcp::endpoint Loopback6(uint16_t port = 0) {
   return tcp::endpoint(boost::asio::ip::address_v6::loopback(), port);
}

// True when a socket can be bound to ::1.
inline bool HasIPv6Loopback() {
   boost::asio::io_context io;
   tcp::socket probe(io);
   boost::system::error_code error;
   probe.open(tcp::v6(), error);
   if (!error) {
      probe.bind(Loopback6(), error);
   }
   return !error;
}

// A loopback port that refuses connections while the object lives: bound, never listening.
class RefusingPort {
public:
   explicit RefusingPort(const tcp::endpoint& address = Loopback4()) : socket(io) {
      socket.open(address.protocol());
      socket.bind(address);
   }
   tcp::endpoint Endpoint() const { return socket.local_endpoint(); }

private:
   boost::asio::io_context io;
   tcp::socket socket;
};

// Describes the object on another thread while this one closes it, as a log line of a server
// socket or of a connect's completion does: ThreadSanitizer reports a description that reads
// the descriptor unlocked. Its text starts with `prefix`.
template <typename A>
void DescribeWhileClosing(A& object, const std::string& prefix = "<acceptor p:0x") {
   std::atomic<bool> started{false};
   std::thread describer([&] {
      started = true;
      for (int i = 0; i < 200; i++) {
         EXPECT_EQ(object.ToString().rfind(prefix, 0), 0u);
      }
   });
   while (!started) {
      std::this_thread::yield();
   }
   object.Close();
   describer.join();
   EXPECT_EQ(object.GetNativeHandle(), -1);
}

// A plain listener on a loopback port, for the client side of the tests.
class Listener {
public:
   explicit Listener(const tcp::endpoint& address = Loopback4()) : acceptor(io, address) {}
   tcp::endpoint Endpoint() const { return acceptor.local_endpoint(); }
   // Blocks until a connection is waiting.
   tcp::socket Accept() { return acceptor.accept(); }

private:
   boost::asio::io_context io;
   tcp::acceptor acceptor;
};

} // namespace Pelion::System::Testing
