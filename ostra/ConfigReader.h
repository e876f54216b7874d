// Reading values stored in the configuration form: a tree of keys where every data object
// names its type in "_type", every field is a child key named after it, and every array has
// "_length" and one child "e[<index>]" per element.
#pragma once

#include "ostra/DeserializeVisitor.h"
#include "ostra/StringTypes.h"
#include "pelion/core/Config.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Ostra {

class Any;
class Type;
class Version;

// The position of a value under its parent.
struct PathElement {
   static constexpr int32_t kValue = 0;   // the parent's own value, key "_value"
   static constexpr int32_t kElement = 1; // an array element, key "e[<index>]"
   static constexpr int32_t kField = 2;   // a named field, key <name>
   int32_t kind = kValue;
   std::string name;
   int32_t index = -1;

   std::string GetKey() const;
};

// The pull interface of a stored form: each operation fills the value of one path element
// (null: the current one) and sets `present` to whether the source has it.
class SerializeVisitor {
public:
   virtual ~SerializeVisitor() = default;
   // The root's stored type.
   virtual void BeginRoot(const PathElement* element, Type*& type, bool& present) = 0;
   virtual void EndRoot(const PathElement* element, Type* type) = 0;
   // Enters the element; `type` in: the expected type, out: the stored one, which must derive
   // from it (TypeMismatchException otherwise).
   virtual void BeginDataObject(const PathElement* element, Type*& type, bool& present) = 0;
   virtual void EndDataObject(const PathElement* element) = 0;
   // Enters the element; the length is 0 when none is stored. A stored "_type" other than the
   // element type's name and "[]" throws TypeMismatchException.
   virtual void BeginArray(const PathElement* element, Type* elementType, int32_t& length) = 0;
   virtual void EndArray(const PathElement* element) = 0;
   virtual void BeginAny(const PathElement* element, Type*& type, bool& present) = 0;
   virtual void EndAny(const PathElement* element) = 0;
   virtual void VisitBool(const PathElement* element, bool& value, bool& present) = 0;
   virtual void VisitByte(const PathElement* element, signed char& value, bool& present) = 0;
   virtual void VisitShort(const PathElement* element, short& value, bool& present) = 0;
   virtual void VisitInt(const PathElement* element, int& value, bool& present) = 0;
   virtual void VisitLong(const PathElement* element, long long& value, bool& present) = 0;
   virtual void VisitFloat(const PathElement* element, float& value, bool& present) = 0;
   virtual void VisitDouble(const PathElement* element, double& value, bool& present) = 0;
   virtual void VisitString(const PathElement* element, std::string& value, bool& present) = 0;
   virtual void VisitDateTime(const PathElement* element, Pelion::System::DateTime& value,
                              bool& present) = 0;
   virtual void VisitUri(const PathElement* element, Uri& value, bool& present) = 0;
   virtual void VisitBinary(const PathElement* element, std::vector<unsigned char>& value,
                            bool& present) = 0;
   virtual void VisitMoRef(const PathElement* element, std::string& typeName, std::string& id,
                           std::string& serverGuid, bool& present) = 0;
   virtual void VisitLink(const PathElement* element, std::string& typeName, std::string& key,
                          bool& present) = 0;
   virtual void VisitText(const PathElement* element, std::string& value, bool& present) = 0;
};

// The pull interface over a configuration view (not owned), starting at `basePath`.
class ConfigSerializeVisitor : public SerializeVisitor {
public:
   // With `serverGuids`, references also read "serverGuid".
   ConfigSerializeVisitor(const Pelion::Service::Config::View& view, const std::string& basePath,
                          bool serverGuids);

   void BeginRoot(const PathElement* element, Type*& type, bool& present) override;
   void EndRoot(const PathElement* element, Type* type) override;
   void BeginDataObject(const PathElement* element, Type*& type, bool& present) override;
   void EndDataObject(const PathElement* element) override;
   void BeginArray(const PathElement* element, Type* elementType, int32_t& length) override;
   void EndArray(const PathElement* element) override;
   void BeginAny(const PathElement* element, Type*& type, bool& present) override;
   void EndAny(const PathElement* element) override;
   void VisitBool(const PathElement* element, bool& value, bool& present) override;
   void VisitByte(const PathElement* element, signed char& value, bool& present) override;
   void VisitShort(const PathElement* element, short& value, bool& present) override;
   void VisitInt(const PathElement* element, int& value, bool& present) override;
   void VisitLong(const PathElement* element, long long& value, bool& present) override;
   void VisitFloat(const PathElement* element, float& value, bool& present) override;
   void VisitDouble(const PathElement* element, double& value, bool& present) override;
   void VisitString(const PathElement* element, std::string& value, bool& present) override;
   void VisitDateTime(const PathElement* element, Pelion::System::DateTime& value,
                      bool& present) override;
   void VisitUri(const PathElement* element, Uri& value, bool& present) override;
   void VisitBinary(const PathElement* element, std::vector<unsigned char>& value,
                    bool& present) override;
   void VisitMoRef(const PathElement* element, std::string& typeName, std::string& id,
                   std::string& serverGuid, bool& present) override;
   void VisitLink(const PathElement* element, std::string& typeName, std::string& key,
                  bool& present) override;
   void VisitText(const PathElement* element, std::string& value, bool& present) override;

private:
   void Enter(const std::string& key);
   void Enter(const PathElement* element);
   void Leave();
   // The path of `key` below the current element.
   std::string PathOf(const std::string& key) const;
   std::string ValuePath(const PathElement* element) const;

   std::deque<std::string> paths;
   const Pelion::Service::Config::View& view;
   std::string basePath;
   bool serverGuids;
};

// Reads the value below `basePath`; "_ostra_config_serialize_version" at the top of the view,
// when present, names the version used instead of `version`. Required properties that the
// version does not show are appended to `unsetFields` (when not null). Failures:
// NotInitializedException "Not initialized: <type> <field>" for a missing required value or
// linkable key; TypeMismatchException for types that do not fit; Ostra::Fault::InvalidType for
// a link or reference naming a type of the wrong kind; InvalidArgumentException
// "<enumeration>.<field>" for an unknown enumeration name, or for an array whose "_length" is
// negative or more than the elements its text holds; the view's and parsers' errors.
void DeserializeFromConfig(Pelion::Ref<Any>& out, const Pelion::Service::Config::View& view,
                           const std::string& basePath, bool serverGuids,
                           UnsetFieldList* unsetFields, const Version* version);
void ReadConfigValue(Pelion::Ref<Any>& out, SerializeVisitor& visitor, UnsetFieldList* unsetFields,
                     const Version* version);

} // namespace Ostra
