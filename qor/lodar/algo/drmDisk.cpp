// Disk records.
#include "qor/lodar/algo/drmDisk.h"

#include "qor/lodar/algo/drmDump.h"

namespace Lodar {

namespace {

unsigned long long U(uint64_t v) {
   return static_cast<unsigned long long>(v);
}

// Writes the count on the label's line, then the ids, each led by a tab and with no closing
// newline. For the set {5, 9} the count is 2 and the next label follows the 9 directly.
void DumpIds(const char* label, const DrmIdSet& ids, FILE* file) {
   std::fprintf(file, "%s\t%zu\n", label, ids.size());
   for (uint64_t id : ids) {
      std::fprintf(file, "\t%llu", U(id));
   }
}

// Adds to the set without clearing it, so ids already held stay. A count that cannot be read stays
// 0, and no id is taken.
void LoadIds(const char* label, DrmIdSet& ids, FILE* file) {
   int count = 0;
   DrmDumpExpect(file, label);
   DrmDumpScan(file, "\t%d\n", &count);
   for (int i = 0; i < count; ++i) {
      unsigned long long id = 0;
      // When the count is larger than the ids present, the loop ends here, before a 0 that was
      // never read can enter the set.
      if (DrmDumpScan(file, "\t%llu", &id) != 1) {
         break;
      }
      ids.insert(id);
   }
}

} // namespace

// Load reads these fields back by position, so a change of order or type here has to be made there
// too. The order is not that of the declarations: _intH and _intI, for instance, come before _intE
// and _intF.
void DrmDisk::Dump(FILE* file) const {
   std::fprintf(
       file,
       "DrmDisk\t%d\t%llu\t%llu\t%llu\t%llu\t%d\t%d\t%d\t%d\t%llu\t%u\t%u\t%d\t%d\t%d\t%d\t%s\n",
       _intA, U(_idA), U(_idB), U(_idC), U(_idD), _intB, _intC, _intD, _intG, U(_idE),
       _flagA ? 1u : 0u, _flagB ? 1u : 0u, _intH, _intI, _intE, _intF, DrmDumpText(_text));
   DumpIds("DrmDisk::_affineDisks", _affineDisks, file);
   DumpIds("DrmDisk::_incompatibleDisks", _incompatibleDisks, file);
   std::fprintf(file, "DrmDisk::_requiredFeatures\t%zu\n", _requiredFeatures.size());
   for (int32_t feature : _requiredFeatures) {
      std::fprintf(file, "\t%d", feature);
   }
   std::fprintf(file, "DrmDisk::_moveOption\t%d\n", _moveOption);
   // A head with two backings behind it has chain length 2 and gives 3; a disk without a backing
   // gives 0.
   std::fprintf(file, "DrmDisk::_backing\t%d\n", _backing ? _backing->_chainLength + 1 : 0);
   for (const DrmDiskBacking* b = _backing.Get(); b != nullptr; b = b->_parent.Get()) {
      std::fprintf(file, "DrmDiskBacking\t%d\t%s\n", b->_kind, DrmDumpText(b->_textA));
      std::fprintf(file, "%s\n", DrmDumpText(b->_textB));
   }
   std::fprintf(file, "DrmDisk::_isProfileChange\t%d\n", _isProfileChange ? 1 : 0);
   std::fprintf(file, "DrmDisk::_isRepxDisk\t%d\n", _isRepxDisk ? 1 : 0);
   std::fprintf(file, "DrmDisk::_repxDiskId\t%s\n", DrmDumpText(_repxDiskId));
   std::fprintf(file, "DrmDisk::_profileId\t%s\n", DrmDumpText(_profileId));
}

void DrmDisk::Load(FILE* file) {
   // %llu needs unsigned long long, which uint64_t need not be, so the ids pass through locals.
   // These start from the current values, so a field the scan does not reach keeps what it had.
   unsigned long long idA = _idA, idB = _idB, idC = _idC, idD = _idD, idE = _idE;
   int flagA = _flagA, flagB = _flagB;
   DrmDumpScan(
       file, "DrmDisk\t%d\t%llu\t%llu\t%llu\t%llu\t%d\t%d\t%d\t%d\t%llu\t%d\t%d\t%d\t%d\t%d\t%d\t",
       &_intA, &idA, &idB, &idC, &idD, &_intB, &_intC, &_intD, &_intG, &idE, &flagA, &flagB, &_intH,
       &_intI, &_intE, &_intF);
   _idA = idA;
   _idB = idB;
   _idC = idC;
   _idD = idD;
   _idE = idE;
   _flagA = flagA == 1;
   _flagB = flagB == 1;
   DrmDumpReadLine(file, _text);
   LoadIds("DrmDisk::_affineDisks", _affineDisks, file);
   LoadIds("DrmDisk::_incompatibleDisks", _incompatibleDisks, file);
   int count = 0;
   DrmDumpScan(file, "DrmDisk::_requiredFeatures\t%d\n", &count);
   for (int i = 0; i < count; ++i) {
      int feature = 0;
      if (DrmDumpScan(file, "\t%d", &feature) != 1) {
         break;
      }
      _requiredFeatures.insert(feature);
   }
   DrmDumpScan(file, "DrmDisk::_moveOption\t%d\n", &_moveOption);
   // Reset, so that a failed scan does not reuse the number of features.
   count = 0;
   DrmDumpScan(file, "DrmDisk::_backing\t%d\n", &count);
   // The end-of-file test keeps a count larger than the file from adding empty backings to the
   // chain.
   for (int i = 0; i < count && !std::feof(file); ++i) {
      Pelion::Ref<DrmDiskBacking> backing(new DrmDiskBacking());
      DrmDumpScan(file, "DrmDiskBacking\t%d\t", &backing->_kind);
      DrmDumpReadLine(file, backing->_textA);
      DrmDumpReadLine(file, backing->_textB);
      // The count written back is the head's chain length + 1: keep it true to the chain.
      backing->_chainLength = _backing ? _backing->_chainLength + 1 : 0;
      backing->_parent = _backing;
      _backing = backing;
   }
   // Starts from the current value, so a line that cannot be read leaves the setting as it was.
   // Only 1 reads as true.
   int flag = _isProfileChange;
   DrmDumpScan(file, "DrmDisk::_isProfileChange\t%d\n", &flag);
   _isProfileChange = flag == 1;
   flag = _isRepxDisk;
   DrmDumpScan(file, "DrmDisk::_isRepxDisk\t%d\n", &flag);
   _isRepxDisk = flag == 1;
   DrmDumpExpect(file, "DrmDisk::_repxDiskId\t");
   DrmDumpReadLine(file, _repxDiskId);
   DrmDumpExpect(file, "DrmDisk::_profileId\t");
   DrmDumpReadLine(file, _profileId);
}

} // namespace Lodar
