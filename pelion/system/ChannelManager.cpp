// The process's publish-and-subscribe service for in-process messages.
#include "pelion/system/ChannelManager.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <utility>
#include <vector>

namespace Pelion::Service {

using System::MutexLocker;

namespace {

// Keeps channels in a map sorted by path, each linked to its nearest existing ancestor. A write
// appends an entry to the channel's pending list and, unless a run is already outstanding, queues
// Deliver on the calling thread's pool. Deliver takes entries in batches and calls the readers
// without the lock. Creation counters stamped on readers and entries keep a reader from hearing
// what was posted before it existed. Closing an endpoint or ending a run removes the channel once
// nothing uses it.
bool StartsWith(const std::string& text, const std::string& prefix) {
   return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// One channel. Everything but the immutable path is guarded by the manager's lock.
class ChannelManager::Queue : public ObjectImpl {
public:
   explicit Queue(ChannelManager* manager) : manager(manager) {}

   const std::string& Path() const { return entry->first; }
   // An outstanding run counts as use, so the channel keeps its manager reference and map entry
   // until Deliver ends.
   bool IsAbandoned() const {
      return readers.empty() && treeReaders.empty() && numWriters == 0 && !triggered;
   }
   bool HasReaders() const { return !readers.empty() || !treeReaders.empty(); }
   std::string ToString() const override {
      return FormatString("%1 name=%2 parent=0x%3 numReaders=%4 numTreeReaders=%5 numWriters=%6",
                          ObjectImpl::ToString(), Path(), static_cast<const void*>(parent.Get()),
                          static_cast<uint64_t>(readers.size()),
                          static_cast<uint64_t>(treeReaders.size()), numWriters);
   }

   // The nearest ancestor that exists, not always the next path level: "/a/b/c/" hangs from "/a/"
   // while "/a/b/" is absent. Null when there is none.
   Ref<Queue> parent;
   // Released when the channel is removed.
   Ref<ChannelManager> manager;
   std::list<Ref<ReaderImpl>> readers;
   std::list<Ref<ReaderImpl>> treeReaders;
   uint32_t numWriters = 0;
   // Map iterators survive changes to other entries, so this gives the path and the start for
   // walking descendants until the entry itself is erased.
   ChannelMap::iterator entry;
   std::deque<PendingEntry> pending;
   // Set from queueing a Deliver until that run ends; it limits the channel to one run at a time,
   // which keeps posting order.
   bool triggered = false;
};

class ChannelManager::EndpointBase : public virtual ChannelEndpoint, public ObjectImpl {
public:
   explicit EndpointBase(Queue* queue) : queue(queue) {}
   std::string GetName() const override { return queue->Path(); }

   // Emptied by closing, so the endpoint can't be used afterwards.
   Ref<Queue> queue;
};

class ChannelManager::ReaderImpl : public virtual ChannelReader, public EndpointBase {
public:
   ReaderImpl(Queue* queue, const ChannelCallback& callback, uint32_t generation)
       : EndpointBase(queue), callback(callback), generation(generation) {}
   void Close() override {
      // Removing the channel clears its manager reference, so this one keeps the manager alive
      // until its lock is released.
      Ref<ChannelManager> manager = queue->manager;
      manager->CloseReader(this);
   }

   // Emptied under the lock on close; DeliverTo takes an empty callback to mean a closed reader.
   ChannelCallback callback;
   std::list<Ref<ReaderImpl>>::iterator node;
   const uint32_t generation;
};

// Adds no behaviour: CloseReader tells by this type which list holds the reader.
class ChannelManager::TreeReaderImpl : public ReaderImpl {
public:
   using ReaderImpl::ReaderImpl;
};

class ChannelManager::WriterImpl : public virtual ChannelWriter, public EndpointBase {
public:
   using EndpointBase::EndpointBase;
   void Write(const Ref<Object>& object, bool toDescendants) override {
      queue->manager->Write(queue.Get(), object.Get(), toDescendants);
   }
   void Close() override {
      Ref<ChannelManager> manager = queue->manager;
      manager->CloseWriter(this);
   }
};

ChannelManager::ChannelManager() = default;
ChannelManager::~ChannelManager() = default;

void ChannelManager::CreateReader(const std::string& path, const ChannelCallback& callback,
                                  bool tree, Ref<ChannelReader>& out) {
   Ref<ReaderImpl> reader;
   {
      MutexLocker hold(this);
      Queue* queue = FindOrCreate(path);
      // Raised before the reader is stamped, so entries already pending are older: an entry
      // stamped 4 is skipped by a reader stamped 5, and the next post, stamped 5, reaches it.
      ++createGeneration;
      if (tree) {
         reader = new TreeReaderImpl(queue, callback, createGeneration);
         reader->node = queue->treeReaders.insert(queue->treeReaders.end(), reader);
      } else {
         reader = new ReaderImpl(queue, callback, createGeneration);
         reader->node = queue->readers.insert(queue->readers.end(), reader);
      }
   }
   out = reader;
}

void ChannelManager::CreateWriter(const std::string& path, Ref<ChannelWriter>& out) {
   Ref<WriterImpl> writer;
   {
      MutexLocker hold(this);
      Queue* queue = FindOrCreate(path);
      writer = new WriterImpl(queue);
      ++queue->numWriters;
   }
   out = writer;
}

ChannelManager::Queue* ChannelManager::FindOrCreate(const std::string& path) {
   if (path.empty() || path[0] != '/') {
      throw InvalidArgumentException();
   }
   // The trailing slash makes a prefix test match whole path levels: "/a/" is a prefix of "/a/b/"
   // but not of "/ab/".
   std::string key = path.back() == '/' ? path : path + "/";
   auto found = channels.find(key);
   if (found != channels.end()) {
      return found->second.Get();
   }
   Ref<Queue> queue = new Queue(this);
   queue->entry = channels.emplace(key, queue).first;

   // The nearest existing ancestor: cut the key after its last "/" but the final one.
   std::string ancestor = key;
   for (;;) {
      // Starting before the final slash drops one level per turn: "/a/b/c/" becomes "/a/b/", then
      // "/a/", then "/", where the size test ends the loop.
      size_t cut = ancestor.find_last_of('/', ancestor.size() - 2);
      if (ancestor.size() < 2 || cut == std::string::npos) {
         break;
      }
      ancestor.resize(cut + 1);
      auto parent = channels.find(ancestor);
      if (parent != channels.end()) {
         queue->parent = parent->second;
         break;
      }
   }
   // Channels below the new one that have no nearer ancestor now hang from it.
   for (auto below = std::next(queue->entry);
        below != channels.end() && StartsWith(below->first, key); ++below) {
      Queue* child = below->second.Get();
      // Both candidates are prefixes of the child's path, so the longer is nearer. For a new
      // "/a/", a child "/a/b/c/" under "/" moves here, but one under "/a/b/" stays.
      if (!child->parent || child->parent->Path().size() <= key.size()) {
         child->parent = queue;
      }
   }
   return queue.Get();
}

void ChannelManager::Write(Queue* queue, Object* object, bool toDescendants) {
   MutexLocker hold(this);
   Post(queue, object, false);
   if (!toDescendants) {
      return;
   }
   const std::string& key = queue->Path();
   // Sorting puts all descendants directly after the channel, so the walk can stop at the first
   // path without the prefix.
   for (auto below = std::next(queue->entry);
        below != channels.end() && StartsWith(below->first, key); ++below) {
      Post(below->second.Get(), object, true);
   }
}

void ChannelManager::Post(Queue* queue, Object* object, bool descendantCopy) {
   if (!queue->HasReaders()) {
      // Tree readers above the written channel hear the original entry, so a copy matters only to
      // readers on the descendant itself.
      if (descendantCopy) {
         return;
      }
      bool heard = false;
      for (Queue* above = queue->parent.Get(); above != nullptr && !heard;
           above = above->parent.Get()) {
         heard = !above->treeReaders.empty();
      }
      if (!heard) {
         return;
      }
   }
   System::ThreadPool* pool = nullptr;
   // An outstanding run will pick the entry up, so no pool is needed then. Otherwise the check
   // throws before this entry is stored.
   if (!queue->triggered) {
      // Delivery runs on the writer's pool; a thread outside every pool has none to offer.
      pool = System::GetCurrentThreadPool();
      if (pool == nullptr) {
         throw WrongThreadException();
      }
   }
   queue->pending.push_back({object, descendantCopy, createGeneration});
   if (pool != nullptr) {
      Ref<Queue> channel(queue);
      pool->QueueWork([channel] { channel->manager->Deliver(channel.Get()); });
      // The lock is still held, so a run that starts at once waits in Deliver until the flag and
      // the count are set.
      queue->triggered = true;
      ++numTriggered;
   }
}

void ChannelManager::CloseReader(ReaderImpl* reader) {
   ChannelCallback callback;
   Ref<Queue> queue;
   Ref<ReaderImpl> unlinked;
   {
      MutexLocker hold(this);
      callback.swap(reader->callback);
      queue.Swap(reader->queue);
      std::list<Ref<ReaderImpl>>& list =
          dynamic_cast<TreeReaderImpl*>(reader) != nullptr ? queue->treeReaders : queue->readers;
      // Keeps the reader alive past the erase, which might otherwise drop its last reference under
      // the lock.
      unlinked = *reader->node;
      list.erase(reader->node);
      RemoveIfAbandoned(queue.Get());
   }
   // The callback and the references go without the lock: their destructors may use channels.
}

void ChannelManager::CloseWriter(WriterImpl* writer) {
   Ref<Queue> queue;
   {
      MutexLocker hold(this);
      queue.Swap(writer->queue);
      --queue->numWriters;
      RemoveIfAbandoned(queue.Get());
   }
}

void ChannelManager::RemoveIfAbandoned(Queue* queue) {
   if (!queue->IsAbandoned()) {
      return;
   }
   const std::string& key = queue->Path();
   for (auto below = std::next(queue->entry);
        below != channels.end() && StartsWith(below->first, key); ++below) {
      Queue* child = below->second.Get();
      if (!child->parent || child->parent->Path().size() <= key.size()) {
         // Children that hung from this channel move to its own parent, so walks up the tree still
         // reach the tree readers above.
         child->parent = queue->parent;
      }
   }
   queue->parent = nullptr;
   // The callers hold the channel and the manager, so neither goes while the lock is held.
   Ref<Queue> removed = queue->entry->second;
   channels.erase(queue->entry);
   // Breaks the reference cycle between the manager's map and the channel.
   queue->manager = nullptr;
}

void ChannelManager::Deliver(Queue* queue) {
   Ref<ChannelManager> self(this);
   std::deque<PendingEntry> taken;
   std::vector<Ref<ReaderImpl>> own;
   std::vector<Ref<ReaderImpl>> above;
   Lock();
   while (!queue->pending.empty()) {
      // Posts made during the callbacks collect in the emptied list, and the loop takes them as
      // the next batch.
      taken.swap(queue->pending);
      // Copied with references, because callbacks may open and close readers while the batch is
      // delivered.
      own.assign(queue->readers.begin(), queue->readers.end());
      own.insert(own.end(), queue->treeReaders.begin(), queue->treeReaders.end());
      above.clear();
      for (Queue* up = queue->parent.Get(); up != nullptr; up = up->parent.Get()) {
         above.insert(above.end(), up->treeReaders.begin(), up->treeReaders.end());
      }
      Unlock();
      if (!own.empty() || !above.empty()) {
         for (const PendingEntry& entry : taken) {
            for (const Ref<ReaderImpl>& reader : own) {
               DeliverTo(reader.Get(), entry);
            }
            if (!entry.descendantCopy) {
               for (const Ref<ReaderImpl>& reader : above) {
                  DeliverTo(reader.Get(), entry);
               }
            }
         }
      }
      // Dropped without the lock: the objects' destructors may use channels.
      bool heard = !own.empty() || !above.empty();
      taken.clear();
      own.clear();
      above.clear();
      Lock();
      if (!heard) {
         break;
      }
   }
   queue->triggered = false;
   if (--numTriggered == 0) {
      // The base for comparing stamps moves up once no run is outstanding, which keeps differences
      // small when the counters wrap. From base 4294967290, a reader stamped 4294967295 is at 5
      // and an entry stamped 2 is at 8, so the entry counts as newer.
      generation = createGeneration;
   }
   Ref<Queue> keep(queue);
   RemoveIfAbandoned(queue);
   Unlock();
}

void ChannelManager::DeliverTo(ReaderImpl* reader, const PendingEntry& entry) {
   ChannelCallback callback;
   {
      MutexLocker hold(this);
      // Checked per entry, so a reader closed partway through a batch gets no further calls.
      if (!reader->callback || static_cast<int32_t>(entry.generation - generation) <
                                   static_cast<int32_t>(reader->generation - generation)) {
         return;
      }
      // The copy lets the callback close its own reader without destroying the function that is
      // running.
      callback = reader->callback;
   }
   callback(reader, entry.object.Get());
}

std::string ChannelManager::ToString() const {
   MutexLocker hold(this);
   std::string text;
   text.reserve(128);
   FormatInto(text, "%1 generation=%2 createGeneration=%3 numTriggered=%4\n",
              ObjectImpl::ToString(), generation, createGeneration, numTriggered);
   for (const auto& [key, queue] : channels) {
      text += queue->ToString();
      text += "\n";
   }
   return text;
}

} // namespace Pelion::Service
