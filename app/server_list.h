#pragma once
// The server list file "sever.dat": one entry per line, each line ended by
// CR LF, code page 932 as the program has always written it, or UTF-8 or
// UTF-16 where an editor saved it so, with other line ends where an editor
// wrote them; it is written back as it was read, byte for byte where the
// user changed nothing.
// No Qt here, so the format can be fuzzed on its own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::app {

using ServerEntries = std::vector<std::string>;  // UTF-8

inline constexpr char kServerFileName[] = "sever.dat";
// The list the package installs as the administrator's, which a build
// leaves beside the program under this name.
inline constexpr char kPackagedServerFileName[] = "packaged-sever.dat";

// The folder, a separator and the file name; the root folder gives two
// separators in a row, which the file system takes as one.
std::string ServerFilePathFor(const std::string& programFolder);

// How a list's bytes spell its text.
enum class ListEncoding {
  kCp932,         // the list's own, and every new file's
  kUtf8,          // as Linux editors save by default
  kUtf8WithMark,  // after a byte-order mark
  kUtf16Le,       // after its byte-order mark (Notepad's "Unicode")
  kUtf16Be,
};

// One line of the file as read: its bytes in the file's encoding, and its
// line end ("" for a last line without one).
struct ListLine {
  std::string raw;
  std::string end;
};

struct ServerList {
  ServerEntries entries;
  ListEncoding encoding = ListEncoding::kCp932;
  // One for each entry as read: an entry that stays is written back byte
  // for byte, a line that was no valid text in the encoding among them.
  std::vector<ListLine> lines;
};

// The encoding, judged once for the whole file: a byte-order mark says it;
// else UTF-8 where the bytes are UTF-8 throughout, not plain ASCII, and
// read as characters a list plausibly holds (code page 932 text that
// happens to be valid UTF-8 reads as rare scripts); else code page 932.
// Then splits at CR, LF or CR LF (one break each) in the encoding's units;
// a break at the very end adds no entry, nor does a lone last byte of a
// UTF-16 file; nothing is trimmed. A byte that is not text (a NUL, another
// control character, an invalid byte) is shown as U+FFFD and ends no line.
ServerList ReadServerList(std::string_view fileBytes);
ServerEntries ParseServerList(std::string_view fileBytes);

// A new file: each entry followed by CR LF, in the encoding (its
// byte-order mark first where it has one). A character code page 932
// cannot hold becomes "?".
std::string FormatServerList(const ServerEntries& entries, ListEncoding encoding = ListEncoding::kCp932);
// A file read before: in its encoding, each entry that was read as its
// line was (bytes and line end), each new one ending as the file's first
// line does.
std::string FormatServerList(const ServerEntries& entries, const ServerList& read);

// The first entry written anew that would not read back as it is in the
// encoding (a character code page 932 cannot hold, the U+FFFD shown for a
// byte that was no text); none where every one would.
std::optional<std::string> EntryNotKept(const ServerEntries& entries, ListEncoding encoding);
std::optional<std::string> EntryNotKept(const ServerEntries& entries, const ServerList& read);

// The encoding of the file at the path; code page 932 where there is none
// or it cannot be read, as a new file would be written.
ListEncoding EncodingOfServerFile(const std::string& path);

// Larger than any list a person keeps: such a file is refused with the read
// error rather than read into memory whole.
inline constexpr std::size_t kLargestServerFileBytes = 1024 * 1024;

// Throw platform::FileError with the message the error box shows. A save
// that would not read back as it is (EntryNotKept) is refused, naming the
// entry, and leaves the file as it was.
ServerEntries LoadServerList(const std::string& path);
ServerList LoadServerListFile(const std::string& path);
void SaveServerList(const std::string& path, const ServerEntries& entries,
                    ListEncoding encoding = ListEncoding::kCp932);
void SaveServerList(const std::string& path, const ServerEntries& entries, const ServerList& read);

// One change to the list as the file holds it now, with the file locked
// against other windows and programs changing it meanwhile (the list a
// window shows may be older). show sees the changed list before it is
// saved; a window puts its own back where the save then fails. Where no
// file stands at the
// path, the change applies to fallback, the window's own list. Throws
// platform::FileError.
ServerEntries ChangeServerList(const std::string& path, const ServerEntries& fallback,
                               const std::function<void(ServerEntries&)>& change,
                               const std::function<void(const ServerEntries&)>& show);

// Where the list lives for this user.
struct ServerFileLocation {
  std::string path;  // read and saved
  // An administrator's lists to start from, first found first; never written.
  std::vector<std::string> sharedPaths;
};

// Whether the program lies in the system's own folders (a package's
// /usr/bin, an install into /usr/local or /opt). Nothing may be written
// beside such a program, by root either: the file would belong to no
// package, outlive its removal and pass for an administrator's list.
bool IsInstalledInSystemFolders(const std::string& programFolder);

// Beside the program when it was started from a folder of its own (a build
// tree, a copy in a user's folder) that the user may write, starting from
// the packaged list beside it where there is one. Otherwise (and
// when the program's folder is unknown, given as empty), as
// for any installed program, a list of the user's own in
// $XDG_CONFIG_HOME/quorix (~/.config/quorix when the variable is unset or
// not absolute), whose folder is created here when needed; it starts from
// quorix/sever.dat in $XDG_CONFIG_DIRS (/etc/xdg by default), or else from a
// sever.dat beside the program, or else from the packaged list a build left
// beside it.
// createFolder false makes nothing (quorix --check writes nothing anywhere).
ServerFileLocation ChooseServerFile(const std::string& programFolder, bool createFolder = true);

// The list the window starts from, found without writing anything: the
// user's own file where there is one (its errors thrown), else the first
// administrator's list this user can read (one that cannot be read is
// passed over); none where neither is there.
struct StartingServerList {
  ServerList list;
  bool usersOwn = false;
};
std::optional<StartingServerList> FindStartingServerList(const ServerFileLocation& location);

// The first activation's step: the list from the file when there is one;
// else, for a user's own file, the first administrator's list that can be
// read (one that cannot is passed over), which is then written to the
// user's file; else nothing, and the current list is written instead.
// Throws platform::FileError.
std::optional<ServerEntries> LoadOrCreateServerFile(const ServerFileLocation& location,
                                                    const ServerEntries& current);

}  // namespace quorix::app
