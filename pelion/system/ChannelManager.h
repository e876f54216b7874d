// The process's publish-and-subscribe service for in-process messages.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ChannelReader.h"
#include "pelion/system/ChannelWriter.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>

namespace Pelion::Service {

// Channels are named by slash paths beginning with "/" ("/a" and "/a/" are one channel) and
// form a tree by them. A reader receives what is posted to its channel after its creation; a
// tree reader also what is posted to the channels below. Delivery runs as work on the pool of
// the writing thread, one run per channel at a time, in posting order; callbacks run without
// the manager's lock. A channel lives while it has an endpoint or a delivery run. Thread safe.
class ChannelManager : public System::LockableObjectImpl {
public:
   ChannelManager();
   ~ChannelManager() override;

   // InvalidArgumentException for a path that is empty or does not begin with "/".
   void CreateReader(const std::string& path, const ChannelCallback& callback, bool tree,
                     Ref<ChannelReader>& out);
   void CreateWriter(const std::string& path, Ref<ChannelWriter>& out);

   // The counters and every channel, one line each, in path order.
   std::string ToString() const override;

private:
   class Queue;
   class EndpointBase;
   class ReaderImpl;
   class TreeReaderImpl;
   class WriterImpl;
   struct PendingEntry {
      Ref<Object> object;
      bool descendantCopy;
      uint32_t generation;
   };
   using ChannelMap = std::map<std::string, Ref<Queue>>;

   // Under the lock.
   Queue* FindOrCreate(const std::string& path);
   void Post(Queue* queue, Object* object, bool descendantCopy);
   void Write(Queue* queue, Object* object, bool toDescendants);
   void CloseReader(ReaderImpl* reader);
   void CloseWriter(WriterImpl* writer);
   void RemoveIfAbandoned(Queue* queue);
   void Deliver(Queue* queue);
   void DeliverTo(ReaderImpl* reader, const PendingEntry& entry);

   ChannelMap channels;
   uint32_t numTriggered = 0;
   uint32_t generation = 0;
   uint32_t createGeneration = 0;
};

} // namespace Pelion::Service
