#include "server_list.h"

#include <unistd.h>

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
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

ServerEntries ParseServerList(std::string_view fileBytes) {
  // A list a common editor saved as UTF-8 begins with its byte-order mark:
  // the mark is no part of the first entry, and the rest is UTF-8.
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  const std::string text = WithoutControlCharacters(fileBytes.starts_with(kUtf8Mark)
                                                        ? platform::ValidUtf8(fileBytes.substr(kUtf8Mark.size()))
                                                        : platform::Cp932ToUtf8(fileBytes));
  ServerEntries entries;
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
  return entries;
}

std::string FormatServerList(const ServerEntries& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    text += entry;
    text += "\r\n";
  }
  return platform::Utf8ToCp932(text);
}

ServerEntries LoadServerList(const std::string& path) {
  return ParseServerList(platform::ReadWholeFile(path, kLargestServerFileBytes));
}

void SaveServerList(const std::string& path, const ServerEntries& entries) {
  platform::ReplaceFileContents(path, FormatServerList(entries));
}

ServerEntries ChangeServerList(const std::string& path, const ServerEntries& fallback,
                               const std::function<void(ServerEntries&)>& change,
                               const std::function<void(const ServerEntries&)>& show) {
  ServerEntries entries;
  const auto apply = [&](ServerEntries base) {
    change(base);
    entries = base;
    show(entries);
    SaveServerList(path, entries);
  };
  if (!platform::WithFileLocked(path, [&] { apply(LoadServerList(path)); })) {
    apply(fallback);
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

std::optional<ServerEntries> LoadOrCreateServerFile(const ServerFileLocation& location,
                                                    const ServerEntries& current) {
  if (platform::FileExists(location.path)) {
    return LoadServerList(location.path);
  }
  for (const std::string& sharedPath : location.sharedPaths) {
    if (!platform::FileExists(sharedPath)) {
      continue;
    }
    // An administrator's list this user cannot read (mode 600, a FIFO, a
    // file of no list's size) is no list for them: the next one is.
    std::optional<ServerEntries> shared;
    try {
      shared = LoadServerList(sharedPath);
    } catch (const platform::FileError&) {
      continue;
    }
    SaveServerList(location.path, *shared);
    return shared;
  }
  SaveServerList(location.path, current);
  return std::nullopt;
}

}  // namespace quorix::app
