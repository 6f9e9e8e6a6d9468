#include "server_list.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <unordered_map>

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

bool IsUtf16(ListEncoding encoding) {
  return encoding == ListEncoding::kUtf16Le || encoding == ListEncoding::kUtf16Be;
}

std::string_view MarkOf(ListEncoding encoding) {
  switch (encoding) {
    case ListEncoding::kUtf8WithMark:
      return kUtf8Mark;
    case ListEncoding::kUtf16Le:
      return kUtf16LeMark;
    case ListEncoding::kUtf16Be:
      return kUtf16BeMark;
    case ListEncoding::kUtf8:
    case ListEncoding::kCp932:
      break;
  }
  return {};
}

// One line's text, as the list shows it.
std::string TextOf(std::string_view line, ListEncoding encoding) {
  switch (encoding) {
    case ListEncoding::kUtf16Le:
    case ListEncoding::kUtf16Be:
      return WithoutControlCharacters(platform::Utf16ToUtf8(line, encoding == ListEncoding::kUtf16Be));
    case ListEncoding::kUtf8:
    case ListEncoding::kUtf8WithMark:
      return WithoutControlCharacters(platform::ValidUtf8(line));
    case ListEncoding::kCp932:
      break;
  }
  return WithoutControlCharacters(platform::Cp932ToUtf8(line));
}

// Text in the encoding, without a mark.
std::string BytesOf(std::string_view text, ListEncoding encoding) {
  switch (encoding) {
    case ListEncoding::kUtf16Le:
    case ListEncoding::kUtf16Be:
      return platform::Utf8ToUtf16(text, encoding == ListEncoding::kUtf16Be);
    case ListEncoding::kUtf8:
    case ListEncoding::kUtf8WithMark:
      return std::string(text);
    case ListEncoding::kCp932:
      break;
  }
  return platform::Utf8ToCp932(text);
}

// Whether a character read as UTF-8 is one a server list plausibly holds:
// Latin, Greek, Cyrillic, the punctuation around them, Japanese, Chinese and
// Korean, and the full-width forms. Code page 932 text that happens to be
// valid UTF-8 reads as rarer scripts (遙カ as U+A843, Phags-pa).
bool Plausible(char32_t c) {
  return c < 0x0530 || (c >= 0x1E00 && c < 0x2070) || (c >= 0x3000 && c < 0x3100) || (c >= 0x3400 && c < 0x4DC0) ||
         (c >= 0x4E00 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7B0) || (c >= 0xFF00 && c < 0xFFF0) || c == 0xFEFF;
}

// The code points of valid UTF-8.
std::vector<char32_t> CodePointsOf(std::string_view utf8) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    points.push_back(point);
    i += static_cast<std::size_t>(length);
  }
  return points;
}

// Judged once, for the whole file: a byte-order mark says it; else UTF-8
// where the bytes are UTF-8 throughout, not plain ASCII, and read as
// characters a list plausibly holds (or cannot be code page 932 at all);
// else code page 932, the list's own.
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
  if (IsAscii(bytes) || !platform::IsUtf8(bytes)) {
    return ListEncoding::kCp932;
  }
  const std::vector<char32_t> points = CodePointsOf(bytes);
  if (std::all_of(points.begin(), points.end(), Plausible)) {
    return ListEncoding::kUtf8;
  }
  const bool cp932 = platform::Cp932ToUtf8(bytes).find("\xEF\xBF\xBD") == std::string::npos;
  return cp932 ? ListEncoding::kCp932 : ListEncoding::kUtf8;
}

// The file's lines, split at CR, LF or CR LF (one break each) in the
// encoding's own units: a break at the very end adds no line, and a lone
// last byte of a UTF-16 file is no character and no line.
std::vector<ListLine> LinesOf(std::string_view body, ListEncoding encoding) {
  const std::size_t unit = IsUtf16(encoding) ? 2 : 1;
  const auto at = [&](std::size_t i) -> unsigned {
    if (unit == 1) {
      return static_cast<unsigned char>(body[i]);
    }
    const auto first = static_cast<unsigned char>(body[i]);
    const auto second = static_cast<unsigned char>(body[i + 1]);
    return encoding == ListEncoding::kUtf16Be ? (first << 8 | second) : (second << 8 | first);
  };
  const std::size_t end = body.size() - body.size() % unit;
  std::vector<ListLine> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < end; i += unit) {
    if (at(i) != '\r' && at(i) != '\n') {
      continue;
    }
    std::size_t breakEnd = i + unit;
    if (at(i) == '\r' && breakEnd < end && at(breakEnd) == '\n') {
      breakEnd += unit;
    }
    lines.push_back({std::string(body.substr(start, i - start)), std::string(body.substr(i, breakEnd - i))});
    i = breakEnd - unit;
    start = breakEnd;
  }
  if (start < end) {
    lines.push_back({std::string(body.substr(start, end - start)), ""});
  }
  return lines;
}

