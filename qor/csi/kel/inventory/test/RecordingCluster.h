// A cluster manager that knows its host id, a master link that keeps what it is sent, and the
// decoding of a state-update message back into its type and body.
#pragma once

#include "gen/csi/HostInfo.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace InventoryTest {

// One sent message: its type, the body length it names and the body.
struct SentMsg {
   uint32_t length = 0;
   uint32_t type = 0;
   uint32_t bodyLength = 0;
   std::string body;
};

inline SentMsg Decode(const MsgLib::Msg& msg) {
   const auto* frame = reinterpret_cast<const uint8_t*>(msg.GetFrame());
   SentMsg sent;
   sent.length = Csi::Cluster::LoadLE32(frame);
   sent.type = Csi::Cluster::LoadLE32(frame + 4);
   sent.bodyLength = Csi::Cluster::LoadLE32(frame + 8);
   sent.body.assign(msg.GetFrame() + 12, msg.GetLength() - 12);
   return sent;
}

class RecordingMaster : public Csi::Cluster::ClusterManager::RemoteHost {
public:
   explicit RecordingMaster(std::string hostId) : hostId(std::move(hostId)) {}

   void Send(const Pelion::Ref<MsgLib::Msg>& msg) override {
      if (fail) {
         throw Pelion::IOException("connection gone");
      }
      std::lock_guard<std::mutex> hold(lock);
      sent.push_back(Decode(*msg));
   }
   const std::string& GetHostId() const override { return hostId; }
   std::vector<SentMsg> Sent() {
      std::lock_guard<std::mutex> hold(lock);
      return sent;
   }
   // "type:body" per message.
   std::vector<std::string> Texts() {
      std::vector<std::string> texts;
      for (const SentMsg& msg : Sent()) {
         texts.push_back(std::to_string(msg.type) + ":" + msg.body);
      }
      return texts;
   }

   bool fail = false;

private:
   const std::string hostId;
   std::mutex lock;
   std::vector<SentMsg> sent;
};

// The cluster manager's host id, its master (null: none) and the host list's names.
class RecordingClusterManager : public CsiTest::NullClusterManager {
public:
   void GetHostId(std::string& out) override { out = hostId; }
   void GetMaster(Pelion::Ref<RemoteHost>& out) override {
      if (master) {
         out = master.Get();
      }
   }
   bool GetHostInfo(const std::string& id, Pelion::Ref<Csi::HostInfo>& out) override {
      const auto found = hostNames.find(id);
      if (found == hostNames.end()) {
         return false;
      }
      out = new Csi::HostInfo();
      out->SetHostName(found->second);
      return true;
   }

   // A slave's name stands for the connection its hello came on.
   bool IsSlaveConnection(MsgConnection* connection) override {
      return slaves.count(connection->GetPeerId()) != 0;
   }

   bool RemovePowerOffFile(const std::string& vmPath) override {
      removedPowerOffFiles.push_back(vmPath);
      return true;
   }

   std::string hostId = "host-1";
   std::vector<std::string> removedPowerOffFiles;
   Pelion::Ref<RecordingMaster> master;
   std::map<std::string, std::string> hostNames;
   std::set<std::string> slaves;
};

} // namespace InventoryTest
