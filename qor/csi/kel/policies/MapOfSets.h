// An ordered map from shared keys to shared ordered sets of shared values, both ordered by the
// keys' text: a VM's datastores, and a datastore's VMs.
#pragma once

#include <map>
#include <memory>
#include <set>

namespace Csi {

// Orders shared keys by their text; a null key first.
struct SharedTextLess {
   template <typename T>
   bool operator()(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) const {
      if (!a || !b) {
         return !a && b;
      }
      return a->GetText() < b->GetText();
   }
};

// K and V give their text with GetText. Not thread safe.
template <typename K, typename V> class MapOfSets {
public:
   using Set = std::set<std::shared_ptr<V>, SharedTextLess>;
   using Map = std::map<std::shared_ptr<K>, std::shared_ptr<Set>, SharedTextLess>;

   virtual ~MapOfSets() = default;

   void Insert(const std::shared_ptr<K>& key, const std::shared_ptr<V>& value) {
      std::shared_ptr<Set>& set = map[key];
      if (!set) {
         set = std::make_shared<Set>();
      }
      set->insert(value);
   }
   // Null when the key has no entry.
   std::shared_ptr<Set> Find(const std::shared_ptr<K>& key) const {
      const auto found = map.find(key);
      return found == map.end() ? nullptr : found->second;
   }
   // The key's entry stays, also with its set empty.
   void Remove(const std::shared_ptr<K>& key, const std::shared_ptr<V>& value) {
      const auto found = map.find(key);
      if (found != map.end() && found->second) {
         found->second->erase(value);
      }
   }
   void Erase(const std::shared_ptr<K>& key) { map.erase(key); }

private:
   Map map;
};

} // namespace Csi
