#include "server_list.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/codepage.h"
#include "platform/files.h"

namespace quorix::app {

std::string ServerFilePathFor(const std::string& programFolder) {
  return programFolder + "/" + kServerFileName;
}

namespace {

// A byte that is no text (a NUL among them, which a hand edit can leave) is
// shown as the invalid bytes are, and ends nothing: every line and every
// other character of the file is kept.
std::string WithoutControlCharacters(std::string text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1's controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8) are no
    // text either, where a UTF-8 or UTF-16 list holds them.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F || c1) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
      i += c1 ? 1 : 0;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text of the bytes, without their mark.
std::string TextOf(std::string_view bytes, ListEncoding encoding) {
  switch (encoding) {
    case ListEncoding::kUtf8WithMark:
      return platform::ValidUtf8(bytes.substr(kUtf8Mark.size()));
    case ListEncoding::kUtf16Le:
      return platform::Utf16ToUtf8(bytes.substr(kUtf16LeMark.size()), false);
    case ListEncoding::kUtf16Be:
      return platform::Utf16ToUtf8(bytes.substr(kUtf16BeMark.size()), true);
    case ListEncoding::kUtf8:
      return platform::ValidUtf8(bytes);
    case ListEncoding::kCp932:
      break;
  }
  return platform::Cp932ToUtf8(bytes);
}

ListEncoding EncodingOf(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) {
    return ListEncoding::kUtf8WithMark;
  }
  if (bytes.starts_with(kUtf16LeMark)) {
    return ListEncoding::kUtf16Le;
  }
  if (bytes.starts_with(kUtf16BeMark)) {
    return ListEncoding::kUtf16Be;
  }
  return !IsAscii(bytes) && platform::IsUtf8(bytes) ? ListEncoding::kUtf8 : ListEncoding::kCp932;
}

}  // namespace

ServerList ReadServerList(std::string_view fileBytes) {
  ServerList list;
  list.encoding = EncodingOf(fileBytes);
  const std::string text = WithoutControlCharacters(TextOf(fileBytes, list.encoding));
  ServerEntries& entries = list.entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      continue;
    }
    entries.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
    }
    start = i + 1;
  }
  if (start < text.size()) {
    entries.push_back(text.substr(start));
  }
  return list;
}

ServerEntries ParseServerList(std::string_view fileBytes) { return ReadServerList(fileBytes).entries; }

std::string FormatServerList(const ServerEntries& entries, ListEncoding encoding) {
  std::string text;
  for (const std::string& entry : entries) {
    text += entry;
    text += "\r\n";
  }
  switch (encoding) {
    case ListEncoding::kUtf8:
      return text;
    case ListEncoding::kUtf8WithMark:
      return std::string(kUtf8Mark) + text;
    case ListEncoding::kUtf16Le:
      return std::string(kUtf16LeMark) + platform::Utf8ToUtf16(text, false);
    case ListEncoding::kUtf16Be:
      return std::string(kUtf16BeMark) + platform::Utf8ToUtf16(text, true);
    case ListEncoding::kCp932:
      break;
  }
  return platform::Utf8ToCp932(text);
}

std::optional<std::string> EntryNotKept(const ServerEntries& entries, ListEncoding encoding) {
  const ServerList again = ReadServerList(FormatServerList(entries, encoding));
  if (again.entries == entries) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i >= again.entries.size() || again.entries[i] != entries[i]) {
      return entries[i];
    }
  }
  return entries.empty() ? std::string() : entries.back();
}

ListEncoding EncodingOfServerFile(const std::string& path) {
  try {
    return ReadServerList(platform::ReadWholeFile(path, kLargestServerFileBytes)).encoding;
  } catch (const platform::FileError&) {
    return ListEncoding::kCp932;
  }
}

ServerList LoadServerListFile(const std::string& path) {
  return ReadServerList(platform::ReadWholeFile(path, kLargestServerFileBytes));
}