// For each entry, the line read that holds it as it is (each line once, in
// order); none for an entry that was not read.
std::vector<const ListLine*> KeptLines(const ServerEntries& entries, const ServerList& read) {
  std::unordered_map<std::string, std::deque<std::size_t>> byText;
  for (std::size_t i = 0; i < read.lines.size() && i < read.entries.size(); ++i) {
    byText[read.entries[i]].push_back(i);
  }
  std::vector<const ListLine*> kept;
  for (const std::string& entry : entries) {
    const auto found = byText.find(entry);
    if (found == byText.end() || found->second.empty()) {
      kept.push_back(nullptr);
      continue;
    }
    kept.push_back(&read.lines[found->second.front()]);
    found->second.pop_front();
  }
  return kept;
}

}  // namespace

ServerList ReadServerList(std::string_view fileBytes) {
  ServerList list;
  list.encoding = EncodingOf(fileBytes);
  list.lines = LinesOf(fileBytes.substr(MarkOf(list.encoding).size()), list.encoding);
  for (const ListLine& line : list.lines) {
    list.entries.push_back(TextOf(line.raw, list.encoding));
  }
  return list;
}

ServerEntries ParseServerList(std::string_view fileBytes) { return ReadServerList(fileBytes).entries; }

std::string FormatServerList(const ServerEntries& entries, ListEncoding encoding) {
  ServerList none;
  none.encoding = encoding;
  return FormatServerList(entries, none);
}

std::string FormatServerList(const ServerEntries& entries, const ServerList& read) {
  // A line added ends as the file's first line does; a new file's, CR LF.
  std::string lineEnd = BytesOf("\r\n", read.encoding);
  if (!read.lines.empty() && !read.lines.front().end.empty()) {
    lineEnd = read.lines.front().end;
  }
  std::string bytes(MarkOf(read.encoding));
  const std::vector<const ListLine*> kept = KeptLines(entries, read);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept[i] == nullptr) {
      bytes += BytesOf(entries[i], read.encoding) + lineEnd;
      continue;
    }
    // Byte for byte as read, line end and all; a last line read without an
    // end gets one where another follows it now.
    bytes += kept[i]->raw;
    bytes += kept[i]->end.empty() && i + 1 < entries.size() ? lineEnd : kept[i]->end;
  }
  return bytes;
}

std::optional<std::string> EntryNotKept(const ServerEntries& entries, ListEncoding encoding) {
  ServerList none;
  none.encoding = encoding;
  return EntryNotKept(entries, none);
}

std::optional<std::string> EntryNotKept(const ServerEntries& entries, const ServerList& read) {
  // Read back in the file's own encoding, never judged again: an ASCII list
  // is code page 932, whatever bytes an entry added to it makes.
  const std::vector<const ListLine*> kept = KeptLines(entries, read);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept[i] == nullptr) {
      const std::vector<ListLine> again = LinesOf(BytesOf(entries[i], read.encoding), read.encoding);
      const std::string shown = again.empty() ? std::string() : TextOf(again.front().raw, read.encoding);
      if (again.size() > 1 || shown != entries[i]) {
        return entries[i];
      }
    }
  }
  return std::nullopt;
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
  ServerList none;
  none.encoding = encoding;
  SaveServerList(path, entries, none);
}

void SaveServerList(const std::string& path, const ServerEntries& entries, const ServerList& read) {
  if (const auto notKept = EntryNotKept(entries, read)) {
    throw platform::FileError(
        QUORIX_TEXT("FileError", "「%1」 はサーバ一覧のファイルの文字コードでは元のとおりに保存できないため、"
                                 "ファイルは変更しませんでした。この項目を 削除 すれば保存できます"),
        *notKept);
  }
  platform::ReplaceFileContents(path, FormatServerList(entries, read));
}

ServerEntries ChangeServerList(const std::string& path, const ServerEntries& fallback,
                               const std::function<void(ServerEntries&)>& change,
                               const std::function<void(const ServerEntries&)>& show) {
  ServerEntries entries;
  const auto apply = [&](const ServerList& base) {
    entries = base.entries;
    change(entries);
    show(entries);
    SaveServerList(path, entries, base);
  };
  if (!platform::WithFileLocked(path, [&] { apply(LoadServerListFile(path)); })) {
    ServerList none;
    none.entries = fallback;
    apply(none);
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

ServerFileLocation ChooseServerFile(const std::string& programFolder, bool createFolder) {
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
  if (createFolder) {
    platform::CreateFolders(folder);
  }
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
  // An administrator's list is copied as it is spelt, byte for byte.
  if (!found->usersOwn) {
    SaveServerList(location.path, found->list.entries, found->list);
  }
  return found->list.entries;
}

}  // namespace quorix::app
