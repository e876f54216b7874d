// The in-memory tree shared by every configuration kind: nodes, views and the view operations.
#pragma once

#include <string>
#include <vector>

#include "pelion/core/Config.h"
#include "pelion/core/ConfigBackend.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"

namespace Pelion::Service {

// Implements the view operations over two trees; subclasses add Load and Save (a backend).
class ConfigBase : public ObjectImpl, public Config {
public:
   // One node of a tree: a value or children (or neither), never both. Children are kept
   // sorted by key and keys are unique among siblings.
   // The tree operations keep these rules; SetValue and AddChild leave them to their callers.
   class Node : public ObjectImpl {
   public:
      static Ref<Node> Create(const std::string& name = std::string(),
                              const Optional<std::string>& id = Optional<std::string>());

      const std::string& Name() const { return name; }
      const Optional<std::string>& Id() const { return id; }
      // "name", or "name[id]" when the node has an id (also an empty one).
      std::string Key() const;
      const Optional<std::string>& Value() const { return value; }
      void SetValue(const std::string& text) { value = text; }
      Node* Parent() const { return parent; }
      const std::vector<Ref<Node>>& Children() const { return children; }
      bool IsAttached() const { return attached; }

      // The child with this key, by binary search; null when there is none.
      Node* FindChild(const std::string& childName, const Optional<std::string>& childId) const;
      // Inserts at the sorted place; an existing key throws InvalidArgumentException.
      void AddChild(const Ref<Node>& child);
      // Drops the value, or takes every child (and everything below) out of the tree.
      void Clear();
      // Takes this node out of its parent's children and marks it not attached.
      void Detach();
      // Copies the value, or every child recursively, into `target` (which must be empty).
      void CopyContentTo(Node* target) const;
      // Moves the value, or the children in their order, into `target` (which must be empty).
      void MoveContentTo(Node* target);
      // Merges `source`'s content into this node (see Config::View::Merge).
      void Merge(const Node* source, bool keepExisting);

      Node(const Node&) = delete;
      Node& operator=(const Node&) = delete;

   private:
      Node(const std::string& nodeName, const Optional<std::string>& nodeId);

      std::string name;
      Optional<std::string> id;
      Optional<std::string> value;
      // Not owned: a parent owns its children, and a node leaving the tree forgets its parent.
      Node* parent = nullptr;
      std::vector<Ref<Node>> children;
      bool attached = true;
   };

   // A view: an absolute path over a main and a base root. It keeps both trees alive, so it
   // stays usable after its configuration is gone (which empties the trees).
   class ViewBase : public Config::View, public ObjectImpl {
   public:
      ViewBase(const std::string& absolutePath, const Ref<Node>& mainTree,
               const Ref<Node>& baseTree);

      bool GetInt(const std::string& path, int32_t& out) const override;
      bool GetLong(const std::string& path, int32_t& out) const override;
      bool GetInt64(const std::string& path, int64_t& out) const override;
      bool GetBool(const std::string& path, bool& out) const override;
      bool GetDouble(const std::string& path, double& out) const override;
      bool GetString(const std::string& path, std::string& out) const override;
      void SetString(const std::string& path, const std::string& value) override;
      void SetString(const std::string& path, const char* value) override;
      void SetInt(const std::string& path, int32_t value) override;
      void SetInt64(const std::string& path, int64_t value) override;
      void SetBool(const std::string& path, bool value) override;
      void SetDouble(const std::string& path, double value) override;
      bool Remove(const std::string& path) override;
      bool Exists(const std::string& path) const override;
      bool GetView(const std::string& path, Ref<View>& out) const override;
      void Replace(const std::string& path, View* source) override;
      void Merge(View* source, bool keepExisting) override;
      bool GetChildren(const std::string& path, std::vector<std::string>& out) const override;
      bool GetChildrenNamed(const std::string& path, const std::string& name,
                            std::vector<std::string>& out) const override;
      void AddConfig(const std::string& path, Config* source) override;
      void GetNextChildId(const std::string& path, std::string& out) const override;

      // The view's node in the main tree, or null when its path does not exist there.
      virtual Ref<Node> GetNode() const;
      // A view of `path` below this one whose main tree is this view's base tree.
      virtual bool GetBaseView(const std::string& path, Ref<View>& out) const;

   private:
      Node* MainNode() const;
      Node* BaseNode() const;
      // The value at `path` in the main tree, else in the base tree; null when neither has one.
      const std::string* FindValue(const std::string& path) const;
      // Makes sure the view's own path and `path` below it exist; `created` tells whether the
      // second step made any node.
      Node* EnsurePath(const std::string& path, bool* created = nullptr);
      bool GetChildKeys(const std::string& path, const std::string* name,
                        std::vector<std::string>& out) const;

      std::string viewPath;
      Ref<Node> mainRoot;
      Ref<Node> baseRoot;
      // Re-resolved from the roots once the cached node has left its tree.
      mutable Ref<Node> mainNode;
      mutable Ref<Node> baseNode;
   };

   ConfigBase();
   // A configuration that loads from and saves through `backend`.
   explicit ConfigBase(const Ref<ConfigBackend>& backend);
   ConfigBase(const ConfigBase&) = delete;
   ConfigBase& operator=(const ConfigBase&) = delete;

   void GetRootView(Ref<View>& out) const override;
   bool GetView(const std::string& path, Ref<View>& out) const override;
   void GetBaseRootView(Ref<View>& out) const override;
   bool GetBaseView(const std::string& path, Ref<View>& out) const override;

protected:
   ~ConfigBase() override;

   // The view of "/" over both trees, for loading into and saving from the main tree.
   ViewBase& RootView() const { return *rootView; }
   // Null for a configuration that lives only in memory.
   ConfigBackend* Backend() const { return backend.Get(); }

private:
   // Declared first so that it goes last, after the trees and views.
   Ref<ConfigBackend> backend;
   Ref<Node> mainRoot;
   Ref<Node> baseRoot;
   Ref<ViewBase> rootView;
};

} // namespace Pelion::Service
