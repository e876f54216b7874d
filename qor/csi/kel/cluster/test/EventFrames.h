// The frames a peer sends a master to forward an event: its hello and KELEventMsg.
#pragma once

#include "gen/tovan/event/EventEx.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "qor/csi/kel/service/test/EventTestSupport.h"

#include <string>

namespace ClusterManagerTest {

// A KELEventMsg carrying an event with `tag`.
inline std::string EventFrame(const std::string& tag) {
   Ref<Tovan::Event::EventEx> event(new Tovan::Event::EventEx);
   event->SetEventTypeId("com.zembla.brl.HA.Test");
   event->SetChangeTag(tag);
   const std::string xml = QorOstra::SerializeToXml(event.Get(), "tovan.version.version1", false);
   return MsgTest::Frame(17, EventTest::EventBody(uint32_t(xml.size()), -1, xml));
}

inline std::string HelloFrame(const std::string& hostId) {
   Ref<MsgLib::Msg> hello = Hello(hostId, 4);
   return std::string(hello->GetFrame(), hello->GetLength());
}

} // namespace ClusterManagerTest