ServerEntries LoadServerList(const std::string& path) { return LoadServerListFile(path).entries; }

void SaveServerList(const std::string& path, const ServerEntries& entries, ListEncoding encoding) {
  if (const auto notKept = EntryNotKept(entries, encoding)) {
    throw platform::FileError(
        QUORIX_TEXT("FileError", "「%1」 はサーバ一覧のファイルの文字コードでは元のとおりに保存できないため、"
                                 "ファイルは変更しませんでした。この項目を 削除 すれば保存できます"),
        *notKept);
  }
  platform::ReplaceFileContents(path, FormatServerList(entries, encoding));
}

ServerEntries ChangeServerList(const std::string& path, const ServerEntries& fallback,
                               const std::function<void(ServerEntries&)>& change,
                               const std::function<void(const ServerEntries&)>& show) {
  ServerEntries entries;
  const auto apply = [&](ServerList base) {
    change(base.entries);
    entries = base.entries;
    show(entries);
    SaveServerList(path, entries, base.encoding);
  };
  if (!platform::WithFileLocked(path, [&] { apply(LoadServerListFile(path)); })) {
    apply({fallback, ListEncoding::kCp932});
  }
  return entries;
}


bool IsInstalledInSystemFolders(const std::string& programFolder) {
  for (const std::string_view system : {"/usr", "/bin", "/sbin", "/opt"}) {
    if (programFolder.compare(0, system.size(), system) == 0 &&
        (programFolder.size() == system.size() || programFolder[system.size()] == '/')) {
      return true;
    }
  }
  return false;
}

ServerFileLocation ChooseServerFile(const std::string& programFolder) {
  const bool known = !programFolder.empty();
  const std::string beside = ServerFilePathFor(programFolder);
  if (known && !IsInstalledInSystemFolders(programFolder) &&
      ::access(programFolder.c_str(), W_OK) == 0) {
    // A build run in place starts from the list the package installs, which
    // the build leaves beside it: public servers first.
    return {beside, {programFolder + "/" + kPackagedServerFileName}};
  }
  const std::string folder = platform::UserConfigFolder() + "/quorix";
  // A folder that cannot be made shows up as the save's own error.
  platform::CreateFolders(folder);
  ServerFileLocation location{ServerFilePathFor(folder), {}};
  for (const std::string& systemFolder : platform::SystemConfigFolders()) {
    location.sharedPaths.push_back(systemFolder + "/quorix/" + kServerFileName);
  }
  if (known) {
    location.sharedPaths.push_back(beside);
    // A build run from a folder this user cannot write (another user's
    // build tree) still starts from the list the package installs.
    location.sharedPaths.push_back(programFolder + "/" + kPackagedServerFileName);
  }
  return location;
}

std::optional<StartingServerList> FindStartingServerList(const ServerFileLocation& location) {
  if (platform::FileExists(location.path)) {
    return StartingServerList{LoadServerListFile(location.path), true};
  }
  for (const std::string& sharedPath : location.sharedPaths) {
    if (!platform::FileExists(sharedPath)) {
      continue;
    }
    // An administrator's list this user cannot read (mode 600, a FIFO, a
    // file of no list's size) is no list for them: the next one is.
    try {
      return StartingServerList{LoadServerListFile(sharedPath), false};
    } catch (const platform::FileError&) {
    }
  }
  return std::nullopt;
}

std::optional<ServerEntries> LoadOrCreateServerFile(const ServerFileLocation& location,
                                                    const ServerEntries& current) {
  const std::optional<StartingServerList> found = FindStartingServerList(location);
  if (!found) {
    SaveServerList(location.path, current);
    return std::nullopt;
  }
  // An administrator's list is copied as it is spelt.
  if (!found->usersOwn) {
    SaveServerList(location.path, found->list.entries, found->list.encoding);
  }
  return found->list.entries;
}

}  // namespace quorix::app
