// Property paths: the text that names a property of a managed object or a part of its value.
#pragma once

#include "pelion/core/Ref.h"

#include <cstdint>
#include <set>
#include <string>

namespace Ostra {

class Any;
class DataField;
class MoRef;
class Type;
class Version;

// A name, then ".name" or "[key]" elements; a key is a quoted text (a backslash makes the
// next byte literal) or a signed 32-bit number. Positions are byte indexes of an element's
// first byte; kNone stands for "no element". The operations other than the value itself
// live in the property library (ostra_property), since malformed paths raise the query
// package's InvalidProperty fault; they are pure functions of their arguments.
class PropertyPath {
public:
   static constexpr uint32_t kNone = 0xFFFFFFFFu;

   PropertyPath() = default;
   PropertyPath(std::string text) : text(std::move(text)) {}
   PropertyPath(const char* text) : text(text) {}
   const std::string& GetText() const noexcept { return text; }
   std::string& GetText() noexcept { return text; }
   friend bool operator==(const PropertyPath& a, const PropertyPath& b) { return a.text == b.text; }

   static bool IsNameElement(const std::string& path, uint32_t position);
   static bool IsQuotedKeyElement(const std::string& path, uint32_t position);
   static bool IsIntKeyElement(const std::string& path, uint32_t position);
   // The element after the one at `position`, or kNone after the last.
   static uint32_t NextElement(const std::string& path, uint32_t position);
   static uint32_t LastElement(const std::string& path);
   // Up to the separator that opens the next element (a key keeps its quotes and "]").
   static std::string GetElement(const std::string& path, uint32_t position);
   static void GetElement(const std::string& path, uint32_t position, std::string& out);
   // Up to and including the element at `position`.
   static std::string GetPrefix(const std::string& path, uint32_t position);
   // Up to the first "." or "[" (the whole path when it has neither); the rest is not checked.
   static std::string GetFirstName(const std::string& path);
   // Without the last element; a one-element path throws InvalidProperty.
   static std::string GetParent(const std::string& path);
   // `position` is that of the opening quote.
   static std::string GetQuotedKey(const std::string& path, uint32_t position);
   static int32_t GetIntKey(const std::string& path, uint32_t position);

   // The order of the journal and the filters: a path before every path that extends it, and
   // the sub-paths of "a" before "aA" (letters and "_" weigh more than any other byte).
   static int32_t Compare(const std::string& a, const std::string& b);
   static int32_t Compare(const std::string& a, const char* b);
   // Whether `prefix` is `path` or a path prefix of it.
   static bool IsPrefixOf(const std::string& path, const std::string& prefix);
   // `path` + "A": every path below `path` sorts before it.
   static std::string UpperBound(const std::string& path);

   // The type the path leads to from the property `first`, or null where an element is not
   // visible in `version` (null: all are). `flag` is always set false.
   static Type* GetPathType(const DataField* first, const std::string& path, const Version* version,
                            bool& flag);
   // Walks `root`, the value of `first`, along the path into `out`: true when the whole path
   // resolved. With `noValue` only checks the path and answers false, `out` untouched.
   static bool GetValueAtPath(Any* root, const DataField* first, const std::string& path,
                              const Version* version, Pelion::Ref<Any>& out, bool noValue);
   static bool GetValueAtPath(Any* root, const DataField* first, const std::string& path,
                              const Version* version, Pelion::Ref<Any>& out);
   static bool GetValueAtPath(Any* root, const DataField* first, const std::string& path,
                              Pelion::Ref<Any>& out);

   // For ordered containers of path texts.
   struct Less {
      bool operator()(const std::string& a, const std::string& b) const {
         return Compare(a, b) < 0;
      }
   };

private:
   std::string text;
};

// An ordered set of path texts, as filters and readers hand them over.
using PropertyPathSet = std::set<std::string, PropertyPath::Less>;

// A pattern with "[]" slots that managed objects fill with keys, e.g. "vm[].state".
class PropertyPathTemplate {
public:
   // Implicit, so that a plain path can be recorded where a template is taken.
   PropertyPathTemplate(std::string pattern) : pattern(std::move(pattern)) {}
   PropertyPathTemplate(const char* pattern) : pattern(pattern) {}
   // InvalidArgumentException when no slot is left.
   PropertyPathTemplate& AddKey(const std::string& key);
   PropertyPathTemplate& AddKey(int32_t key);
   PropertyPathTemplate& AddKey(const MoRef* key);
   // The pattern itself until a key was added.
   const std::string& ToString() const { return cursor == 0 ? pattern : result; }

private:
   void StartIfFirst();
   void AdvanceAfterSlot();

   std::string pattern;
   // 0 before the first key, -1 when no slot is left, else the index of the next "[".
   int32_t cursor = 0;
   std::string result;
};

} // namespace Ostra
