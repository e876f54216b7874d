// Operations on sets of entity ids and their drmdump records.
#pragma once

#include "qor/lodar/algo/drmUtil.h"

#include <cstdio>

namespace Lodar {

// True when the sets share an id.
bool IdSetsIntersect(const DrmIdSet& a, const DrmIdSet& b);
// True when every id of `b` is in `a`.
bool IdSetIncludes(const DrmIdSet& a, const DrmIdSet& b);
// Both add to `out` without clearing it.
void IntersectIdSets(DrmIdSet& out, const DrmIdSet& a, const DrmIdSet& b);
void SubtractIdSets(DrmIdSet& out, const DrmIdSet& a, const DrmIdSet& b);

// "<count>\t" then "<id>\t" per id ascending, then "\n".
void DumpIdSet(const DrmIdSet& set, FILE* file);
// "<label>\t" and the set.
void DumpNamedIdSet(const DrmIdSet& set, FILE* file, const char* label);
// Adds the ids read to `set`.
void LoadIdSet(DrmIdSet& set, FILE* file);
// `label` is matched literally before the set.
void LoadNamedIdSet(DrmIdSet& set, FILE* file, const char* label);

} // namespace Lodar
