#pragma once
// The server list file "sever.dat": one entry per line, each line ended by
// CR LF, code page 932. No Qt here, so the format can be fuzzed on its own.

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

// Splits at CR, LF or CR LF (one break each); a break at the very end adds
// no entry; nothing is trimmed. Code page 932, or UTF-8 after a byte-order
// mark; a byte that is not text (a NUL, another control character, an
// invalid byte) is shown as U+FFFD and ends no line.
ServerEntries ParseServerList(std::string_view fileBytes);

// Each entry followed by CR LF, in code page 932.
std::string FormatServerList(const ServerEntries& entries);

// Larger than any list a person keeps: such a file is refused with the read
// error rather than read into memory whole.
inline constexpr std::size_t kLargestServerFileBytes = 1024 * 1024;

// Throw platform::FileError with the message the error box shows.
ServerEntries LoadServerList(const std::string& path);
void SaveServerList(const std::string& path, const ServerEntries& entries);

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
ServerFileLocation ChooseServerFile(const std::string& programFolder);

// The first activation's step: the list from the file when there is one;
// else, for a user's own file, the first administrator's list that can be
// read (one that cannot is passed over), which is then written to the
// user's file; else nothing, and the current list is written instead.
// Throws platform::FileError.
std::optional<ServerEntries> LoadOrCreateServerFile(const ServerFileLocation& location,
                                                    const ServerEntries& current);

}  // namespace quorix::app
