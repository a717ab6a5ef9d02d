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
