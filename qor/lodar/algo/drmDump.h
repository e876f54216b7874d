// Shared conventions of the drmdump text records: text fields, references, and the records
// of the engine's resource settings.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmMoRef.h"
#include "qor/lodar/algo/drmResourceSpec.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Lodar {

// Texts longer than this do not survive a record.
constexpr size_t kDrmDumpMaxText = 255;

// fscanf for the record readers, which trust the file and mostly ignore the count.
int DrmDumpScan(FILE* file, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// Consumes `text` as far as the file matches it, like a literal in a scan format.
void DrmDumpExpect(FILE* file, const char* text);

// "EMPTY_STRING" for an empty text, the text otherwise.
const char* DrmDumpText(const std::string& text);
// The reference's text form, or "NULL_MOREF".
std::string DrmDumpMoRefText(const DrmMoRef* ref);

// One blank-free word (at most 255 characters) and any tabs after it; "EMPTY_STRING" gives
// the empty string.
void DrmDumpReadWord(FILE* file, std::string& out);
// The rest of the line, at most 255 characters, without its "\n" or "\r\n"; "EMPTY_STRING"
// and end of file give the empty string.
void DrmDumpReadLine(FILE* file, std::string& out);
// A reference as DrmDumpMoRefText wrote it; "NULL_MOREF", a text without a colon or a type
// the model does not know give null.
void DrmDumpReadMoRef(FILE* file, Pelion::Ref<DrmMoRef>& out, bool wholeLine);

// The "ResourceConfigSpec" record: a header line and the two allocations.
void DumpResourceConfigSpec(const DrmResourceConfigSpec& spec, FILE* file);
void LoadResourceConfigSpec(DrmResourceConfigSpec& spec, FILE* file);
// An allocation line and its "SharesInfo" line; an allocation without shares writes shares
// 0 at level normal.
void DumpResourceAllocationInfo(const DrmResourceAllocationInfo& info, FILE* file);
void LoadResourceAllocationInfo(DrmResourceAllocationInfo& info, FILE* file);

bool ResourceConfigSpecEquals(const DrmResourceConfigSpec& a, const DrmResourceConfigSpec& b);
bool ResourceAllocationInfoEquals(const DrmResourceAllocationInfo& a,
                                  const DrmResourceAllocationInfo& b);
bool SharesInfoEquals(const DrmSharesInfo& a, const DrmSharesInfo& b);

} // namespace Lodar
