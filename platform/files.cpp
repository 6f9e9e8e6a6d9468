#include "files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/descriptor.h"

namespace quorix::platform {
namespace {

FileError CannotCreate(const std::string& path) {
  return FileError(QUORIX_TEXT("FileError", "ファイル %1 を作成できません"), path);
}
// The same, with why, where the user would otherwise look for the wrong
// problem: the file is there.
FileError CannotCreateReadOnlyFile(const std::string& path) {
  return FileError(QUORIX_TEXT("FileError", "ファイル %1 を作成できません\n"
                                            "このファイルは読み取り専用です (このユーザーには書き込みの許可がありません)"),
                   path);
}
FileError CannotCreateInFolder(const std::string& path) {
  return FileError(QUORIX_TEXT("FileError", "ファイル %1 を作成できません\n"
                                            "このファイルのあるフォルダには書き込めません (読み取り専用か、書き込みの許可がありません)"),
                   path);
}
FileError CannotOpen(const std::string& path) {
  return FileError(QUORIX_TEXT("FileError", "ファイル %1 は開けません"), path);
}
FileError WriteFailed() { return FileError(QUORIX_TEXT("FileError", "ストリームへの書き込みエラー")); }
FileError ReadFailed() { return FileError(QUORIX_TEXT("FileError", "ストリームからの読み込みエラー")); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The mode a plain create would give. umask() can only be read by setting
// it, for every thread of the process at once; the kernel shows it here.
mode_t ModeForNewFile() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned int value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// Writing through a symbolic link must replace the file it points to, not
// the link.
std::string ResolvedTarget(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
      ::realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return path;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return std::string();
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ProgramFolder() {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return std::string();
  }
  return FolderOf(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

bool FileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool CreateFolders(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode);
  }
  const std::string parent = FolderOf(path);
  if (!parent.empty() && parent != path && !CreateFolders(parent)) {
    return false;
  }
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string ReadWholeFile(const std::string& path, std::size_t largestBytes) {
  // Not blocking on the open: a FIFO there would wait for a writer.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw CannotOpen(path);
  }
  if (static_cast<std::uintmax_t>(status.st_size) > largestBytes) {
    throw ReadFailed();
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ReadFailed();
    }
    if (got == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (bytes.size() + static_cast<std::size_t>(got) > largestBytes) {
      throw ReadFailed();
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void ReplaceFileContents(const std::string& path, std::string_view bytes) {
  const std::string target = ResolvedTarget(path);
  const std::string folder = FolderOf(target);
  std::string temporary = (folder.empty() ? std::string(".") : folder) + "/." +
                          target.substr(target.rfind('/') + 1) + ".XXXXXX";

  // A file its owner made read-only is not to be written, by root either:
  // renaming a new one over it would pass that by.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
    throw CannotCreateReadOnlyFile(path);
  }
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) {
    throw errno == EACCES || errno == EPERM || errno == EROFS ? CannotCreateInFolder(path) : CannotCreate(path);
  }
  if (exists) {
    ::fchmod(file.get(), existing.st_mode & 07777);
    // Only root can give the file back to its owner; anyone else owns what
    // they write, as with any editor.
    if (::fchown(file.get(), existing.st_uid, existing.st_gid) != 0) {
      ::fchmod(file.get(), existing.st_mode & 0777);
    }
  } else {
    ::fchmod(file.get(), ModeForNewFile());
  }

  const bool written = WriteAll(file.get(), bytes) && ::fsync(file.get()) == 0 &&
                       ::close(file.release()) == 0;
  if (!written) {
    ::unlink(temporary.c_str());
    throw WriteFailed();
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw CannotCreate(path);
  }
  // The rename itself reaches the disk with the folder's next flush.
  Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) {
    ::fsync(directory.get());
  }
}

bool WithFileLocked(const std::string& path, const std::function<void()>& whileLocked) {
  for (;;) {
    // Not blocking on the open: a FIFO there would wait for a writer.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0 && errno == ENOENT) {
      return false;
    }
    struct stat locked {};
    if (file.get() < 0 || ::fstat(file.get(), &locked) != 0 || !S_ISREG(locked.st_mode)) {
      whileLocked();
      return true;
    }
    int result = 0;
    while ((result = ::flock(file.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      whileLocked();  // a file system without locks: as before they existed
      return true;
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
        named.st_ino == locked.st_ino) {
      whileLocked();
      return true;  // the lock goes with the descriptor
    }
    // Replaced while this waited: lock the file the path names now.
  }
}

namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return home;
  }
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace

std::string UserConfigFolder() {
  // XDG's base directory rules ignore a relative value.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return config;
  }
  return HomeFolder() + "/.config";
}

std::string UserStateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return state;
  }
  return HomeFolder() + "/.local/state";
}

std::vector<std::string> SystemConfigFolders() {
  std::vector<std::string> folders;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view rest = (dirs != nullptr && *dirs != '\0') ? dirs : "/etc/xdg";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry[0] == '/') {
      folders.emplace_back(entry);
    }
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return folders;
}


}  // namespace quorix::platform
