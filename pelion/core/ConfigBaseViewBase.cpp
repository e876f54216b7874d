// Views of a configuration: path resolution with a cached node, typed getters and setters,
// and the operations that restructure the tree.
#include "pelion/core/ConfigBase.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "pelion/core/ConfigPath.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringUtil.h"

namespace Pelion::Service {

namespace {

using Node = ConfigBase::Node;

const char kSeparator[] = "/";

Node* Resolve(Node* start, const std::string& path) {
   ConfigPath::Element element;
   std::size_t pos = 0;
   for (Node* node = start; node != nullptr; node = node->FindChild(element.name, element.id)) {
      if (!ConfigPath::NextElement(path, pos, element)) return node;
   }
   return nullptr;
}

// Throws on a malformed element before anything is changed.
void CheckSyntax(const std::string& path) {
   ConfigPath::Element element;
   std::size_t pos = 0;
   while (ConfigPath::NextElement(path, pos, element)) {
   }
}

// Walks `path` from `start`, creating the missing nodes. A failing call takes the nodes it
// created out again, so the tree stays as it was.
Node* CreatePath(Node* start, const std::string& path, bool* created) {
   ConfigPath::Element element;
   std::size_t pos = 0;
   Node* node = start;
   bool missing = false;
   while (ConfigPath::NextElement(path, pos, element)) {
      Node* child = node->FindChild(element.name, element.id);
      if (child == nullptr) {
         missing = true;
         break;
      }
      node = child;
   }
   if (created != nullptr) *created = missing;
   if (!missing) return node;

   Ref<Node> first;
   try {
      do {
         if (node->Value().IsSet()) {
            throw InvalidArgumentException(
                FormatString("Cannot create path %1. Element %2 already has value %3", path,
                             node->Key(), *node->Value()));
         }
         Ref<Node> child = Node::Create(element.name, element.id);
         node->AddChild(child);
         if (!first) first = child;
         node = child.Get();
      } while (ConfigPath::NextElement(path, pos, element));
   } catch (...) {
      if (first) {
         first->Clear();
         first->Detach();
      }
      throw;
   }
   return node;
}

// strtoll over the whole text; an empty text gives 0.
int64_t ParseInteger(const std::string& text) {
   const char* begin = text.c_str();
   char* end = nullptr;
   long long parsed = std::strtoll(begin, &end, 10);
   if (end != begin + text.size()) throw NumberFormatException("Config Value not an integer");
   return parsed;
}

int32_t ClampToInt32(int64_t value) {
   if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
   if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
   return int32_t(value);
}

bool IsDecimalDigit(char c) {
   return c >= '0' && c <= '9';
}

} // namespace

ConfigBase::ViewBase::ViewBase(const std::string& absolutePath, const Ref<Node>& mainTree,
                               const Ref<Node>& baseTree)
    : viewPath(absolutePath), mainRoot(mainTree), baseRoot(baseTree) {}

Node* ConfigBase::ViewBase::MainNode() const {
   if (!mainNode || !mainNode->IsAttached()) mainNode = Resolve(mainRoot.Get(), viewPath);
   return mainNode.Get();
}

Node* ConfigBase::ViewBase::BaseNode() const {
   if (!baseNode || !baseNode->IsAttached()) baseNode = Resolve(baseRoot.Get(), viewPath);
   return baseNode.Get();
}

Ref<Node> ConfigBase::ViewBase::GetNode() const {
   return MainNode();
}

Node* ConfigBase::ViewBase::EnsurePath(const std::string& path, bool* created) {
   Node* own = MainNode();
   if (own == nullptr) {
      own = CreatePath(mainRoot.Get(), viewPath, nullptr);
      mainNode = own;
   }
   return CreatePath(own, path, created);
}

const std::string* ConfigBase::ViewBase::FindValue(const std::string& path) const {
   Node* node = Resolve(MainNode(), path);
   if (node == nullptr || !node->Value().IsSet()) node = Resolve(BaseNode(), path);
   if (node == nullptr || !node->Value().IsSet()) return nullptr;
   return &*node->Value();
}

bool ConfigBase::ViewBase::GetString(const std::string& path, std::string& out) const {
   const std::string* value = FindValue(path);
   if (value == nullptr) return false;
   out = *value;
   return true;
}

bool ConfigBase::ViewBase::Exists(const std::string& path) const {
   return FindValue(path) != nullptr;
}

bool ConfigBase::ViewBase::GetInt(const std::string& path, int32_t& out) const {
   std::string text;
   if (!GetString(path, text)) return false;
   out = ClampToInt32(ParseInteger(text));
   return true;
}

bool ConfigBase::ViewBase::GetLong(const std::string& path, int32_t& out) const {
   std::string text;
   if (!GetString(path, text)) return false;
   out = ClampToInt32(ParseInteger(text));
   return true;
}

bool ConfigBase::ViewBase::GetInt64(const std::string& path, int64_t& out) const {
   std::string text;
   if (!GetString(path, text)) return false;
   out = ParseInteger(text);
   return true;
}

bool ConfigBase::ViewBase::GetBool(const std::string& path, bool& out) const {
   std::string text;
   if (!GetString(path, text)) return false;
   std::string lower = StringUtil::ToLowerAscii(text);
   if (lower == "true") {
      out = true;
   } else if (lower == "false") {
      out = false;
   } else {
      throw NumberFormatException("Config Value not a boolean");
   }
   return true;
}

bool ConfigBase::ViewBase::GetDouble(const std::string& path, double& out) const {
   std::string text;
   if (!GetString(path, text)) return false;
   const char* begin = text.c_str();
   char* end = nullptr;
   double parsed = std::strtod(begin, &end);
   if (end != begin + text.size()) throw NumberFormatException("Config value not a double");
   out = parsed;
   return true;
}

void ConfigBase::ViewBase::SetString(const std::string& path, const std::string& value) {
   Node* node = EnsurePath(path);
   if (!node->Children().empty()) {
      throw InvalidArgumentException(
          FormatString("Config::View::Set failed. Node %1 already has a child.", path));
   }
   node->SetValue(value);
}

void ConfigBase::ViewBase::SetString(const std::string& path, const char* value) {
   SetString(path, std::string(value));
}

void ConfigBase::ViewBase::SetInt(const std::string& path, int32_t value) {
   SetString(path, FormatString("%1", value));
}

void ConfigBase::ViewBase::SetInt64(const std::string& path, int64_t value) {
   SetString(path, FormatString("%1", value));
}

void ConfigBase::ViewBase::SetBool(const std::string& path, bool value) {
   SetString(path, value ? "true" : "false");
}

void ConfigBase::ViewBase::SetDouble(const std::string& path, double value) {
   SetString(path, FormatString("%1", value));
}

bool ConfigBase::ViewBase::Remove(const std::string& path) {
   Ref<Node> node = Resolve(MainNode(), path);
   if (!node) return false;
   // Ancestors that would be left empty go as well.
   while (node->Parent() != nullptr && node->Parent()->Children().size() == 1) {
      node = node->Parent();
   }
   node->Clear();
   node->Detach();
   return true;
}

bool ConfigBase::ViewBase::GetView(const std::string& path, Ref<View>& out) const {
   out = new ViewBase(viewPath + kSeparator + path, mainRoot, baseRoot);
   return Resolve(MainNode(), path) != nullptr;
}

bool ConfigBase::ViewBase::GetBaseView(const std::string& path, Ref<View>& out) const {
   out = new ViewBase(viewPath + kSeparator + path, baseRoot, Node::Create());
   return Resolve(BaseNode(), path) != nullptr;
}

void ConfigBase::ViewBase::Replace(const std::string& path, View* source) {
   // Everything that can refuse the call runs before the tree changes.
   auto* sourceView = dynamic_cast<ViewBase*>(source);
   if (sourceView == nullptr) throw InvalidArgumentException();
   CheckSyntax(path);
   // A snapshot, since the source may lie inside the part that is removed, or above the
   // place the copy goes to.
   Ref<Node> copy = Node::Create();
   if (Node* sourceNode = sourceView->MainNode()) sourceNode->CopyContentTo(copy.Get());

   Remove(std::string());
   copy->MoveContentTo(EnsurePath(path));
}

void ConfigBase::ViewBase::Merge(View* source, bool keepExisting) {
   auto* sourceView = dynamic_cast<ViewBase*>(source);
   if (sourceView == nullptr) throw InvalidArgumentException();
   Ref<Node> from = sourceView->MainNode();
   if (!from) return; // a missing source has nothing to add
   Ref<Node> into = MainNode();
   if (!into) throw NotFoundException(viewPath);
   into->Merge(from.Get(), keepExisting);
}

bool ConfigBase::ViewBase::GetChildKeys(const std::string& path, const std::string* name,
                                        std::vector<std::string>& out) const {
   out.clear();
   Node* node = Resolve(MainNode(), path);
   if (node == nullptr) return false;
   for (const Ref<Node>& child : node->Children()) {
      if (name == nullptr || child->Name() == *name) out.push_back(child->Key());
   }
   return !out.empty();
}

bool ConfigBase::ViewBase::GetChildren(const std::string& path,
                                       std::vector<std::string>& out) const {
   return GetChildKeys(path, nullptr, out);
}

bool ConfigBase::ViewBase::GetChildrenNamed(const std::string& path, const std::string& name,
                                            std::vector<std::string>& out) const {
   return GetChildKeys(path, &name, out);
}

void ConfigBase::ViewBase::AddConfig(const std::string& path, Config* source) {
   std::string parentPath;
   std::string last;
   if (!ConfigPath::SplitLastElement(path, parentPath, last)) throw InvalidArgumentException();
   if (source == nullptr) throw InvalidArgumentException();
   Ref<View> rootView;
   source->GetRootView(rootView);
   auto* sourceView = dynamic_cast<ViewBase*>(rootView.Get());
   if (sourceView == nullptr) throw InvalidArgumentException();
   // A tree cannot be moved into itself.
   if (sourceView->mainRoot == mainRoot) throw InvalidArgumentException();

   bool created = false;
   Node* target = EnsurePath(path, &created);
   if (!created) throw AlreadyExistsException();
   sourceView->mainRoot->MoveContentTo(target);
}

void ConfigBase::ViewBase::GetNextChildId(const std::string& path, std::string& out) const {
   std::string parentPath;
   std::string name;
   if (!ConfigPath::SplitLastElement(path, parentPath, name)) throw InvalidArgumentException();
   Node* parent = Resolve(MainNode(), parentPath);
   const Node* last = nullptr;
   if (parent != nullptr) {
      for (const Ref<Node>& child : parent->Children()) {
         if (child->Name() == name) last = child.Get();
      }
   }
   if (last == nullptr) {
      out = "0000";
      return;
   }
   if (!last->Id().IsSet()) throw InvalidArgumentException();

   const std::string& id = *last->Id();
   std::size_t n = id.size();
   bool numbered = n >= 4 && std::all_of(id.end() - 4, id.end(), IsDecimalDigit);
   if (!numbered) {
      out = id + "0000";
      return;
   }
   int32_t k = StringUtil::ToInt32(id.substr(n - 4));
   if (k == 9999) {
      out = id + "0000";
      return;
   }
   out = id.substr(0, n - 4) + FormatString("%1", FormatArg(k + 1, "%04d"));
}

} // namespace Pelion::Service
