// The configuration interface: a tree of named nodes read and changed through views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

namespace Pelion::Service {

// A configuration holds a main tree (loaded, set at run time, saved) and a base tree of defaults
// behind it. Keys are slash paths; a numbered element is written "name[id]". No locks: readers
// may share a configuration only while nobody changes it.
class Config : public virtual Object {
public:
   // A light object bound to one path of one configuration; every path below is relative to
   // it. Only GetString and Exists fall back to the base tree. A view may be used by one
   // thread at a time, since reads refresh its cached nodes.
   class View : public virtual Object {
   public:
      // The getters return false and leave `out` alone when the path has no value; a text
      // that does not parse throws NumberFormatException. Integers clamp to the out type.
      virtual bool GetInt(const std::string& path, int32_t& out) const = 0;
      virtual bool GetLong(const std::string& path, int32_t& out) const = 0;
      virtual bool GetInt64(const std::string& path, int64_t& out) const = 0;
      virtual bool GetBool(const std::string& path, bool& out) const = 0;
      virtual bool GetDouble(const std::string& path, double& out) const = 0;
      virtual bool GetString(const std::string& path, std::string& out) const = 0;

      // The setters create the view's path and `path` below it. A node with children cannot
      // take a value, and no path runs through a node with a value (InvalidArgumentException).
      virtual void SetString(const std::string& path, const std::string& value) = 0;
      virtual void SetString(const std::string& path, const char* value) = 0;
      virtual void SetInt(const std::string& path, int32_t value) = 0;
      virtual void SetInt64(const std::string& path, int64_t value) = 0;
      virtual void SetBool(const std::string& path, bool value) = 0;
      virtual void SetDouble(const std::string& path, double value) = 0;

      // Removes the node and the ancestors it would leave empty; false when it is missing.
      virtual bool Remove(const std::string& path) = 0;
      // True when the path holds a value in the main tree or else in the base tree.
      virtual bool Exists(const std::string& path) const = 0;
      // Always makes the view; answers whether `path` exists in the main tree.
      virtual bool GetView(const std::string& path, Ref<View>& out) const = 0;
      // Empties this view's node, then puts a copy of `source`'s node at `path` below it.
      virtual void Replace(const std::string& path, View* source) = 0;
      // Adds what `source` has and this view lacks; equal leaves take the source's value
      // unless `keepExisting`.
      virtual void Merge(View* source, bool keepExisting) = 0;
      // Keys ("name" or "name[id]") of the children in key order, main tree only; false when
      // the path is missing or has no (matching) child.
      virtual bool GetChildren(const std::string& path, std::vector<std::string>& out) const = 0;
      virtual bool GetChildrenNamed(const std::string& path, const std::string& name,
                                    std::vector<std::string>& out) const = 0;
      // Moves the whole main tree of `source` to the new node `path`; the path must not exist.
      virtual void AddConfig(const std::string& path, Config* source) = 0;
      // The next free id for "parent/name": "0000" for the first, then the last id plus one
      // in its last four digits. Computed, not reserved.
      virtual void GetNextChildId(const std::string& path, std::string& out) const = 0;
   };

   // Load re-reads the main tree from the backend, Save writes it back; a configuration
   // without backend throws NotSupportedException.
   virtual void Load() = 0;
   virtual bool Save() = 0;
   // True for a configuration that lives only in memory.
   virtual bool IsInMemory() const = 0;
   // True for a configuration that must not be changed; every kind so far answers false.
   virtual bool IsReadOnly() const = 0;

   virtual void GetRootView(Ref<View>& out) const = 0;
   // The view is made whether or not `path` exists; the result says whether it does.
   virtual bool GetView(const std::string& path, Ref<View>& out) const = 0;
   // Views whose main tree is this configuration's base tree: setting through them fills in
   // the defaults.
   virtual void GetBaseRootView(Ref<View>& out) const = 0;
   virtual bool GetBaseView(const std::string& path, Ref<View>& out) const = 0;
};

// A new, empty configuration without backend (Load and Save throw NotSupportedException).
void CreateScratchConfig(Ref<Config>& out);

} // namespace Pelion::Service
