#pragma once
// Whole-file reading and writing with the error messages the windows show.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/texts.h"

namespace quorix::platform {

// A file operation that failed; what() is the message for the error box,
// in Japanese. Worded(translate) is the same in the user's language.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const char* pattern, std::string path = {})
      : std::runtime_error(FillIn(pattern, {path})), pattern_(pattern), path_(std::move(path)) {}
  std::string Worded(const Translate& translate) const {
    return FillIn(translate("FileError", pattern_), {path_});
  }

 private:
  const char* pattern_;
  std::string path_;
};

// The folder of the running program file, from /proc/self/exe: the path up
// to its last "/", or "/" itself for a program in the root folder. Empty
// when the system does not say (no /proc).
std::string ProgramFolder();

// The folder part of a path, by the same rule.
std::string FolderOf(const std::string& path);

// Whether anything at all stands at the path (after following links).
bool FileExists(const std::string& path);

// $XDG_CONFIG_HOME, or ~/.config where it is unset or relative.
std::string UserConfigFolder();
// $XDG_STATE_HOME, or ~/.local/state where it is unset or relative: what
// must outlive a restart but is no configuration.
std::string UserStateFolder();
// $XDG_CONFIG_DIRS (/etc/xdg where it is unset), most important first;
// relative entries do not count.
std::vector<std::string> SystemConfigFolders();

// Creates the folder and any missing parents, private to the user (0700),
// as XDG's base directory rules ask. False when it cannot.
bool CreateFolders(const std::string& path);

// Throws FileError: "ファイル <path> は開けません" when it cannot be opened
// or is not a regular file (a FIFO would block for ever, a device never
// end), "ストリームからの読み込みエラー" when reading fails or the file is
// larger than largestBytes.
std::string ReadWholeFile(const std::string& path, std::size_t largestBytes);

// Replaces the file's content as one step: a temporary file in the same
// folder is written, flushed to disk and renamed over the file, keeping its
// permissions, so that a failure leaves the old content whole. Throws
// FileError: "ファイル <path> を作成できません" when the file cannot be
// created or may not be written (no write permission for this user, or
// none for anyone), "ストリームへの書き込みエラー" when writing fails.
void ReplaceFileContents(const std::string& path, std::string_view bytes);

// Runs whileLocked holding an exclusive advisory lock (flock) on the file
// the path names, so that programs changing the file this way take turns.
// ReplaceFileContents gives the path a new file: a lock that was waited for
// on the file it replaced is let go and taken anew on the one the path
// names now. False, running nothing, where no file stands at the path;
// where one stands that cannot be locked, whileLocked runs all the same
// (its own read says what is wrong).
bool WithFileLocked(const std::string& path, const std::function<void()>& whileLocked);

}  // namespace quorix::platform
