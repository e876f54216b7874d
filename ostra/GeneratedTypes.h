// Everything a generated package header needs.
#pragma once

#include "ostra/Any.h"
#include "ostra/Array.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumArrays.h"
#include "ostra/EnumType.h"
#include "ostra/FieldStorage.h"
#include "ostra/ManagedObject.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/NoFields.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/StringTypes.h"
#include "ostra/Type.h"
#include "ostra/TypeRecords.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <vector>
