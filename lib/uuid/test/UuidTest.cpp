// UUID text forms, the SMBIOS table search and the host identity over fake firmware sources.
#include "lib/uuid/uuid.h"
#include "lib/uuid/uuidSmbios.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Uuid, RandomUuidHasTheSpacedFormAndMarker) {
   char* a = UUID_CreateRandom();
   char* b = UUID_CreateRandom();
   std::string text = a;
   EXPECT_NE(text, std::string(b));
   free(a);
   free(b);
   ASSERT_EQ(text.size(), 47u);
   EXPECT_EQ(text.substr(0, 2), "52");
   for (size_t i = 0; i < text.size(); ++i) {
      if (i == 23)
         EXPECT_EQ(text[i], '-');
      else if (i % 3 == 2)
         EXPECT_EQ(text[i], ' ') << i;
      else
         EXPECT_TRUE(isxdigit(static_cast<unsigned char>(text[i])) && !isupper(text[i])) << i;
   }
   unsigned char bytes[UUID_SIZE];
   EXPECT_TRUE(UUID_ParseSpaced(bytes, text.c_str()));
   EXPECT_EQ(bytes[0], 0x52);
}

TEST(Uuid, ConvertsSpacedToCanonical) {
   unsigned char bytes[UUID_SIZE];
   for (int i = 0; i < UUID_SIZE; ++i)
      bytes[i] = static_cast<unsigned char>(i);
   char* spaced = UUID_FormatSpaced(bytes);
   EXPECT_STREQ(spaced, "00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f");
   char buf[UUID_CANONICAL_LEN + 1];
   EXPECT_STREQ(UUID_ToCanonicalText(spaced, buf, sizeof buf),
                "00010203-0405-0607-0809-0a0b0c0d0e0f");
   free(spaced);
   EXPECT_EQ(UUID_ToCanonicalText("not a uuid", buf, sizeof buf), nullptr);
}

TEST(Uuid, ParseSpacedRefusesMalformedText) {
   const char* good = "00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f";
   struct Case {
      const char* text;
      bool ok;
   };
   const Case kCases[] = {
       {good, true},
       {"00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f  ", true},
       {"00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 0f x", false},
       {"00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 100", false},
       {"00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e", false},
       {"", false},
       {nullptr, false},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.text ? c.text : "(null)");
      unsigned char bytes[UUID_SIZE];
      EXPECT_EQ(UUID_ParseSpaced(bytes, c.text), c.ok);
   }
}

// One SMBIOS structure: header, formatted area of the given length, then its strings.
void AddStructure(Bytes& table, unsigned type, unsigned length, const Bytes& uuid,
                  const std::string& strings = "") {
   size_t start = table.size();
   table.resize(start + length, 0);
   table[start] = static_cast<unsigned char>(type);
   table[start + 1] = static_cast<unsigned char>(length);
   if (!uuid.empty()) std::copy(uuid.begin(), uuid.end(), table.begin() + start + 8);
   table.insert(table.end(), strings.begin(), strings.end());
   table.push_back(0);
   table.push_back(0);
}

Bytes Uuid(unsigned char first) {
   Bytes u(16);
   for (int i = 0; i < 16; ++i)
      u[i] = static_cast<unsigned char>(first + i);
   return u;
}

const char* kSpaced10 = "10 11 12 13 14 15 16 17-18 19 1a 1b 1c 1d 1e 1f";
const char* kSpaced20 = "20 21 22 23 24 25 26 27-28 29 2a 2b 2c 2d 2e 2f";

TEST(Uuid, SearchesTheSmbiosTable) {
   Bytes all0xFF(16, 0xFF);
   struct Case {
      const char* name;
      std::vector<std::pair<unsigned, Bytes>> structures; // type, uuid (length 27)
      unsigned count;
      std::string want;
   };
   const std::vector<Case> kCases = {
       {"one system entry", {{0, {}}, {1, Uuid(0x10)}}, 2, kSpaced10},
       {"the last counting entry wins", {{1, Uuid(0x10)}, {1, Uuid(0x20)}}, 2, kSpaced20},
       {"equal bytes do not count", {{1, Uuid(0x10)}, {1, all0xFF}}, 2, kSpaced10},
       {"only all 0xFF", {{1, all0xFF}}, 1, ""},
       {"the count bounds the walk", {{0, {}}, {1, Uuid(0x10)}}, 1, ""},
       {"other types are skipped", {{4, Uuid(0x10)}}, 1, ""},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      Bytes table;
      for (const auto& [type, uuid] : c.structures)
         AddStructure(table, type, 27, uuid, "vendor");
      EXPECT_EQ(UUIDSearchSmbiosTable(table.data(), table.size(), c.count), c.want);
   }

   Bytes shortEntry;
   AddStructure(shortEntry, 1, 23, {}); // too short to hold a UUID
   EXPECT_EQ(UUIDSearchSmbiosTable(shortEntry.data(), shortEntry.size(), 1), "");
   Bytes cut;
   AddStructure(cut, 1, 27, Uuid(0x10));
   EXPECT_EQ(UUIDSearchSmbiosTable(cut.data(), 20, 1), ""); // reaches past the table's end
}

