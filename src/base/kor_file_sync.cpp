#include "base/kor_file_sync.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kor {

namespace {

std::atomic<unsigned> next_sequence{0};
std::atomic<long> known_process_id{0};

// The process id that names temporaries, asked of the system once per
// process (a child made by fork asks again).
long process_id() {
  long pid = known_process_id.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const int forgotten_on_fork =
      pthread_atfork(nullptr, nullptr, [] { known_process_id.store(0); });
  (void)forgotten_on_fork;
  pid = static_cast<long>(getpid());
  known_process_id.store(pid, std::memory_order_relaxed);
  return pid;
}

} // namespace

namespace {

// Puts a copy of the regular file at path under its name, so that the name
// no longer shares the file with another name (which keeps the original).
bool copy_over_second_name(const std::string& path, int& error) {
  const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (source < 0) {
    error = errno == ENXIO ? file_error_not_regular : errno;
    return false;
  }
  struct stat st {};
  const bool found = fstat(source, &st) == 0;
  if (!found || !S_ISREG(st.st_mode)) {
    error = found ? file_error_not_regular : errno;
    close(source);
    return false;
  }
  std::string temporary;
  std::FILE* copy = file_sync_create_beside(path, temporary);
  if (copy == nullptr) {
    error = errno;
    close(source);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(source, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      ok = n == 0;
      break;
    }
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), copy) !=
        static_cast<std::size_t>(n)) {
      error = errno;
      ok = false;
      break;
    }
  }
  close(source);
  if (std::fclose(copy) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  return file_commit_beside(temporary, path, error);
}

} // namespace

std::FILE* file_sync_create_beside(const std::string& target, std::string& temporary) {
  const std::string stem = target + ".tmp." + std::to_string(process_id()) + ".";
  // A name left by an earlier process with the same id is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = stem + std::to_string(next_sequence.fetch_add(1));
    // Made exclusively ("x"): an exclusive create never goes through a link
    // or an existing file, so the new file needs no further look.
    std::FILE* file = std::fopen(temporary.c_str(), "wbxe");
    if (file != nullptr) return file;
    if (errno != EEXIST) break;
  }
  temporary.clear();
  return nullptr;
}

std::string file_error_reason(int error) {
  if (error == file_error_not_regular) return "not a regular file";
  return std::strerror(error != 0 ? error : EIO);
}

bool file_name_replaceable(const std::string& path, int& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = errno;
    return false;
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  error = file_error_not_regular;
  return false;
}

bool file_commit_beside(const std::string& temporary, const std::string& target, int& error) {
  if (!file_name_replaceable(target, error)) {
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void file_discard(const std::string& temporary) {
  if (!temporary.empty()) unlink(temporary.c_str());
}

namespace {

// An exclusive record lock on the whole file, which the system drops when
// the process ends: the record lock, unlike flock, tells the process that
// holds it. false with EWOULDBLOCK and the holder's process id (0 when it
// left in between) when another process holds it, else with the error.
bool lock_whole_file(int fd, long& holder, int& error) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int status = 0;
  while ((status = fcntl(fd, F_SETLK, &lock)) != 0 && errno == EINTR) {
  }
  if (status == 0) return true;
  if (errno != EACCES && errno != EAGAIN) {
    error = errno;
    return false;
  }
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  holder = fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK ? held.l_pid : 0;
  error = EWOULDBLOCK;
  return false;
}

std::FILE* open_for_writing(const std::string& path, file_write_mode mode, long* holder,
                            int& error);

} // namespace

std::FILE* file_open_for_writing(const std::string& path, file_write_mode mode, int& error) {
  return open_for_writing(path, mode, nullptr, error);
}

std::FILE* file_open_locked(const std::string& path, long& holder, int& error) {
  holder = 0;
  return open_for_writing(path, file_write_mode::replace, &holder, error);
}

namespace {

std::FILE* open_for_writing(const std::string& path, file_write_mode mode, long* holder,
                            int& error) {
  // Something other than a file under the name is not opened at all: a FIFO
  // would wait for a reader, a device would be written.
  if (!file_name_replaceable(path, error)) return nullptr;
  // Not emptied on opening: a second name of the file is found first.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const char* stream_mode = "wb";
  if (mode != file_write_mode::update) flags |= O_CREAT;
  if (mode == file_write_mode::append || mode == file_write_mode::extend) {
    flags |= O_APPEND;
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
    // A FIFO planted since the look above, without a reader.
    error = errno == ENXIO ? file_error_not_regular : errno;
    return nullptr;
  }
  // The file opened is the one judged, whatever the name held a moment ago.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    error = file_error_not_regular;
    return nullptr;
  }
  if (st.st_nlink > 1) {
    // A second name of a file: that file is left as it is.
    close(fd);
    if (mode == file_write_mode::update) {
      error = EMLINK;
      return nullptr;
    }
    if (mode == file_write_mode::extend) {
      // The copy is opened by its name as any file is, and must be the
      // file's only name by then.
      if (!copy_over_second_name(path, error)) return nullptr;
      fd = open(path.c_str(), flags, 0666);
      if (fd < 0) {
        error = errno == ENXIO ? file_error_not_regular : errno;
        return nullptr;
      }
      const bool found = fstat(fd, &st) == 0;
      if (!found || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        error = !found ? errno : !S_ISREG(st.st_mode) ? file_error_not_regular : EMLINK;
        close(fd);
        return nullptr;
      }
    } else {
      if (unlink(path.c_str()) != 0) {
        error = errno;
        return nullptr;
      }
      fd = open(path.c_str(), flags | O_EXCL, 0666);
      if (fd < 0) {
        error = errno;
        return nullptr;
      }
    }
  }
  // Locked before it is emptied: a file another run writes is left whole.
  if (holder != nullptr && !lock_whole_file(fd, *holder, error)) {
    close(fd);
    return nullptr;
  }
  // F_SETFL takes only the status flags from these (O_APPEND kept).
  if ((mode == file_write_mode::replace && ftruncate(fd, 0) != 0) ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    close(fd);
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

} // namespace

int file_lock_take(const std::string& path, int& error) {
  // A lock taken on a file that its holder removed a moment before, on
  // leaving, locks nothing: the name is looked at again after the lock.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path.c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
      error = errno == ENXIO ? file_error_not_regular : errno;
      return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      error = errno;
      close(fd);
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      error = file_error_not_regular;
      close(fd);
      return -1;
    }
    int status = 0;
    while ((status = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (status != 0) {
      error = errno;
      close(fd);
      return -1;
    }
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      error = 0;
      return fd;
    }
    close(fd);
  }
  error = EWOULDBLOCK;
  return -1;
}

bool file_names_same(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void file_lock_release(int lock, const std::string& path) {
  if (lock < 0) return;
  // Removed while still held, so that no one locks the file being removed.
  unlink(path.c_str());
  close(lock);
}

bool file_keep_aside(const std::string& path, const std::string& stem, std::string& kept,
                     int& error) {
  for (int n = 0; n < 100000; ++n) {
    kept = n == 0 ? stem : stem + "." + std::to_string(n);
    // Renamed only where no name is: an earlier kept file is never replaced.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without that rename: a new link is never made over a
      // name either.
      if (link(path.c_str(), kept.c_str()) == 0) {
        if (unlink(path.c_str()) == 0) return true;
        error = errno;
        unlink(kept.c_str());
        return false;
      }
    }
    if (errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  error = EEXIST;
  return false;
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
