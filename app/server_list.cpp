#include "server_list.h"

#include "platform/codepage.h"
#include "platform/files.h"

namespace quorix::app {

std::string ServerFilePathFor(const std::string& programFolder) {
  return programFolder + "/" + kServerFileName;
}

ServerEntries ParseServerList(std::string_view fileBytes) {
  const std::size_t zero = fileBytes.find('\0');
  if (zero != std::string_view::npos) {
    fileBytes = fileBytes.substr(0, zero);
  }
  const std::string text = platform::Cp932ToUtf8(fileBytes);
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
  return ParseServerList(platform::ReadWholeFile(path));
}

void SaveServerList(const std::string& path, const ServerEntries& entries) {
  platform::ReplaceFileContents(path, FormatServerList(entries));
}

}  // namespace quorix::app
