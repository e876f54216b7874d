// A connection that keeps what is written to it and whether it was closed, for the tests and
// fuzz drivers of what reads agent messages.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MsgTest {

class RecordingConnection : public MsgConnection, public Pelion::ObjectImpl {
public:
   explicit RecordingConnection(std::string address = "127.0.0.9") : address(std::move(address)) {}

   void AsyncWrite(const Pelion::Ref<MsgLib::Msg>& msg) override {
      if (failWrites) {
         throw Pelion::IOException("write refused");
      }
      written.push_back(msg);
   }
   void AsyncRead() override {}
   void CloseAndWait() override { closed = true; }
   void Close() override { closed = true; }
   bool IsClosed() override { return closed; }
   void SetReadTimeout(int32_t) override {}
   void GetAddr(std::string& out, uint32_t& port) override {
      out = address;
      port = 8182;
   }
   void SetPeerId(const std::string& id) override { peerId = id; }
   std::string GetPeerId() override { return peerId; }
   void GetSSLBindingInfo(Pelion::Ref<Pelion::System::SSLBindingInfo>& out) override {
      out.Reset();
   }

   const std::string address;
   std::vector<Pelion::Ref<MsgLib::Msg>> written;
   std::string peerId;
   bool closed = false;
   bool failWrites = false;
};

} // namespace MsgTest
