// The exception hierarchy of the core library.
#include "pelion/core/Exception.h"

#include "pelion/core/SystemError.h"
#include "pelion/core/TypeName.h"

namespace Pelion {

void TypeMismatchException::Throw(const std::type_info& expected, const std::type_info& found) {
   throw TypeMismatchException("Type Mismatch: expected: " + GetTypeName(expected) +
                               ", found: " + GetTypeName(found));
}

SystemException::SystemException(int32_t number)
    : Exception(System::GetErrorText(number)), errorNumber(number) {}

} // namespace Pelion
