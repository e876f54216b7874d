// The fault bases: faults are data objects raised inside their exception classes.
#pragma once

#include "ostra/DataObject.h"
#include "ostra/FieldStorage.h"
#include "ostra/TypeRecords.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Ostra {

class LocalizableMessage;
template <typename T> class DataArray;

// nalva.MethodFault. Throw raises the fault's own exception class holding this very object.
class MethodFault : public DynamicData {
public:
   // Carries the fault (one more reference, no copy); its message is the fault type's
   // dotted name.
   class Exception : public Pelion::Exception {
   public:
      explicit Exception(MethodFault* fault);
      PELION_EXCEPTION_COPY(Exception)

      MethodFault* GetFault() const noexcept { return fault.Get(); }

   private:
      Pelion::Ref<MethodFault> fault;
   };

   MethodFault();
   ~MethodFault() override;

   // A plain text carried beside the declared fields; not a property.
   const std::string& GetMessage() const noexcept { return message; }
   void SetMessage(const std::string& text) { message = text; }
   MethodFault* GetFaultCause() const noexcept { return faultCause.Get(); }
   void SetFaultCause(MethodFault* cause) { faultCause = cause; }
   // Never null: made empty on first read.
   DataArray<LocalizableMessage>* GetFaultMessage() const;
   void SetFaultMessage(DataArray<LocalizableMessage>* messages);

   Type* GetType() const override;
   DataObjectType* GetDataType() const override;
   uint32_t GetSize(SizeFn sizeFn) const override;
   MethodFault* Clone() const override;
   // False for null; TypeMismatchException when `other` is not a fault.
   bool IsEqual(const Any* other, bool partial) const override;

   [[noreturn]] virtual void Throw();
   // A new exception of the fault's class, not thrown; the caller owns it.
   virtual Pelion::Exception* CreateException();

   struct Fields;

protected:
   // Deep: the cause and the messages are cloned.
   MethodFault(const MethodFault& other);

private:
   std::string message;
   Pelion::Ref<MethodFault> faultCause;
   ArrayMember<DataArray<LocalizableMessage>> faultMessage;
};

// nalva.RuntimeFault: faults any method may raise without declaring them.
class RuntimeFault : public MethodFault {
public:
   class Exception : public MethodFault::Exception {
   public:
      using MethodFault::Exception::Exception;
      PELION_EXCEPTION_COPY(Exception)
   };

   RuntimeFault() = default;

   Type* GetType() const override;
   DataObjectType* GetDataType() const override;
   uint32_t GetSize(SizeFn sizeFn) const override;
   RuntimeFault* Clone() const override;
   [[noreturn]] void Throw() override;
   Pelion::Exception* CreateException() override;

protected:
   RuntimeFault(const RuntimeFault& other) = default;
};

// The built-in descriptors the bootstrap creates the two fault types from.
const DataDescriptor& GetMethodFaultDescriptor();
const DataDescriptor& GetRuntimeFaultDescriptor();

} // namespace Ostra
