// The connection's process-wide state, shared by its source files only.
#pragma once

#include "ostra/LogAt.h"
#include "pelion/system/ScheduledItem.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"

#include <atomic>
#include <list>
#include <mutex>
#include <string>

namespace HalCnxState {

struct State {
   // Made once per process: a completion may hold one while a new connection object is made.
   Pelion::Ref<QorMutex> connectLock{new QorMutex("HalCnx::Connect", 6, false)};
   Pelion::Ref<QorMutex> listenerLock{new QorMutex("HalCnx:Listener", 7, false)};
   // Under the listener lock: the loop's completions read it.
   Pelion::Ref<HalTaskPublisher> publisher;
   Pelion::Ref<KelClientAdapter> stubAdapter;
   std::string adapterHost;
   int32_t adapterPort = -1;
   std::string hostName = "localhost";
   std::atomic<int32_t> connectionPort{443};
   std::atomic<int32_t> httpProxyPort{80};
   Ostra::Version* negotiatedVersion = nullptr;
   // Replaced by the connection's threads while the proxies and the statistics read it.
   std::mutex objectsLock;
   HalCnx::ServiceObjects objects;
   Pelion::Ref<Tovan::AboutInfo> aboutInfo;

   // The loop, under the listener lock.
   std::list<Pelion::Ref<HalCnx::PropertyListenerInfo>> listeners;
   bool listenerStarted = false;
   // The loop runs while a WaitForUpdatesEx call is outstanding or about to be: each call and
   // each delayed re-issue holds it with a deadline of its own, its completion the hold.
   Csi::UnderWay loop{"property-collector wait"};
   // The first full state of this connection went to the listeners and the inventory heard.
   bool fullStateReported = false;
   std::string updateVersion;
   std::string sentVersion;
   int32_t maxObjectUpdates = 50;
   // Fault answers in a row; the first is re-issued at once, the later ones after a delay.
   int32_t faultsInARow = 0;
   Pelion::Ref<Pelion::System::ScheduledItem> retryItem;

   // Replaced by a new connection object while completions read it.
   std::mutex monitorLock;
   Pelion::Ref<HalCnx::KovdMonitor> monitor;
   std::atomic<bool> tiviqSupport{false};
   // Until a cluster configuration sets it.
   std::atomic<int64_t> tiviqPollTimeout{60000000};

   HalCnx::TaskPublisherMaker publisherMaker;
   HalCnx::ProxyEndpointMaker endpointMaker;
   Pelion::Functor<void> watcherStart;
   Pelion::Functor<void> watcherHostAgentConnected;
};

State& Get();

Pelion::Service::Logger* Logger();

template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(Logger(), level, format, args...);
}

// The text of a reference for the log ("" for none).
std::string Text(Ostra::MoRef* reference);

} // namespace HalCnxState
