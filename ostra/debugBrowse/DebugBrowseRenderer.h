// Turns values of the object model into the HTML cells and tables of the debug browser.
#pragma once

#include "ostra/Any.h"
#include "ostra/ManagedObject.h"
#include "ostra/MoRef.h"
#include "ostra/Type.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "pelion/main/Session.h"

#include <functional>
#include <map>
#include <string>

namespace Ostra {

class Version;

// Finds a managed object by its id.
using DebugBrowseResolver =
    std::function<bool(const std::string& moid, Pelion::Ref<ManagedObject>& object)>;

// Row formats of RenderValue: %1 the type name, %2 the name, %3 the value cell.
namespace DebugBrowseRow {
extern const char* const kProperty;
extern const char* const kSingleCell;
// The element row with the element's own type name already filled in.
std::string ElementWithType(const std::string& typeName);
} // namespace DebugBrowseRow

// What the cells say for a field under the secret mark: the value itself never leaves the
// agent.
extern const char* const kDebugBrowseSecretText;

// One per request, used by that request's thread; holds nothing between calls. Names and ids
// taken from data are escaped where they land (HTML text, attribute, URL).
class DebugBrowseRenderer : public Pelion::ObjectImpl {
public:
   DebugBrowseRenderer(bool nalvaView, bool showObjectNames, const Version* version,
                       DebugBrowseResolver resolver, Pelion::Service::Logger* logger,
                       Pelion::Session* session, std::string homePath);

   bool IsNalvaView() const { return nalvaView; }
   const Version* GetVersion() const { return version; }
   Pelion::Session* GetSession() const { return session.Get(); }
   const std::string& GetHomePath() const { return homePath; }
   // "&amp;nalva=1" in the nalva view, else empty: the view switch of links in attributes.
   std::string ViewSwitch() const;
   // Whether a field, property, parameter or method of `version` is shown.
   bool Shows(bool visibleInVersion) const { return nalvaView || visibleInVersion; }

   // The full name in the nalva view; else the wire name, "ManagedObjectReference:" before a
   // managed type's, "[]" after an array's.
   std::string GetMappedName(const Type* type) const;
   // " (<name>)" of the referenced object's "name" property, or empty.
   std::string GetNameStringFromMORef(const MoRef* reference) const;

   // One row for one value. `value` is null when unset; `reference` is the object the value
   // belongs to; `path` the property path of the value's parent.
   void RenderValue(const std::string& name, Type* type, Any* value, MoRef* reference,
                    const std::string& path, const std::string& rowFormat, Pelion::Writer* writer,
                    bool linkDataObjects, bool secret) const;
   // The cell content of an array of `elementType`.
   void RenderArray(const std::string& name, Type* elementType, Any* array, MoRef* reference,
                    const std::string& path, Pelion::Writer* writer, bool linkDataObjects) const;
   // Arrays of plain values; TypeMismatchException for an array of another class.
   void RenderPrimitiveArray(Type* elementType, Any* array, Pelion::Writer* writer) const;
   // One property row per field of the data object, sorted by name outside the nalva view.
   void RenderDataObjectRows(MoRef* reference, Any* dataObject, const std::string& path,
                             Pelion::Writer* writer, bool linkDataObjects) const;
   // The data object as a table of its own, nested objects as nested tables.
   std::string RenderDataObjectTable(MoRef* reference, Any* dataObject,
                                     const std::string& path) const;

   // The property rows and the methods table of one managed object; each property's value
   // (null for a secret one) goes into `collected` under its name.
   void RenderManagedObject(ManagedObject* object, Pelion::Writer* writer,
                            std::map<std::string, Pelion::Ref<Any>>& collected) const;

private:
   template <typename T> void RenderPlainElements(Any* array, Pelion::Writer* writer) const;
   void RenderCellArray(Type* elementType, Any* array, MoRef* reference, const std::string& path,
                        Pelion::Writer* writer, bool linkDataObjects) const;
   void RenderDataArray(const std::string& name, Type* elementType, Any* array, MoRef* reference,
                        const std::string& path, Pelion::Writer* writer,
                        bool linkDataObjects) const;
   std::string DataPathLink(MoRef* reference, const std::string& path,
                            const std::string& name) const;

   const bool nalvaView;
   const bool showObjectNames;
   const Version* const version;
   const DebugBrowseResolver resolver;
   const Pelion::Ref<Pelion::Service::Logger> logger;
   const Pelion::Ref<Pelion::Session> session;
   const std::string homePath;
};

// The text a plain value shows: the value's own text, secrets not hidden.
std::string DebugBrowseSimpleText(Any* value);

// Writes `text` whole.
void DebugBrowseWrite(Pelion::Writer* writer, const std::string& text);

} // namespace Ostra