// A fake machine: files that stand in for the EFI system table and for physical memory.
class HostIdentityTest : public ::testing::Test {
protected:
   void SetUp() override { current = this; }
   void TearDown() override { current = nullptr; }

   void WriteFile(const std::string& name, const Bytes& bytes) {
      scratch.Write(name, std::string(bytes.begin(), bytes.end()));
   }

   static int Open(const char* path, int flags) {
      std::string name = path;
      std::string mapped = name == "/dev/mem"                   ? "mem"
                           : name == "/sys/firmware/efi/systab" ? "systab"
                                                                : "";
      if (mapped.empty()) {
         errno = ENOENT;
         return -1;
      }
      return open((current->dir + "/" + mapped).c_str(), flags);
   }
   static long HostId() { return current->hostId; }
   static void MachineId(uint32_t* nameHash, uint64_t* hardwareId) {
      *nameHash = 0x12345678;
      *hardwareId = current->hardwareId;
   }

   std::string Identity() { return UUIDHostIdentity({Open, HostId, MachineId}); }

   static HostIdentityTest* current;
   KelTest::ScratchDirectory scratch;
   const std::string dir = scratch.Path();
   long hostId = 0;
   uint64_t hardwareId = 0;
};
HostIdentityTest* HostIdentityTest::current = nullptr;

void Put16(Bytes& b, size_t at, unsigned v) {
   b[at] = v & 0xFF;
   b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes& b, size_t at, unsigned v) {
   Put16(b, at, v & 0xFFFF);
   Put16(b, at + 2, v >> 16);
}

TEST_F(HostIdentityTest, PrefersTheEfiSmbiosUuid) {
   Bytes table;
   AddStructure(table, 1, 27, Uuid(0x20));
   Bytes mem(0x3000, 0);
   const size_t entry = 0x1010, tableAt = 0x2008; // neither on a page boundary
   std::memcpy(&mem[entry], "_SM_", 4);
   std::memcpy(&mem[entry + 16], "_DMI_", 5);
   Put16(mem, entry + 22, static_cast<unsigned>(table.size()));
   Put32(mem, entry + 24, tableAt);
   Put16(mem, entry + 28, 1);
   std::copy(table.begin(), table.end(), mem.begin() + tableAt);
   WriteFile("mem", mem);
   std::string systab = "ACPI20=0xf00\nSMBIOS=0x1010\n";
   WriteFile("systab", Bytes(systab.begin(), systab.end()));
   hostId = 0x0a0b0c0d;
   EXPECT_EQ(Identity(), kSpaced20);
}

TEST_F(HostIdentityTest, FindsTheLegacyEntryPoint) {
   Bytes table;
   AddStructure(table, 1, 27, Uuid(0x10));
   Bytes mem(0x100000, 0);
   const size_t entry = 0xF0120, tableAt = 0xE0000;
   std::memcpy(&mem[entry], "_DMI_", 5);
   Put16(mem, entry + 6, static_cast<unsigned>(table.size()));
   Put32(mem, entry + 8, tableAt);
   Put16(mem, entry + 12, 1);
   unsigned sum = 0;
   for (int i = 0; i < 15; ++i)
      sum += mem[entry + i];
   mem[entry + 14] = static_cast<unsigned char>(256 - (sum - mem[entry + 14]) % 256);
   std::copy(table.begin(), table.end(), mem.begin() + tableAt);
   WriteFile("mem", mem); // no systab: the EFI path fails first
   EXPECT_EQ(Identity(), kSpaced10);

   mem[entry + 14] ^= 1; // a bad checksum hides the entry
   unsigned length, count;
   unsigned long address;
   EXPECT_FALSE(UUIDFindLegacyEntryPoint(mem.data(), mem.size(), false, &length, &address, &count));
}

TEST_F(HostIdentityTest, FallsBackToHostIdThenMachineIdentity) {
   hostId = 0x0a0b0c0d;
   EXPECT_EQ(Identity(), "0a0b0c0d");

   for (long invalid : {0L, 0xFFFFFFFFL, 0x007F0100L, 0x007F0101L}) {
      hostId = invalid;
      hardwareId = 0x1122334455667788ULL;
      std::string withHardware = Identity();
      hardwareId = 0;
      std::string withName = Identity();
      for (const std::string& id : {withHardware, withName}) {
         unsigned char bytes[UUID_SIZE];
         ASSERT_TRUE(UUID_ParseSpaced(bytes, id.c_str())) << id;
         EXPECT_EQ(bytes[0], 0x52);
      }
      EXPECT_NE(withHardware, withName);
   }
}

} // namespace
