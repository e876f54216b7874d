// The kelunpack program on state files the test writes with zlib: stdout byte for byte, status.
#include <gtest/gtest.h>
#include <zlib.h>

#include "testsupport/ScratchDirectory.h"
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// What one run left behind. The status stays -1 when the program could not be started or was ended
// by a signal, so it cannot be mistaken for an exit status.
struct Result {
   std::string out;
   std::string err;
   int status = -1;
};

// Reads until end of file, which comes only once every write end of the pipe is closed, the
// caller's own included.
std::string Drain(int fd) {
   std::string text;
   char buf[4096];
   ssize_t n;
   while ((n = read(fd, buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
   return text;
}

Result RunKelunpack(const std::vector<std::string>& args) {
   int outPipe[2], errPipe[2];
   // Close-on-exec keeps the original pipe ends out of the program. The copies that dup2 makes as
   // 1 and 2 do not inherit the flag, so they are the only ones it holds.
   EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
   EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
   posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
   std::vector<std::string> argv = {"kelunpack"};
   argv.insert(argv.end(), args.begin(), args.end());
   // The pointers are taken only when argv is complete, because adding a string could move the
   // others and leave them dangling.
   std::vector<char*> cargv;
   for (auto& a : argv)
      cargv.push_back(a.data());
   cargv.push_back(nullptr);
   pid_t pid;
   int rc = posix_spawn(&pid, KELUNPACK_PATH, &actions, nullptr, cargv.data(), environ);
   posix_spawn_file_actions_destroy(&actions);
   // These must be closed before Drain: while this process holds a write end, its read would wait
   // for ever.
   close(outPipe[1]);
   close(errPipe[1]);
   Result result;
   if (rc == 0) {
      // Outputs here are small; read stdout to its end, then stderr.
      result.out = Drain(outPipe[0]);
      result.err = Drain(errPipe[0]);
      int status;
      // The wait comes after the reading, since a program blocked on a full pipe would never exit.
      waitpid(pid, &status, 0);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }
   close(outPipe[0]);
   close(errPipe[0]);
   EXPECT_EQ(rc, 0);
   return result;
}

std::string LittleEndian32(uint32_t v) {
   std::string s(4, '\0');
   // Lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
   for (int i = 0; i < 4; ++i)
      s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
   return s;
}

std::string Deflate(const std::string& text) {
   // compressBound gives the worst case, and compress then puts the real size in its place.
   // Without the resize below, the file would end in stray zero bytes.
   uLongf size = compressBound(text.size());
   std::string out(size, '\0');
   EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(text.data()), text.size()),
             Z_OK);
   out.resize(size);
   return out;
}

// The leading number is the size of the text before compression, not of the stream after it.
std::string StateFile(const std::string& text) {
   return LittleEndian32(static_cast<uint32_t>(text.size())) + Deflate(text);
}

// googletest builds a new fixture for each test, so each has its own directory and no files pass
// from one to another.
class KelunpackTest : public ::testing::Test {
protected:
   std::string Write(const std::string& name, const std::string& bytes) {
      return scratch.Write(name, bytes);
   }

   KelTest::ScratchDirectory scratch;
};

TEST_F(KelunpackTest, PrintsFilesAndReportsErrors) {
   const std::string xml = "<hostList><host>h1</host></hostList>";
   const std::string masks = "<a><compatMask>AYA=</compatMask><compatMask>AAE=</compatMask></a>";
   std::string packed = StateFile(xml);
   std::string damaged = packed;
   // A zlib stream ends with the checksum of the text, so all of the text comes out before zlib
   // finds the mismatch and reports a data error.
   damaged[damaged.size() - 1] ^= 0x55; // only the checksum is wrong

   std::string plain = Write("hostlist", packed);
   std::string withMasks = Write("vmmetadata", StateFile(masks));
   std::string empty = Write("empty", "");
   std::string oneByte = Write("one", "\x07");
   // Read as little-endian with a zero fourth byte, this is 1 + 2 * 256 + 3 * 65536 = 197121.
   std::string threeBytes = Write("three", std::string("\x01\x02\x03", 3));
   std::string lengthOnly = Write("four", LittleEndian32(0));
   // A length above the real size is accepted: the room left over is cut off and the text prints
   // whole.
   std::string longer = Write("longer", LittleEndian32(1000) + Deflate(xml));
   // A length below the real size leaves room for five characters only, so those are printed and
   // zlib reports a buffer error.
   std::string shorter = Write("shorter", LittleEndian32(5) + Deflate(xml));
   // Bytes after the end of the zlib stream are not read: the data is whole.
   std::string trailing = Write("trailing", packed + "trailing bytes");
   // Not valid base64: decoded group by group as far as it goes, or left as it stands.
   const std::string badMasks = "<compatMask>/w</compatMask><compatMask>A*</compatMask>";
   // '/' is 63 and 'w' is 48, so their first eight bits are all ones and the list is 0 to 7. The
   // '*' keeps the second element from matching at all.
   std::string withBadMasks = Write("badmasks", StateFile(badMasks));
   std::string corrupt = Write("corrupt", damaged);
   // As a signed number this length is -16, which is what the first line prints; the damage
   // message shows it unsigned.
   std::string huge = Write("huge", LittleEndian32(0xFFFFFFF0u) + Deflate(xml));
   std::string noMask = Write("nomask", StateFile(xml));
   std::string minusE = Write("-e", StateFile("dash"));
   const std::string usage = "Usage: kelunpack [--expand-compatlist] FILE\n";
   const std::string len = std::to_string(xml.size()) + "\n";

   struct Case {
      std::vector<std::string> args;
      std::string out;
      int status;
   };
   const std::vector<Case> kCases = {
       {{plain}, len + xml + "\n", 0},
       {{"--expand-compatlist", withMasks},
        std::to_string(masks.size()) +
            "\n<a><compatMask>0,15</compatMask><compatMask>8</compatMask></a>",
        0},
       {{"-e", noMask}, len + xml, 0},
       {{plain, "extra"}, usage, 1},
       {{"--bogus", plain}, usage, 1},
       {{}, usage, 1},
       {{"-e", plain, "extra"}, usage, 1},
       {{scratch / "missing"}, "Cannot open file: " + (scratch / "missing") + "\n", 1},
       {{empty}, "Empty file: " + empty + "\n", 0},
       {{oneByte}, "7\nInvald data length: 7\n", 1},
       {{threeBytes}, "197121\nInvald data length: 197121\n", 1},
       {{lengthOnly}, "0\n\n", 0},
       {{longer}, "1000\n" + xml + "\n", 0},
       {{shorter},
        "5\n" + xml.substr(0, 5) + "\nDamaged data: decompression failed (buffer error)\n",
        1},
       {{trailing}, len + xml + "\n", 0},
       {{"-e", withBadMasks},
        std::to_string(badMasks.size()) +
            "\n<compatMask>0,1,2,3,4,5,6,7</compatMask><compatMask>A*</compatMask>",
        0},
       {{corrupt}, len + xml + "\nDamaged data: decompression failed (data error)\n", 1},
       {{"-e", corrupt}, len + xml + "\nDamaged data: decompression failed (data error)\n", 1},
       {{huge},
        "-16\nDamaged data: the length 4294967280 is more than " +
            std::to_string(Deflate(xml).size()) + " compressed bytes can hold\n",
        1},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
      Result r = RunKelunpack(c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, c.status);
   }

   // "-e" alone is a file name, here a real one.
   ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
   // The program inherits the working directory set above, so the bare name finds the file written
   // as "-e" in the scratch directory.
   Result r = RunKelunpack({"-e"});
   EXPECT_EQ(r.out, "4\ndash\n");
   EXPECT_EQ(r.status, 0);
}

TEST_F(KelunpackTest, DamagedStreamPrintsWhatCameOutAndFails) {
   // The changing letter at every seventh place keeps the text from shrinking to almost nothing,
   // so half of the stream holds some of the text but not all.
   std::string text(20000, 'x');
   for (size_t i = 0; i < text.size(); i += 7)
      text[i] = static_cast<char>('a' + i % 26);
   std::string packed = StateFile(text);
   // Cut the stream in the middle: the first part of the text still inflates.
   std::string path = Write("clusterconfig", packed.substr(0, packed.size() / 2));

   Result r = RunKelunpack({path});
   EXPECT_EQ(r.status, 1);
   // Searching backwards from position 0 can only match at the start, so this checks that the
   // output begins with the full length.
   EXPECT_EQ(r.out.rfind(std::to_string(text.size()) + "\n", 0), 0u);
   EXPECT_NE(r.out.find("Damaged data: "), std::string::npos);
   // Dropping the length line and everything from the damage message on leaves just the text that
   // was inflated.
   std::string printed = r.out.substr(r.out.find('\n') + 1);
   printed = printed.substr(0, printed.find("\nDamaged data: "));
   EXPECT_LT(printed.size(), text.size());
   EXPECT_GT(printed.size(), 0u);
   EXPECT_TRUE(printed == text.substr(0, printed.size())); // a prefix of the real text
}

TEST_F(KelunpackTest, LeavesTheFileUnchanged) {
   std::string bytes = StateFile("<kvstore/>");
   std::string path = Write("kvstore", bytes);
   // The time is compared as well as the bytes, because writing the same bytes back would pass the
   // first check alone.
   auto before = std::filesystem::last_write_time(path);
   RunKelunpack({"-e", path});
   EXPECT_EQ(KelTest::ReadFile(path), bytes);
   EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

} // namespace
