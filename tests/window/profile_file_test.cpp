// The INI reader and writer: lookups and assignments on the text, and the file
// kept whole when a write fails.
#include "profile_file.h"

#include <gtest/gtest.h>

#include <string>

#include "forwarding_platform.h"
#include "test_support.h"

namespace pkgui {
namespace {

using pkgtest::TempDir;

struct LookupCase {
  const char* what;
  const char* text;
  const char* section;
  const char* key;
  // Kept apart from an empty string, which means that the key is there with nothing after its
  // equals sign.
  const char* expected;  // nullptr: not found
};

// A line is split at its first equals sign, so a=b survives as a value, and blanks are trimmed
// around names and values but kept inside them. Only the first section of a name is searched: a
// key that stands in a second [Config] is not found.
TEST(IniLookupTest, FindsValuesByTheRulesOfTheText) {
  // clang-format off
  const LookupCase kCases[] = {
      {"plain", "[Config]\r\nGame=2\r\n", "Config", "Game", "2"},
      {"LF line ends", "[Config]\nGame=2\n", "Config", "Game", "2"},
      {"no final line break", "[Config]\r\nGame=2", "Config", "Game", "2"},
      {"names ignore letter case", "[CONFIG]\r\ngame=3\r\n", "Config", "Game", "3"},
      {"blanks around names and value", "  [ Config ]  \r\n  Game =  2 \t\r\n", "Config", "Game", "2"},
      {"inner blanks stay", "[Config]\r\nSourceDirectory=D:\\my game\\data\r\n", "Config", "SourceDirectory", "D:\\my game\\data"},
      {"empty value", "[Config]\r\nGame=\r\n", "Config", "Game", ""},
      {"value holds =", "[Config]\r\nCustomPKGKey=a=b\r\n", "Config", "CustomPKGKey", "a=b"},
      {"code page 936 bytes kept", "[Config]\r\nSourceDirectory=D:\\\xd3\xce\xcf\xb7\r\n", "Config", "SourceDirectory", "D:\\\xd3\xce\xcf\xb7"},
      {"first key wins", "[Config]\r\nGame=2\r\nGame=3\r\n", "Config", "Game", "2"},
      {"first section wins", "[Config]\r\nA=1\r\n[Config]\r\nGame=3\r\n", "Config", "Game", nullptr},
      {"key of another section", "[Other]\r\nGame=2\r\n[Config]\r\n", "Config", "Game", nullptr},
      {"key before any section", "Game=2\r\n[Config]\r\n", "Config", "Game", nullptr},
      {"missing section", "[Other]\r\nGame=2\r\n", "Config", "Game", nullptr},
      {"comment line", "[Config]\r\n;Game=2\r\n", "Config", "Game", nullptr},
      {"line without =", "[Config]\r\nGame\r\n", "Config", "Game", nullptr},
      {"empty file", "", "Config", "Game", nullptr},
  };
  // clang-format on
  for (const LookupCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto got = IniLookup(c.text, c.section, c.key);
    if (c.expected == nullptr) {
      // The message is built only when the expectation fails, which is exactly when got holds a
      // value to print.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      // Must stop the test here, since the next line reads the value.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    }
  }
}

struct AssignCase {
  const char* what;
  const char* before;
  const char* key;
  const char* value;
  // The complete text, so any change to a foreign line or line break shows up as a difference.
  const char* after;
};

// A replaced line is written afresh but keeps its own line break, so "  GAME = 1 " becomes
// "Game=2". Added lines end in CR LF, even in a text that uses LF. A new key goes after the last
// line of its section that is not blank, which keeps the gap before the next section, and a new
// section is set off by a blank line unless the text was empty.
TEST(IniAssignTest, ChangesOnlyItsOwnLine) {
  // clang-format off
  const AssignCase kCases[] = {
      {"new file", "", "Game", "1", "[Config]\r\nGame=1\r\n"},
      {"new section after others", "[Other]\r\nX=1\r\n", "Game", "1", "[Other]\r\nX=1\r\n\r\n[Config]\r\nGame=1\r\n"},
      {"new section, last line without break", "[Other]\r\nX=1", "Game", "1", "[Other]\r\nX=1\r\n\r\n[Config]\r\nGame=1\r\n"},
      {"replaces the value, keeps LF", "[Config]\nGame=1\nPKGType=5\n", "Game", "3", "[Config]\nGame=3\nPKGType=5\n"},
      {"replaces a key of other case", "[config]\r\n  GAME = 1 \r\n", "Game", "2", "[config]\r\nGame=2\r\n"},
      {"new key at the end of its section", "[Config]\r\nA=1\r\n\r\n[Other]\r\nB=2\r\n", "Game", "2", "[Config]\r\nA=1\r\nGame=2\r\n\r\n[Other]\r\nB=2\r\n"},
      {"new key in an empty last section", "[Config]", "Game", "2", "[Config]\r\nGame=2\r\n"},
      {"other sections and comments untouched", ";note\r\n[A]\r\nGame=9\r\n[Config]\r\nGame=1\r\n", "Game", "2", ";note\r\n[A]\r\nGame=9\r\n[Config]\r\nGame=2\r\n"},
      {"empty value", "[Config]\r\nCustomPKGKey=AB\r\n", "CustomPKGKey", "", "[Config]\r\nCustomPKGKey=\r\n"},
      // A line break in a value would add keys or sections of its own.
      {"value cut at a line break", "[Config]\r\n", "CustomPKGKey", "AB\r\n[Evil]\r\nX=1", "[Config]\r\nCustomPKGKey=AB\r\n"},
      {"value cut at a lone LF", "", "CustomPKGKey", "AB\nGame=3", "[Config]\r\nCustomPKGKey=AB\r\n"},
  };
  // clang-format on
  for (const AssignCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IniAssign(c.before, "Config", c.key, c.value), c.after);
  }
}

TEST(IniAssignTest, WhatIsWrittenReadsBack) {
  std::string text = "[Config]\r\nGame=1\r\n";
  for (const char* value : {"", "x", "D:\\a b\\c", "\xd3\xce\xcf\xb7", "1=2"}) {
    // Each round works on the result of the one before, so every value after the first replaces an
    // existing line. None begins or ends with a blank, because a lookup would trim it.
    text = IniAssign(text, "Config", "SourceDirectory", value);
    // The question mark makes a missing key differ from the empty value, the first one tried.
    EXPECT_EQ(IniLookup(text, "Config", "SourceDirectory").value_or("?"), value);
    EXPECT_EQ(IniLookup(text, "Config", "Game").value_or("?"), "1");
  }
}

class ProfileFileTest : public testing::Test {
 protected:
  std::string Path() const { return pkgtest::U8(dir_ / "Zerith_DURAdazov.ini"); }
  // Returns the raw bytes, so that the tests can tell CR LF from LF.
  std::string Contents() const {
    const pkgtest::Bytes b = pkgtest::ReadFile(dir_ / "Zerith_DURAdazov.ini");
    return std::string(b.begin(), b.end());
  }
  // Puts the text in place without going through TProfileFile, which lets a test choose line ends
  // and malformed lines freely.
  void Write(const std::string& text) const {
    pkgtest::WriteFile(dir_ / "Zerith_DURAdazov.ini", text);
  }
  TempDir dir_;
};

TEST_F(ProfileFileTest, ReadsTextsIntegersAndBooleansWithTheirDefaults) {
  Write("[Config]\r\nText=abc\r\nHex=$1F\r\nBad=12a\r\nNeg=-7\r\nZero=0\r\nTwo=2\r\nWord=true\r\n");
  TProfileFile f(Path());
  ASSERT_TRUE(f.Exists());
  EXPECT_EQ(f.ReadString("Config", "Text"), "abc");
  EXPECT_EQ(f.ReadString("Config", "Missing"), "");
  EXPECT_EQ(f.ReadString("Nowhere", "Text"), "");
  // Integers may be hexadecimal with a leading $, so $1F is 31. Text that is not wholly a number,
  // such as 12a, gives the default instead of the 12 it begins with.
  EXPECT_EQ(f.ReadInteger("Config", "Hex", 1), 31);
  EXPECT_EQ(f.ReadInteger("Config", "Neg", 1), -7);
  EXPECT_EQ(f.ReadInteger("Config", "Bad", 1), 1);
  EXPECT_EQ(f.ReadInteger("Config", "Text", 5), 5);
  EXPECT_EQ(f.ReadInteger("Config", "Missing", 4), 4);
  // A boolean is read as an integer and is true for anything but 0, so 2 and -7 count as true. The
  // word "true" is no number and falls back to the default.
  EXPECT_FALSE(f.ReadBool("Config", "Zero", true));
  EXPECT_TRUE(f.ReadBool("Config", "Two", false));
  EXPECT_TRUE(f.ReadBool("Config", "Neg", false));
  EXPECT_FALSE(f.ReadBool("Config", "Word", false));
  EXPECT_TRUE(f.ReadBool("Config", "Missing", true));
}

// A longer value is cut without an error: of 3000 characters the first 2047 come back. B sits
// exactly on the limit and is returned whole, which also shows that the overlong line before it
// does not disturb the search.
TEST_F(ProfileFileTest, ReadsAtMost2047BytesOfAValue) {
  const std::string longValue(3000, 'x');
  Write("[Config]\r\nA=" + longValue + "\r\nB=" + std::string(2047, 'y') + "\r\n");
  TProfileFile f(Path());
  EXPECT_EQ(f.ReadString("Config", "A"), std::string(2047, 'x'));
  EXPECT_EQ(f.ReadString("Config", "B"), std::string(2047, 'y'));
}

// A folder in the file's place reads like a missing file, with empty values and no exception, but
// a write must fail.
TEST_F(ProfileFileTest, AFolderOfTheNameIsNoFile) {
  pkgtest::fs::create_directory(dir_ / "Zerith_DURAdazov.ini");
  TProfileFile f(Path());
  EXPECT_FALSE(f.Exists());
  EXPECT_EQ(f.ReadString("Config", "Game"), "");
  try {
    f.WriteString("Config", "Game", "1");
    FAIL() << "a folder was written over";
  } catch (const EProfileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + Path());
  }
}

TEST_F(ProfileFileTest, WritesCreateTheFileAndKeepTheRest) {
  TProfileFile f(Path());
  EXPECT_FALSE(f.Exists());
  f.WriteString("Config", "A", "1");
  EXPECT_EQ(Contents(), "[Config]\r\nA=1\r\n");
  // Replaces the file behind the back of f, which was created earlier; the result below is right
  // only if each write reads the file again.
  Write("[Other]\nX=\xd3\xce\n[Config]\nA=1\n");
  f.WriteInteger("Config", "A", -12);
  f.WriteBool("Config", "B", true);
  // A keeps the LF of the line it replaces, while the added B gets CR LF. The two bytes above 0x7F
  // pass through unchanged.
  EXPECT_EQ(Contents(), "[Other]\nX=\xd3\xce\n[Config]\nA=-12\nB=1\r\n");
  EXPECT_EQ(pkgtest::ListNames(dir_.path()), std::vector<std::string>{"Zerith_DURAdazov.ini"})
      << "a temporary file was left behind";
}

// Breaks one step of a write; every other call reaches the system.
class BrokenWrites : public pkgtest::ForwardingPlatform {
 public:
  enum class Step { kCreate, kWrite, kMove, kRead, kReadOnly };
  explicit BrokenWrites(Step step) : step_(step) {}

