#include "base/kor_file_sync.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kor {

namespace {

std::atomic<unsigned> next_sequence{0};

} // namespace

std::FILE* file_sync_create_beside(const std::string& target, std::string& temporary) {
  const std::string stem = target + ".tmp." + std::to_string(static_cast<long>(getpid())) + ".";
  // A name left by an earlier process with the same id is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = stem + std::to_string(next_sequence.fetch_add(1));
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file != nullptr) return file;
    close(fd);
    unlink(temporary.c_str());
    break;
  }
  temporary.clear();
  return nullptr;
}

std::FILE* file_open_for_writing(const std::string& path, file_write_mode mode, int& error) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  const char* stream_mode = "wb";
  if (mode == file_write_mode::replace) flags |= O_CREAT | O_TRUNC;
  if (mode == file_write_mode::append) {
    flags |= O_CREAT | O_APPEND;
    stream_mode = "ab";
  }
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0 && errno == ELOOP && mode != file_write_mode::update) {
    // A link under the file's name is replaced by a file of our own; a link
    // made again in between is refused by the exclusive create.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink(path.c_str()) == 0)
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    else
      errno = ELOOP;
  }
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, stream_mode);
  if (file == nullptr) {
    error = errno;
    close(fd);
    return nullptr;
  }
  error = 0;
  return file;
}

bool file_mark_of(std::FILE* file, file_mark& mark) {
  struct stat st {};
  if (file == nullptr || std::fflush(file) != 0 || fstat(fileno(file), &st) != 0) return false;
  mark.device = static_cast<std::uint64_t>(st.st_dev);
  mark.inode = static_cast<std::uint64_t>(st.st_ino);
  mark.size = static_cast<std::int64_t>(st.st_size);
  mark.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool file_sync_data(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  while (fsync(fileno(file)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool file_sync_directory_of(const std::string& path) {
  // Chosen, not assigned over: assigning "." in place trips a false overlap
  // warning (-Wrestrict) of GCC 12.
  const std::string parent = std::filesystem::path(path).parent_path().string();
  const std::string dir = parent.empty() ? std::string(".") : parent;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a directory; the rename stands.
    ok = errno == EINVAL || errno == EROFS || errno == ENOTSUP;
    break;
  }
  close(fd);
  return ok;
}

} // namespace kor
