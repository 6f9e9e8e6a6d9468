#pragma once
// The server list file "sever.dat": one entry per line, each line ended by
// CR LF, code page 932. No Qt here, so the format can be fuzzed on its own.

#include <string>
#include <string_view>
#include <vector>

namespace quorix::app {

using ServerEntries = std::vector<std::string>;  // UTF-8

inline constexpr char kServerFileName[] = "sever.dat";

// The folder, a separator and the file name; the root folder gives two
// separators in a row, which the file system takes as one.
std::string ServerFilePathFor(const std::string& programFolder);

// Splits at CR, LF or CR LF (one break each); a break at the very end adds
// no entry; the text ends at the first zero byte; nothing is trimmed.
ServerEntries ParseServerList(std::string_view fileBytes);

// Each entry followed by CR LF, in code page 932.
std::string FormatServerList(const ServerEntries& entries);

// Throw platform::FileError with the message the error box shows.
ServerEntries LoadServerList(const std::string& path);
void SaveServerList(const std::string& path, const ServerEntries& entries);

}  // namespace quorix::app