  pkg::Status CreateNewFile(const std::string& p, std::unique_ptr<pkg::PlatformFile>& f) override {
    if (step_ == Step::kCreate) return pkg::Status::Fail("denied");
    pkg::Status s = inner_.CreateNewFile(p, f);
    // The real file is created first and only its writes fail, so a new file is already on disk
    // that the failed write has to remove.
    if (s.ok() && step_ == Step::kWrite) f = std::make_unique<FullDisk>(std::move(f));
    return s;
  }
  pkg::Status MoveFileOver(const std::string& a, const std::string& b) override {
    if (step_ == Step::kMove) return pkg::Status::Fail("read-only");
    return inner_.MoveFileOver(a, b);
  }
  pkg::Status OpenForReading(const std::string& p, std::unique_ptr<pkg::PlatformFile>& f) override {
    // Hits plain reads as well as writes, because a write first needs the old text to change one
    // line in it.
    if (step_ == Step::kRead) return pkg::Status::Fail("locked");
    return inner_.OpenForReading(p, f);
  }
  pkg::Status OpenExistingForWriting(const std::string& p,
                                     std::unique_ptr<pkg::PlatformFile>& f) override {
    // Refuses write access to a file that exists, while creating new files and moving them still
    // work; a write has to notice this and give up.
    if (step_ == Step::kReadOnly) return pkg::Status::Fail("read-only");
    return inner_.OpenExistingForWriting(p, f);
  }

