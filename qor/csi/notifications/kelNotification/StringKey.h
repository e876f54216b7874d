// A shared string key: the datastore ids of a VM's datastores-in-use map.
#pragma once

#include <memory>
#include <string>

namespace Csi {

class StringKey {
public:
   explicit StringKey(std::string text) : text(std::move(text)) {}

   const std::string& GetText() const { return text; }

   friend bool operator==(const StringKey& a, const StringKey& b) {
      return &a == &b || a.text == b.text;
   }

private:
   const std::string text;
};

// Orders shared keys by text, a null key first.
struct StringKeyLess {
   bool operator()(const std::shared_ptr<StringKey>& a, const std::shared_ptr<StringKey>& b) const {
      if (!a || !b) {
         return !a && b;
      }
      return a->GetText() < b->GetText();
   }
};

} // namespace Csi
