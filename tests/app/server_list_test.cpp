#include "app/server_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/codepage.h"
#include "platform/files.h"

namespace quorix::app {
namespace {

namespace fs = std::filesystem;

// One input and the entries it must give. The name becomes part of the test's name, so it has to
// be unique and made of letters and digits. The bytes are a std::string because some inputs hold
// NULs, which a plain char pointer would end at.
struct ParseCase {
  const char* name;
  std::string bytes;
  ServerEntries entries;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failure would print the struct
// as raw memory.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseServerListTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseServerListTest, SplitsIntoEntries) {
  EXPECT_EQ(ParseServerList(GetParam().bytes), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ParseServerListTest,
    ::testing::Values(
        ParseCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
        ParseCase{"LfAlone", "a\nb\n", {"a", "b"}},
        ParseCase{"CrAlone", "a\rb\r", {"a", "b"}},
        ParseCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
        ParseCase{"EmptyLinesStay", "a\r\n\r\n\r\nb\r\n", {"a", "", "", "b"}},
        ParseCase{"NoFinalBreak", "a\r\nb", {"a", "b"}},
        ParseCase{"EmptyFile", "", {}},
        ParseCase{"OnlyABreak", "\r\n", {""}},
        // A hand edit's NUL, or any other byte that is no text, ends
        // nothing and is shown as an invalid byte is.
        ParseCase{"AZeroByteEndsNothing", std::string("a\r\nb\0c.example\r\nd\r\n", 19),
                  {"a", "b\uFFFDc.example", "d"}},
        ParseCase{"ControlBytesAreShownReplaced", "a\x01" "b\x1B\x7F\x1F\r\n\tc\r\n",
                  {"a\uFFFDb\uFFFD\uFFFD\uFFFD", "\tc"}},
        // C1's controls, which only a UTF-8 or UTF-16 list can hold.
        ParseCase{"C1ControlsInUtf8AreShownReplaced", "\xE6\x99\x82\xC2\x85x\xC2\x9F\xC2\xA0\n",
                  {"時\uFFFDx\uFFFD\u00A0"}},
        // A common editor's UTF-8 with its byte-order mark.
        ParseCase{"Utf8WithAByteOrderMark", "\xEF\xBB\xBF" "127.0.0.2\r\n\xE6\x99\x82\xE5\x88\xBB\r\n",
                  {"127.0.0.2", "時刻"}},
        ParseCase{"Utf8MarkWithInvalidBytes", "\xEF\xBB\xBF" "a\xFF\xE6\x99\r\n", {"a\uFFFD\uFFFD\uFFFD"}},
        // Only at the very start is it a mark; later, in a file that is
        // UTF-8 throughout, it is the character it spells.
        ParseCase{"AMarkLaterIsACharacter", "a\r\n\xEF\xBB\xBF\r\n", {"a", "\uFEFF"}},
        // Linux editors save UTF-8 without a mark.
        ParseCase{"Utf8WithoutAMark", "\xE6\x99\x82\xE5\x88\xBB.example.test\n\xEF\xBD\x90\xEF\xBD\x8F\n",
                  {"時刻.example.test", "ｐｏ"}},
        // Notepad's "Unicode", and its big-endian form.
        ParseCase{"Utf16LittleEndian", std::string("\xFF\xFE\x42\x66\x3B\x52\x0D\x00\x0A\x00" "a\x00", 12),
                  {"時刻", "a"}},
        ParseCase{"Utf16BigEndian", std::string("\xFE\xFF\x66\x42\x52\x3B\x00\x0D\x00\x0A\x00" "a", 12),
                  {"時刻", "a"}},
        // A lone last byte is no character, and no entry.
        ParseCase{"Utf16WithAnOddLastByte", std::string("\xFF\xFE" "a\x00" "b", 5), {"a"}},
        ParseCase{"Utf16WithAnOddLastByteOnALineOfItsOwn",
                  std::string("\xFF\xFE" "a\x00\x0D\x00\x0A\x00" "b", 9), {"a"}},
        // Code page 932 whose bytes happen to be UTF-8 too (遙カ reads as
        // U+A843 and J): a list's characters, not a rare script.
        ParseCase{"CodePage932ThatIsAlsoUtf8", "\xEA\xA1\x83\x4A.example.jp\r\n", {"遙カ.example.jp"}},
        ParseCase{"NoTrimming", " a \t\r\n", {" a \t"}},
        ParseCase{"CodePage932", "\x8E\x9E\x8D\x8F\r\nntp\r\n", {"時刻", "ntp"}},
        ParseCase{"InvalidBytesBecomeReplacementCharacters", "a\x80\xFF" "b\r\n\x81\r\n",
                  {"a\uFFFD\uFFFDb", "\uFFFD"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Without an encoding argument the list is written in code page 932. A character it lacks becomes
// one "?", however many UTF-8 bytes it takes: the emoji has four and still gives one. So the round
// trip at the end holds only for entries the code page can express, full-width letters and an
// empty entry among them.
TEST(FormatServerListTest, EveryEntryEndsWithCrLfInCodePage932) {
  EXPECT_EQ(FormatServerList({"時刻", "", "ntp.example"}), "\x8E\x9E\x8D\x8F\r\n\r\nntp.example\r\n");
  EXPECT_EQ(FormatServerList({}), "");
  EXPECT_EQ(FormatServerList({"caf\u00E9 \U0001F600!"}), "caf? ?!\r\n");
  const ServerEntries entries = {"127.0.0.1", "時刻サーバ", "", "ｈｏｓｔ"};
  EXPECT_EQ(ParseServerList(FormatServerList(entries)), entries);
}

// Each encoding is read as what it is and written back the same way: the
// mark where there was one, every character, and nothing that would read
// back otherwise.
TEST(ServerListEncodingTest, AListIsSavedInTheEncodingItWasReadIn) {
  struct Case {
    const char* name;
    std::string bytes;  // as FormatServerList writes them: CR LF after each entry
    ListEncoding encoding;
  };
  // The ü is in no code page 932 text, so these entries survive only if the list is truly treated
  // as Unicode. The empty entry at the end checks that a final CR LF CR LF is not cut short.
  const std::string text = "時刻.example.test\r\nｐｏｏｌ．ｅｘａｍｐｌｅ．ｔｅｓｔ\r\nntp.\u00FC.example\r\n\r\n";
  // 8E is a continuation byte in UTF-8 and cannot start a character, so these bytes cannot be
  // mistaken for UTF-8 without a mark. The pure ASCII case below fits both encodings and counts as
  // code page 932, which means that an ASCII list also refuses an entry such as "ntp.ü.example".
  const std::string cp932 = "\x8E\x9E\x8D\x8F.example.test\r\n\x82\xCD\r\n";
  for (const Case& c : {Case{"Utf8", text, ListEncoding::kUtf8},
                        Case{"Utf8WithItsMark", "\xEF\xBB\xBF" + text, ListEncoding::kUtf8WithMark},
                        Case{"Utf16Le", "\xFF\xFE" + platform::Utf8ToUtf16(text, false), ListEncoding::kUtf16Le},
                        Case{"Utf16Be", "\xFE\xFF" + platform::Utf8ToUtf16(text, true), ListEncoding::kUtf16Be},
                        Case{"CodePage932", cp932, ListEncoding::kCp932},
                        Case{"Ascii", "ntp.example\r\n", ListEncoding::kCp932}}) {
    SCOPED_TRACE(c.name);
    const ServerList read = ReadServerList(c.bytes);
    EXPECT_EQ(read.encoding, c.encoding);
    // The two code page 932 cases carry other text than the Unicode ones, so their content is
    // checked by the byte-for-byte round trip below.
    if (c.encoding != ListEncoding::kCp932) {
      EXPECT_EQ(read.entries, (ServerEntries{"時刻.example.test", "ｐｏｏｌ．ｅｘａｍｐｌｅ．ｔｅｓｔ", "ntp.ü.example", ""}));
    }
    EXPECT_EQ(EntryNotKept(read.entries, read.encoding), std::nullopt);
    EXPECT_EQ(FormatServerList(read.entries, read.encoding), c.bytes);
    // A Japanese entry fits all the encodings, so adding one must never change how the file reads
    // back. The ASCII list is the delicate one: with this entry it holds its first bytes above 7F,
    // and they must be recognised as code page 932 on the next read.
    ServerEntries more = read.entries;
    more.push_back("時刻2.example");
    EXPECT_EQ(ReadServerList(FormatServerList(more, read.encoding)).entries, more);
  }
  // What code page 932 cannot hold, and what stood for a byte that was no
  // text, would read back otherwise: named, and never written.
  EXPECT_EQ(EntryNotKept({"a", "ntp.\u00FC.example", "\U0001F600"}, ListEncoding::kCp932), "ntp.\u00FC.example");
  EXPECT_EQ(EntryNotKept({"a\uFFFDb"}, ListEncoding::kCp932), "a\uFFFDb");
  EXPECT_EQ(EntryNotKept({"ntp.\u00FC.example"}, ListEncoding::kUtf8), std::nullopt);
}

// The separator is added without looking at the folder's end, hence the double slash for the root,
// which Linux resolves to the same file. A program directly in the root has "/" for its folder,
// not an empty string; an empty folder has another meaning to ChooseServerFile.
TEST(ServerFilePathTest, FolderThenSeparatorThenName) {
  EXPECT_EQ(ServerFilePathFor("/opt/quorix"), "/opt/quorix/sever.dat");
  EXPECT_EQ(ServerFilePathFor("/"), "//sever.dat");
  EXPECT_EQ(platform::FolderOf("/opt/quorix/quorix"), "/opt/quorix");
  EXPECT_EQ(platform::FolderOf("/quorix"), "/");
  EXPECT_EQ(platform::ProgramFolder(), fs::canonical("/proc/self/exe").parent_path().string());
}

// Gives each test an empty folder and the path of a list in it. The list itself does not exist
// until a test writes it, and several tests rely on that.
class ServerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders, and
    // the test's name does so within one process. The folder is removed before it is made, in case
    // an earlier run with the same id was stopped before its tear-down.
    folder_ = fs::temp_directory_path() /
              ("quorix-list-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = ServerFilePathFor(folder_.string());
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Reads in binary so that CR LF and encoding bytes are compared as they lie on disk. A file that
  // cannot be opened gives an empty string, the same as an empty file.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Counts whatever lies directly in the folder, subfolders included. A result of 1 after a save
  // shows that the list is there and nothing temporary was left beside it.
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }

  fs::path folder_;
  std::string path_;
};

TEST_F(ServerFileTest, SaveThenLoadGivesTheSameList) {
  const ServerEntries entries = {"127.0.0.1", "", "時刻"};
  SaveServerList(path_, entries);
  EXPECT_EQ(Read(path_), "127.0.0.1\r\n\r\n\x8E\x9E\x8D\x8F\r\n");
  EXPECT_EQ(LoadServerList(path_), entries);
  EXPECT_EQ(FilesInFolder(), 1u);
}

// A list a Linux editor saved (UTF-8, no mark, LF) keeps the user's
// Japanese and its line ends through a change, and a save that cannot keep
// a character leaves the file as it was.
TEST_F(ServerFileTest, AChangeKeepsTheFilesEncodingAndRefusesWhatItCannotKeep) {
  const std::string utf8 = "時刻.example.test\nｐｏｏｌ．ｅｘａｍｐｌｅ．ｔｅｓｔ\n";
  { std::ofstream(path_, std::ios::binary) << utf8; }
  ChangeServerList(path_, {}, [](ServerEntries& entries) { entries.push_back("ntp.\u00FC.example"); },
                   [](const ServerEntries&) {});
  EXPECT_EQ(Read(path_), "時刻.example.test\nｐｏｏｌ．ｅｘａｍｐｌｅ．ｔｅｓｔ\nntp.\u00FC.example\n");

  const std::string cp932 = "\x8E\x9E\x8D\x8F\r\n";
  { std::ofstream(path_, std::ios::binary) << cp932; }
  try {
    ChangeServerList(path_, {}, [](ServerEntries& entries) { entries.push_back("ntp.\u00FC.example"); },
                     [](const ServerEntries&) {});
    ADD_FAILURE() << "saved what code page 932 cannot hold";
  } catch (const platform::FileError& error) {
    EXPECT_STREQ(error.what(), "「ntp.\u00FC.example」 はサーバ一覧のファイルの文字コードでは元のとおりに保存できないため、"
                               "ファイルは変更しませんでした。この項目を 削除 すれば保存できます");
  }
  EXPECT_EQ(Read(path_), cp932);
  EXPECT_EQ(EncodingOfServerFile(path_), ListEncoding::kCp932);
  EXPECT_EQ(EncodingOfServerFile(path_ + ".none"), ListEncoding::kCp932);
}

TEST_F(ServerFileTest, TwoProcessesChangingTheListTogetherLoseNothing) {
  // Each process adds 40 entries of its own and deletes 10 of the shared
  // ones, one change at a time, as two windows' 追加 and 削除 would.
  ServerEntries start = {"keep", "時刻"};
  for (int i = 0; i < 20; ++i) {
    start.push_back("del-" + std::to_string(i));
  }
  SaveServerList(path_, start);
  // Both processes run this at once, so each change must read the file, edit it and save it as one
  // step; a process saving entries read earlier would wipe out what the other had added meanwhile.
  const auto work = [this](char who, int firstDeleted) {
    for (int i = 0; i < 40; ++i) {
      ChangeServerList(
          path_, {}, [&](ServerEntries& entries) { entries.push_back(who + std::to_string(i)); },
          [](const ServerEntries&) {});
      if (i % 4 == 0) {
        // A deletion follows every fourth addition, for i = 0, 4, ... 36, which makes ten. The
        // parent starts at 0 and takes del-0 to del-9, the child starts at 10 and takes del-10 to
        // del-19. The ranges must not overlap, because erase needs an entry that is really found.
        const std::string doomed = "del-" + std::to_string(firstDeleted + i / 4);
        ChangeServerList(
            path_, {},
            [&](ServerEntries& entries) {
              entries.erase(std::find(entries.begin(), entries.end(), doomed));
            },
            [](const ServerEntries&) {});
      }
    }
  };
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    work('b', 10);
    // Leaves without returning into GoogleTest. A child that returned would run the tear-down,
    // deleting the folder under the parent, and then go on with the remaining tests.
    std::_Exit(0);
  }
  work('a', 0);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const ServerEntries final = LoadServerList(path_);
  // The order in which the two processes get their turns differs from run to run, so only the
  // sorted contents can be compared. What must remain is the two entries that nobody deletes and
  // 40 from each process, 82 in all.
  ServerEntries sorted = final;
  std::sort(sorted.begin(), sorted.end());
  ServerEntries expected = {"keep", "時刻"};
  for (int i = 0; i < 40; ++i) {
    expected.push_back("a" + std::to_string(i));
    expected.push_back("b" + std::to_string(i));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  // Still the file's format: code page 932, CR LF.
  EXPECT_EQ(Read(path_), FormatServerList(final));
  EXPECT_EQ(FilesInFolder(), 1u);
}

// With no file to read, the edit is applied to the list passed in, {"a"}, and the file is created
// from the outcome. The caller gets the edited list twice, through the function and as the return
// value, and both must match what was saved.
TEST_F(ServerFileTest, AChangeWithoutAFileAppliesToTheWindowsListAndShowsItBeforeTheSave) {
  ServerEntries shown;
  const ServerEntries result = ChangeServerList(
      path_, {"a"}, [](ServerEntries& entries) { entries.push_back("b"); },
      [&shown](const ServerEntries& entries) { shown = entries; });
  EXPECT_EQ(result, (ServerEntries{"a", "b"}));
  EXPECT_EQ(shown, result);
  EXPECT_EQ(Read(path_), "a\r\nb\r\n");
}

// A list edited by hand with a NUL inside a line: the next 追加 keeps that
// line byte for byte, and every other.
TEST_F(ServerFileTest, AChangeToAListWithANulInsideKeepsEveryLine) {
  const std::string lines[] = {"127.0.0.2", "ntp.nict.jp", "time.example", "時刻.example"};
  std::string file = std::string("b\0c.example\r\n", 13);
  for (const std::string& line : lines) {
    file += platform::Utf8ToCp932(line) + "\r\n";
  }
  { std::ofstream(path_, std::ios::binary) << file; }
  ChangeServerList(
      path_, {}, [](ServerEntries& entries) { entries.push_back("new"); }, [](const ServerEntries&) {});
  EXPECT_EQ(Read(path_), file + "new\r\n");
  // That entry deleted, the rest is saved whole.
  ChangeServerList(
      path_, {}, [](ServerEntries& entries) { entries.erase(entries.begin()); }, [](const ServerEntries&) {});
  EXPECT_EQ(LoadServerList(path_), (ServerEntries{"127.0.0.2", "ntp.nict.jp", "time.example", "時刻.example", "new"}));
}

// Every byte a file had stays where the user changed nothing: a line that
// is no valid text in the file's encoding, its line ends, its encoding as
// judged once when it was read; what is added is written in that encoding.
TEST_F(ServerFileTest, AChangeKeepsEveryByteOfTheLinesItLeaves) {
  struct Case {
    const char* name;
    std::string before;
    std::function<void(ServerEntries&)> change;
    std::string after;
  };
  const auto adding = [](std::string entry) { return [entry](ServerEntries& entries) { entries.push_back(entry); }; };
  const auto deleting = [](std::string entry) {
    return [entry](ServerEntries& entries) { entries.erase(std::find(entries.begin(), entries.end(), entry)); };
  };
  const std::string nippon = "\x93\xFA\x96\x7B.jp";  // 日本.jp in code page 932: no UTF-8
  const std::string haruka = "\xEA\xA1\x83\x4A";      // 遙カ in code page 932: UTF-8 too
  const Case cases[] = {
      {"Utf8MarkWithALineInCodePage932", "\xEF\xBB\xBF" "ntp.example\r\n" + nippon + "\r\n", adding("time.example"),
       "\xEF\xBB\xBF" "ntp.example\r\n" + nippon + "\r\ntime.example\r\n"},
      {"Utf16WithAnOddLastByte", std::string("\xFF\xFE" "a\x00\x0D\x00\x0A\x00" "b", 9), adding("c"),
       std::string("\xFF\xFE" "a\x00\x0D\x00\x0A\x00" "c\x00\x0D\x00\x0A\x00", 14)},
      {"CodePage932ThatIsAlsoUtf8", haruka + ".example.jp\r\n", adding("時刻.jp"),
       haruka + ".example.jp\r\n\x8E\x9E\x8D\x8F.jp\r\n"},
      {"AnAsciiListTakesWhatCodePage932Holds", "ntp.example\r\n", adding("遙カ.jp"),
       "ntp.example\r\n" + haruka + ".jp\r\n"},
      {"AUtf8ListTakesWhatCodePage932CannotHold", "時刻.jp\n", adding("ntp.\u00FC.example"),
       "時刻.jp\nntp.\u00FC.example\n"},
      {"DeletingBesideALineThatIsNoText", "\x81\r\nntp.a\r\nntp.b\r\n", deleting("ntp.a"), "\x81\r\nntp.b\r\n"},
      {"LineEndsAsRead", "a\nb\rc\r\n", adding("d"), "a\nb\rc\r\nd\n"},
      {"NoFinalLineEnd", "a\r\nb", adding("c"), "a\r\nb\r\nc\r\n"},
      {"Utf16BigEndianKeptAsItWas", "\xFE\xFF" + platform::Utf8ToUtf16("a\nntp.\u00FC.example\n", true),
       deleting("a"), "\xFE\xFF" + platform::Utf8ToUtf16("ntp.\u00FC.example\n", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.before; }
    const ServerEntries changed = ChangeServerList(path_, {}, c.change, [](const ServerEntries&) {});
    EXPECT_EQ(Read(path_), c.after);
    EXPECT_EQ(LoadServerList(path_), changed);
  }
}

// A list file its user made read-only stays as it is, for root as well.
TEST_F(ServerFileTest, AReadOnlyListIsNotReplaced) {
  SaveServerList(path_, {"kept"});
  // Replacing a file takes write permission on its folder, not on the file, so the file's own mode
  // would not stop a save by itself. It has to be checked, and the error gives that reason on a
  // second line under the general message.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  try {
    ChangeServerList(
        path_, {}, [](ServerEntries& entries) { entries.push_back("new"); }, [](const ServerEntries&) {});
    FAIL() << "no error";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(std::string(error.what()), "ファイル " + path_ + " を作成できません\n"
                                         "このファイルは読み取り専用です (このユーザーには書き込みの許可がありません)");
  }
  EXPECT_EQ(Read(path_), "kept\r\n");
  EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(ServerFileTest, SaveKeepsThePermissionsOfTheFileItReplaces) {
  SaveServerList(path_, {"old"});
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  SaveServerList(path_, {"new"});
  struct stat status {};
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  // The mask drops the file type and leaves the permission bits. 0640 differs from the 0644 that a
  // new file gets under the usual umask of 022, so the mode must have been carried over from the
  // replaced file.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(Read(path_), "new\r\n");
}

TEST_F(ServerFileTest, NewFileTakesTheModeThatTheUmaskGivesAndLeavesTheUmaskAlone) {
  const mode_t previous = ::umask(027);
  SaveServerList(path_, {"new"});
  // The umask can be read only by setting another, so this one call fetches the mask left by the
  // save and restores the old one, before a check can fail. The mask belongs to the whole process
  // and would otherwise reach later tests. The mode expected below is 0666 without the bits of
  // 027, which is 0640.
  const mode_t during = ::umask(previous);
  EXPECT_EQ(during, 027u);
  struct stat status {};
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Putting a new file in place of the link's own name would leave the real list untouched and lose
// the link. The save therefore has to follow the link and replace its target.
TEST_F(ServerFileTest, SaveThroughASymbolicLinkReplacesTheFileItNames) {
  const std::string real = (folder_ / "real.dat").string();
  SaveServerList(real, {"old"});
  fs::create_symlink(real, path_);
  SaveServerList(path_, {"new"});
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Read(real), "new\r\n");
}

TEST_F(ServerFileTest, FolderThatCannotBeWrittenGivesTheCreateMessage) {
  // A save does not make a missing folder; ChooseServerFile does that for the user's own list. No
  // known reason applies here, so the message has only its first line.
  const std::string missing = ServerFilePathFor((folder_ / "no-such-folder").string());
  try {
    SaveServerList(missing, {"a"});
    FAIL() << "no error";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(std::string(error.what()), "ファイル " + missing + " を作成できません");
  }
}

TEST_F(ServerFileTest, UnopenableAndUnreadableFilesGiveTheirMessages) {
  // Turns success into the text "no error", so that both outcomes can be compared in one line. At
  // the first call below the path does not exist yet.
  const auto messageOf = [](const std::string& path) -> std::string {
    try {
      LoadServerList(path);
    } catch (const platform::FileError& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(messageOf(path_), "ファイル " + path_ + " は開けません");
  // Opens, but every read fails.
  EXPECT_EQ(messageOf("/proc/self/mem"), "ストリームからの読み込みエラー");

  // Only a regular file is a list: a FIFO would block the first activation
  // for ever, a device would never end.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(messageOf(path_), "ファイル " + path_ + " は開けません");
  fs::remove(path_);
  fs::create_symlink("/dev/zero", path_);
  EXPECT_EQ(messageOf(path_), "ファイル " + path_ + " は開けません");
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_EQ(messageOf(path_), "ファイル " + path_ + " は開けません");
  fs::remove(path_);

  // Larger than any list a person keeps: refused, not read into memory.
  std::ofstream(path_, std::ios::binary) << "ntp.example\r\n";
  // Growing a file this way fills it with zero bytes without writing them out, so even the
  // 300-fold size below costs next to nothing. The limit is inclusive: exactly that many bytes
  // still load, and one more is refused with the read error, not the open error.
  fs::resize_file(path_, kLargestServerFileBytes);
  EXPECT_EQ(messageOf(path_), "no error");
  fs::resize_file(path_, kLargestServerFileBytes + 1);
  EXPECT_EQ(messageOf(path_), "ストリームからの読み込みエラー");
  fs::resize_file(path_, 300 * kLargestServerFileBytes);
  EXPECT_EQ(messageOf(path_), "ストリームからの読み込みエラー");
}

TEST_F(ServerFileTest, SaveThatFailsPartWayLeavesThePreviousFileWhole) {
  const ServerEntries previous = {"127.0.0.1", "ntp.example", "時刻"};
  SaveServerList(path_, previous);
  const std::string before = Read(path_);

  // A file size limit stops the write after 64 bytes, as a full disk would.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit oldLimit{};
  ::getrlimit(RLIMIT_FSIZE, &oldLimit);
  rlimit small = oldLimit;
  // Only the soft limit is lowered, since an ordinary user could not raise the hard one again.
  // Going past it sends SIGXFSZ, which would end the process; with the signal ignored, the write
  // fails instead. The new list takes 20 times 35 bytes, 700 in all, and so is cut off well
  // inside, while the previous one has 30.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The message is kept and compared only after the limit and the signal handler are back, because
  // the limit also covers the test's own output when that goes to a file.
  std::string error;
  try {
    SaveServerList(path_, ServerEntries(20, "a-long-enough-server-name.example"));
  } catch (const platform::FileError& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &oldLimit);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(error, "ストリームへの書き込みエラー");
  EXPECT_EQ(Read(path_), before);
  EXPECT_EQ(FilesInFolder(), 1u) << "the temporary file must not stay behind";
}

// Where each user's list lives. Run by CTest as an ordinary user: root may
// write any folder, so the program's folder would always count as writable.
class ServerFileChoice : public ServerFileTest {
 protected:
  // The base class comes first, since the folders here lie inside the one it makes. The folder
  // named as system configuration is not created, so no shared list is found there unless a test
  // points the variable elsewhere.
  void SetUp() override {
    ServerFileTest::SetUp();
    ASSERT_FALSE(::access("/", W_OK) == 0) << "run as an ordinary user (tests/support/as_ordinary_user.sh)";
    program_ = folder_ / "bin";
    home_ = folder_ / "home";
    fs::create_directories(program_);
    fs::create_directories(home_);
    SetVariable("HOME", home_.c_str());
    SetVariable("XDG_CONFIG_HOME", nullptr);
    // The machine's own /etc/xdg stays out of it.
    systemConfig_ = folder_ / "etc-xdg";
    SetVariable("XDG_CONFIG_DIRS", systemConfig_.c_str());
  }
  void TearDown() override {
    // A test may have taken write permission from this folder, and files inside it could then not
    // be removed. It must be given back before the base class deletes the tree.
    fs::permissions(program_, fs::perms::owner_all);
    for (auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    ServerFileTest::TearDown();
  }
  void SetVariable(const std::string& name, const char* value) {
    // Only the first change of a variable records its old value; a later one would record the
    // test's own value and restore that. The value is copied, as the pointer from getenv may not
    // outlive the next setenv, and an empty optional stands for a variable that was not set. A
    // null value unsets.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
  }
  // Replaces all the permission bits with 0500, so a test has to put its files into the folder
  // before calling this.
  void MakeProgramFolderReadOnly() {
    fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_exec);
  }

  fs::path program_;
  fs::path home_;
  fs::path systemConfig_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ServerFileChoice, WritableProgramFolderKeepsTheListBesideTheProgram) {
  const auto location = ChooseServerFile(program_.string());
  EXPECT_EQ(location.path, (program_ / "sever.dat").string());
  EXPECT_EQ(location.sharedPaths, std::vector<std::string>{(program_ / "packaged-sever.dat").string()});
  EXPECT_FALSE(fs::exists(home_ / ".config"));
  // A build's first start: the packaged list beside it where the build left
  // one, the designed list where it did not.
  EXPECT_EQ(LoadOrCreateServerFile(location, {"designed"}), std::nullopt);
  // An empty optional says that no list was found and that the one passed in has been written; a
  // value is a list read from a file. The new file is removed next because an existing list of the
  // user's own wins over the packaged one.
  EXPECT_EQ(Read(location.path), "designed\r\n");
  fs::remove(location.path);
  std::ofstream(program_ / "packaged-sever.dat") << "ntp.nict.jp\r\n";
  EXPECT_EQ(LoadOrCreateServerFile(location, {"designed"}), (ServerEntries{"ntp.nict.jp"}));
  EXPECT_EQ(Read(location.path), "ntp.nict.jp\r\n");
}

TEST_F(ServerFileChoice, OnlyAProgramInAFolderOfItsOwnKeepsItsListBesideIt) {
  const fs::path userBin = home_ / ".local/bin";
  const fs::path readOnly = home_ / "read-only";
  fs::create_directories(userBin);
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string own = (home_ / ".config/quorix/sever.dat").string();
  struct Case {
    std::string folder;
    std::string expected;
  };
  // Being writable is enough for the build tree and for the user's own bin folder. The read-only
  // folder and the system's folders both lead to the list in the configuration folder.
  for (const Case& c : {Case{program_.string(), (program_ / "sever.dat").string()},  // a build tree
                        Case{userBin.string(), (userBin / "sever.dat").string()},
                        Case{readOnly.string(), own},
                        Case{"/usr/bin", own},
                        Case{"/usr/local/bin", own}}) {
    EXPECT_EQ(ChooseServerFile(c.folder).path, c.expected) << c.folder;
  }
  fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(ServerFileChoice, ReadOnlyProgramFolderGivesEachUserAListInTheConfigFolder) {
  MakeProgramFolderReadOnly();
  struct Case {
    const char* xdgConfigHome;  // nullptr: unset
    fs::path expected;
  };
  const fs::path xdg = folder_ / "xdg";
  // The XDG rules count an empty variable as unset and ignore a relative path, so the last two
  // cases fall back to .config under the home folder.
  for (const Case& c : {Case{nullptr, home_ / ".config/quorix/sever.dat"},
                        Case{xdg.c_str(), xdg / "quorix/sever.dat"},
                        Case{"relative/config", home_ / ".config/quorix/sever.dat"},
                        Case{"", home_ / ".config/quorix/sever.dat"}}) {
    SetVariable("XDG_CONFIG_HOME", c.xdgConfigHome);
    const auto location = ChooseServerFile(program_.string());
    EXPECT_EQ(location.path, c.expected.string()) << (c.xdgConfigHome ? c.xdgConfigHome : "unset");
    // The order is the order of search: the system configuration, then a list beside the program,
    // then the packaged one. Here the list beside the program is a shared starting point, because
    // this user cannot write it.
    EXPECT_EQ(location.sharedPaths,
              (std::vector<std::string>{(systemConfig_ / "quorix/sever.dat").string(),
                                        (program_ / "sever.dat").string(),
                                        (program_ / "packaged-sever.dat").string()}));
    EXPECT_TRUE(fs::is_directory(c.expected.parent_path()));
    // The folder exists as soon as the path is chosen, before anything is saved, and is open to
    // its owner alone (0700).
    EXPECT_EQ(fs::status(c.expected.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
  }
}

// Another user's build tree: the packaged list the build left there is the
// first list of this user's own, not the designed one.
TEST_F(ServerFileChoice, ABuildInAFolderThisUserCannotWriteStartsFromThePackagedList) {
  std::ofstream(program_ / "packaged-sever.dat", std::ios::binary) << "ntp.nict.jp\r\n";
  MakeProgramFolderReadOnly();
  const auto location = ChooseServerFile(program_.string());
  EXPECT_EQ(location.path, (home_ / ".config/quorix/sever.dat").string());
  EXPECT_EQ(LoadOrCreateServerFile(location, {"designed"}), (ServerEntries{"ntp.nict.jp"}));
  EXPECT_EQ(Read(location.path), "ntp.nict.jp\r\n");
}

TEST_F(ServerFileChoice, FirstActivationStartsFromTheAdministratorsListWhenThereIsOne) {
  std::ofstream(program_ / "sever.dat", std::ios::binary) << "127.0.0.9\r\nntp.example\r\n";
  MakeProgramFolderReadOnly();
  const auto location = ChooseServerFile(program_.string());
  EXPECT_EQ(LoadOrCreateServerFile(location, {"default"}),
            (ServerEntries{"127.0.0.9", "ntp.example"}));
  EXPECT_EQ(Read(location.path), "127.0.0.9\r\nntp.example\r\n");
  EXPECT_EQ(Read((program_ / "sever.dat").string()), "127.0.0.9\r\nntp.example\r\n");

  // From then on the user's own list is the one read, and the one saved.
  SaveServerList(location.path, {"mine"});
  EXPECT_EQ(LoadOrCreateServerFile(location, {"default"}), (ServerEntries{"mine"}));
  EXPECT_EQ(Read((program_ / "sever.dat").string()), "127.0.0.9\r\nntp.example\r\n");
}

// An administrator's list in UTF-16 or UTF-8, with characters code page
// 932 cannot hold, is the user's first list byte for byte.
TEST_F(ServerFileChoice, TheAdministratorsListIsCopiedByteForByte) {
  for (const std::string& list :
       {"\xFF\xFE" + platform::Utf8ToUtf16("ntp.\u00FC.example\n時刻.jp\n", false),
        std::string("ntp.\u00FC.example\n時刻.jp")}) {
    fs::remove_all(home_ / ".config/quorix");
    std::ofstream(program_ / "sever.dat", std::ios::binary | std::ios::trunc) << list;
    MakeProgramFolderReadOnly();
    const auto location = ChooseServerFile(program_.string());
    EXPECT_EQ(LoadOrCreateServerFile(location, {"default"}), (ServerEntries{"ntp.\u00FC.example", "時刻.jp"}));
    EXPECT_EQ(Read(location.path), list);
    fs::permissions(program_, fs::perms::owner_all);
  }
}

TEST_F(ServerFileChoice, TheAdministratorsListInTheSystemConfigFoldersComesFirst) {
  const fs::path second = folder_ / "etc-xdg-2";
  // The relative entry is ignored and the next folder does not exist, so the search goes on to the
  // third. Its list must win over the one beside the program.
  SetVariable("XDG_CONFIG_DIRS", ("relative:" + systemConfig_.string() + ":" + second.string()).c_str());
  fs::create_directories(second / "quorix");
  std::ofstream(second / "quorix/sever.dat", std::ios::binary) << "second\r\n";
  std::ofstream(program_ / "sever.dat", std::ios::binary) << "beside\r\n";
  MakeProgramFolderReadOnly();
  const auto location = ChooseServerFile(program_.string());
  EXPECT_EQ(LoadOrCreateServerFile(location, {"default"}), (ServerEntries{"second"}));
  EXPECT_EQ(Read(location.path), "second\r\n");
}

TEST_F(ServerFileChoice, AnAdministratorsListThatCannotBeReadIsPassedOverForTheNext) {
  const fs::path unreadable = folder_ / "etc-unreadable";
  const fs::path fifo = folder_ / "etc-fifo";
  const fs::path readable = folder_ / "etc-readable";
  for (const fs::path& config : {unreadable, fifo, readable}) {
    fs::create_directories(config / "quorix");
  }
  std::ofstream(unreadable / "quorix/sever.dat", std::ios::binary) << "unreadable\r\n";
  fs::permissions(unreadable / "quorix/sever.dat", fs::perms::none);
  ASSERT_EQ(::mkfifo((fifo / "quorix/sever.dat").c_str(), 0600), 0);
  SetVariable("XDG_CONFIG_DIRS", (unreadable.string() + ":" + fifo.string()).c_str());
  MakeProgramFolderReadOnly();

  // None that can be read: the current list, as with none at all.
  auto location = ChooseServerFile(program_.string());
  EXPECT_EQ(LoadOrCreateServerFile(location, {"default"}), std::nullopt);
  EXPECT_EQ(Read(location.path), "default\r\n");

  // The call above saved "default" as the user's own list, which would now be read before any
  // shared one. The location is chosen again as well, since it holds the shared paths taken from
  // the variable when it was made.
  fs::remove(location.path);
  std::ofstream(readable / "quorix/sever.dat", std::ios::binary) << "readable\r\n";
  SetVariable("XDG_CONFIG_DIRS",
              (unreadable.string() + ":" + fifo.string() + ":" + readable.string()).c_str());
  location = ChooseServerFile(program_.string());
  EXPECT_EQ(LoadOrCreateServerFile(location, {"default"}), (ServerEntries{"readable"}));
  EXPECT_EQ(Read(location.path), "readable\r\n");
}

// An empty folder means unknown. No path is built from it, so the two candidates beside the
// program drop out of the shared paths.
TEST_F(ServerFileChoice, AProgramWhoseFolderIsUnknownUsesTheUsersList) {
  const auto location = ChooseServerFile(std::string());
  EXPECT_EQ(location.path, (home_ / ".config/quorix/sever.dat").string());
  EXPECT_EQ(location.sharedPaths,
            std::vector<std::string>{(systemConfig_ / "quorix/sever.dat").string()});
}

TEST_F(ServerFileChoice, FirstActivationWithoutAnAdministratorsListWritesTheCurrentList) {
  MakeProgramFolderReadOnly();
  const auto location = ChooseServerFile(program_.string());
  EXPECT_EQ(LoadOrCreateServerFile(location, {"a", "b"}), std::nullopt);
  EXPECT_EQ(Read(location.path), "a\r\nb\r\n");
  EXPECT_FALSE(fs::exists(program_ / "sever.dat"));
}

// The file is there and may be written; its folder may not: the message
// says which, as root would never see it.
TEST_F(ServerFileChoice, AListInAFolderThisUserCannotWriteSaysSo) {
  SaveServerList(path_, {"kept"});
  // The list itself stays writable; it is the folder that now refuses a new file. The mode is put
  // back before the checks, so that the tear-down can delete the folder.
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  std::string message;
  try {
    SaveServerList(path_, {"new"});
  } catch (const platform::FileError& error) {
    message = error.what();
  }
  ::chmod(folder_.c_str(), 0755);
  EXPECT_EQ(message, "ファイル " + path_ + " を作成できません\n"
                     "このファイルのあるフォルダには書き込めません (読み取り専用か、書き込みの許可がありません)");
  EXPECT_EQ(Read(path_), "kept\r\n");
}

TEST_F(ServerFileChoice, ConfigFolderThatCannotBeMadeGivesTheCreateMessageWithThatPath) {
  MakeProgramFolderReadOnly();
  // A plain file where the folder should be makes its creation fail. Choosing the path does not
  // report that; the error comes from the first attempt to write there, and names the chosen path.
  std::ofstream(home_ / ".config") << "a file, not a folder";
  const auto location = ChooseServerFile(program_.string());
  try {
    LoadOrCreateServerFile(location, {"a"});
    ADD_FAILURE() << "no error";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(std::string(error.what()), "ファイル " + location.path + " を作成できません");
  }
}

// Run by whoever runs the tests, root too: root may write /usr/bin, and
// still nothing goes there.
TEST_F(ServerFileTest, ProgramInTheSystemsFoldersNeverKeepsItsListThere) {
  // This test uses the plain fixture because the other one refuses to run as root, so it saves and
  // restores the variables itself.
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  ::setenv("HOME", folder_.c_str(), 1);
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> config = savedConfig ? std::optional<std::string>(savedConfig) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  for (const char* system : {"/usr/bin", "/usr/local/bin", "/opt/quorix/bin"}) {
    EXPECT_TRUE(IsInstalledInSystemFolders(system)) << system;
    EXPECT_EQ(ChooseServerFile(system).path, (folder_ / ".config/quorix/sever.dat").string()) << system;
  }
  // The folder is judged by its path and need not exist. "/usr2/bin" begins with the same letters
  // as "/usr" but is not inside it, so the comparison has to stop at whole folder names.
  for (const char* own : {"/usr2/bin", "/home/ann/.local/bin", "/work/quorix/build/app", "/"}) {
    EXPECT_FALSE(IsInstalledInSystemFolders(own)) << own;
  }
  ::setenv("HOME", home.c_str(), 1);
  config ? ::setenv("XDG_CONFIG_HOME", config->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorix::app