 private:
  class FullDisk : public pkgtest::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    // Fails without passing anything on, so the file stays empty.
    pkg::Status Write(const void*, std::size_t) override { return pkg::Status::Fail("disk full"); }
  };
  Step step_;
};

TEST_F(ProfileFileTest, AFailedWriteReportsThePathAndKeepsTheOldFile) {
  const struct {
    const char* what;
    BrokenWrites::Step step;
  } kCases[] = {
      {"folder refuses a new file", BrokenWrites::Step::kCreate},
      {"disk full", BrokenWrites::Step::kWrite},
      {"file cannot be replaced", BrokenWrites::Step::kMove},
      {"file cannot be read", BrokenWrites::Step::kRead},
      {"file is read-only", BrokenWrites::Step::kReadOnly},
  };
  const std::string old = "[Other]\r\nX=1\r\n[Config]\r\nGame=2\r\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Restores the starting text for each step, so that no case depends on the one before.
    Write(old);
    BrokenWrites platform(c.step);
    TProfileFile f(Path(), platform);
    try {
      f.WriteString("Config", "Game", "3");
      // Unlike FAIL, this does not leave the test, so the file is still checked and the remaining
      // steps still run.
      ADD_FAILURE() << "the write did not fail";
    } catch (const EProfileWriteError& e) {
      // The message is the same for every broken step and names only the path; the platform's own
      // text, such as "disk full", is not part of it.
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + Path());
    }
    EXPECT_EQ(Contents(), old);
    // One name in the folder means that the new file was removed after the failure too.
    EXPECT_EQ(pkgtest::ListNames(dir_.path()), std::vector<std::string>{"Zerith_DURAdazov.ini"});
  }
}

// If a locked file read as empty, the caller would get "" and take Game for unset although the
// file says 2. A missing file or key does give an empty value; a file that is there but cannot be
// read throws.
TEST_F(ProfileFileTest, AnUnreadableFileFailsAReadInsteadOfLookingEmpty) {
  Write("[Config]\r\nGame=2\r\n");
  BrokenWrites platform(BrokenWrites::Step::kRead);
  TProfileFile f(Path(), platform);
  EXPECT_THROW(f.ReadString("Config", "Game"), EProfileReadError);
}

}  // namespace
}  // namespace pkgui
