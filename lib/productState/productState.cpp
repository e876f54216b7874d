// The product-state record behind its read-write lock.
#include "lib/productState/productState.h"

#include "lib/lock/userlock.h"
#include "lib/log/log.h"
#include "lib/string/str.h"

#include <string>

namespace {

// All fields are read and written under the lock below. While set is false, the getters answer
// with defaults instead of the stored identity.
struct ProductStateRecord {
   bool set = false;
   uint32_t product = 0;
   std::string name;
   std::string version;
   uint32_t buildNumber = 0;
   std::string buildNumberText;
};

// Never destroyed: readers may run during exit.
ProductStateRecord& Record() {
   static ProductStateRecord* record = new ProductStateRecord;
   return *record;
}

MXUserRWLock* lockStorage = nullptr;

MXUserRWLock* Lock() {
   return MXUser_CreateSingletonRWLock(&lockStorage, "productStateLock", 0xFF000000);
}

// Holds the record's lock for one scope, for reading or for writing.
template <void (*Acquire)(MXUserRWLock*)> class Guard {
public:
   // The lock is created on first use and its pointer kept, so the destructor releases the same
   // lock that was acquired. A copied guard would release it twice, hence the deleted copies.
   Guard() : lock_(Lock()) { Acquire(lock_); }
   ~Guard() { MXUser_ReleaseRWLock(lock_); }
   Guard(const Guard&) = delete;
   Guard& operator=(const Guard&) = delete;

private:
   MXUserRWLock* lock_;
};
using ReadGuard = Guard<MXUser_AcquireForRead>;
using WriteGuard = Guard<MXUser_AcquireForWrite>;

} // namespace

void ProductState_Set(uint32_t product, const char* name, const char* version,
                      uint32_t buildNumber) {
   WriteGuard guard;
   ProductStateRecord& r = Record();
   // Checked under the write lock, so of two threads setting at once exactly one stores its
   // values.
   if (r.set) {
      Warning("Ignoring subsequent product state set\n");
      return;
   }
   r.product = product;
   // Null is stored as an empty text, and the getter then returns "" and not the default name.
   r.name = name != nullptr ? name : "";
   r.version = version != nullptr ? version : "";
   r.buildNumber = buildNumber;
   r.set = true;
}

uint32_t ProductState_GetProduct(void) {
   ReadGuard guard;
   return Record().set ? Record().product : 0;
}

bool ProductState_IsProduct(uint32_t mask) {
   // Any shared bit is enough: product 0x6 matches mask 0x2 but not 0x1. Before the identity is
   // set the product is 0, which matches no mask.
   return (ProductState_GetProduct() & mask) != 0;
}

const char* ProductState_GetName(void) {
   ReadGuard guard;
   // The pointer is used after the lock is released. That works because the name is not changed
   // once set and the record is never destroyed.
   return Record().set ? Record().name.c_str() : "Zembla Brell";
}

const char* ProductState_GetVersion(void) {
   ReadGuard guard;
   return Record().set ? Record().version.c_str() : PRODUCT_VERSION_STRING;
}

uint32_t ProductState_GetBuildNumber(void) {
   ReadGuard guard;
   return Record().set ? Record().buildNumber : PRODUCT_BUILD_NUMBER;
}

const char* ProductState_GetBuildNumberString(void) {
   // Takes the write lock although it is a getter, because the first call fills in the text.
   WriteGuard guard;
   ProductStateRecord& r = Record();
   // Once filled, the text is not rebuilt, so pointers returned earlier stay valid and a later
   // ProductState_Set does not alter it.
   if (r.buildNumberText.empty()) {
      char text[32];
      // Pads to at least five digits: 42 gives "build-00042", while 1234567 keeps all seven.
      Str_Snprintf(text, sizeof text, "build-%05u", r.set ? r.buildNumber : PRODUCT_BUILD_NUMBER);
      r.buildNumberText = text;
   }
   return r.buildNumberText.c_str();
}

const char* ProductState_GetCompilationOption(void) {
   return "Release";
}

void Misc_EmptyInitHook(void) {}
