/*
 * Exchanges command blocks with a partner process through one shared memory object and two named
 * semaphores, or through in-process slots for the mock backend. A transport is opened first;
 * receive then waits for the command event and copies the block out, and complete copies a block
 * back and posts the done event. Block contents move through the descriptor with pread and pwrite,
 * not through the mapped view. Functions return hlx_ipc codes, while the system error and the
 * sizes found stay in the map, event or transport for the caller to report. Close releases the
 * objects without removing their names.
 */
#include "interface/kor_halvix_ipc.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kor {

namespace {

// Used both as the length to map and as the least size a usable command map may have, because the
// block is copied whole in either direction.
constexpr std::uint64_t command_block_bytes = sizeof(korvane_halvix_command_block);

// POSIX object names start with a slash; the partner's names do not.
std::string posix_name(const char* name) {
  return std::string("/") + name;
}

sem_t* semaphore(korvane_halvix_event* event) {
  return static_cast<sem_t*>(event->handle);
}

// CLOCK_MONOTONIC now + ms.
timespec deadline_after(std::uint32_t ms) {
  // Whole seconds and the remainder are added separately. At 10.7 s with ms = 2500 this gives 12 s
  // and 1200000000 ns, which carries to 13.2 s. Both nanosecond parts are below one second, so a
  // single carry is enough.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Looks at the view and the size only; the descriptor is checked by copy_range_valid when the copy
// is made.
bool command_map_usable(const korvane_halvix_map* map) {
  return map != nullptr && map->view != nullptr && map->size >= command_block_bytes;
}

// Keeps the reason on the transport, so it outlives the closing of the map or event that failed.
// The name is stored with its leading slash and cut at hlx_name_capacity characters, with the
// terminator after them. A native error of 0 means the two sizes explain the failure.
void note_failure(korvane_halvix_transport* t, const char* name, std::int32_t native_error,
                  std::uint64_t found, std::uint64_t need) {
  const std::string object = posix_name(name);
  const std::size_t n = object.size() < hlx_name_capacity ? object.size() : hlx_name_capacity;
  std::memcpy(t->failed_object, object.data(), n);
  t->failed_object[n] = '\0';
  t->failed_native_error = native_error;
  t->failed_found = found;
  t->failed_need = need;
}

// A copy that stops at the first short transfer; true when all n bytes moved.
template <class Transfer>
bool transfer_all(Transfer transfer, std::uint64_t offset, std::uint64_t n) {
  // Asks again for what is left after a partial transfer: with n = 100 and offset 40, a first
  // transfer of 60 bytes is followed by a request for 40 bytes at position 100. A call interrupted
  // by a signal is repeated, a return of 0 ends the copy as failed, and n = 0 succeeds without a
  // call.
  std::uint64_t done = 0;
  while (done < n) {
    const ssize_t got = transfer(done, static_cast<std::size_t>(n - done),
                                 static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Compares by subtraction, since offset + n could wrap around for large values. With size 100,
// offset 90 and n 20, only 10 bytes remain and the range is refused. Callers can then form offset
// + n without overflow.
bool copy_range_valid(const korvane_halvix_map* map, std::uint64_t offset, std::uint64_t n) {
  return map != nullptr && map->handle >= 0 && offset <= map->size && n <= map->size - offset;
}

} // namespace

// ---- Sizes and initialisers --------------------------------------------------------

int korvane_halvix_command_block_size() {
  // This is the compiled size including padding, the number of bytes exchanged for a block.
  return static_cast<int>(sizeof(korvane_halvix_command_block));
}
int korvane_halvix_data_header_size() {
  return static_cast<int>(sizeof(korvane_halvix_data_header));
}
int korvane_halvix_facet_record_aor_v1_size() {
  return static_cast<int>(sizeof(hlx_c_facet_record));
}
int korvane_halvix_load_record_aor_v1_size() {
  return static_cast<int>(sizeof(hlx_c_load_record));
}

void korvane_halvix_init_command_block(korvane_halvix_command_block* block) {
  if (block == nullptr) return;
  // Clears the padding too, so no leftover bytes remain in a block prepared here.
  std::memset(block, 0, sizeof(*block));
  block->version = 1;
}

void korvane_halvix_init_data_header(korvane_halvix_data_header* header, std::int32_t record_type,
                                     std::int32_t record_capacity, std::int32_t record_stride) {
  if (header == nullptr) return;
  // Fields not set below stay zero. The type, capacity and stride are stored as given, with no
  // check.
  std::memset(header, 0, sizeof(*header));
  header->magic = hlx_data_magic;
  header->version = 1;
  header->layout = hlx_data_layout_aor_v1;
  header->record_type = record_type;
  header->record_capacity = record_capacity;
  header->record_stride = record_stride;
}

// Answers 1 unconditionally; the named backend here is built on POSIX shared memory and
// semaphores.
int korvane_halvix_windows_ipc_available() {
  return 1;
}

// ---- Names and objects ----------------------------------------------------------------

int korvane_halvix_format_name(const char* prefix, const char* suffix, char* out_name,
                               std::size_t out_capacity) {
  if (prefix == nullptr || suffix == nullptr || out_name == nullptr || out_capacity == 0)
    return hlx_ipc_err_argument;
  const std::size_t np = std::strlen(prefix);
  const std::size_t ns = std::strlen(suffix);
  // The 2 covers the underscore and the terminator. "JOB" and "DONE_EVENT" need 3 + 10 + 2 = 15
  // bytes for "JOB_DONE_EVENT". An empty part or a short buffer is refused before anything is
  // written.
  if (np == 0 || ns == 0 || out_capacity < np + ns + 2) return hlx_ipc_err_name;
  std::memcpy(out_name, prefix, np);
  out_name[np] = '_';
  std::memcpy(out_name + np + 1, suffix, ns);
  out_name[np + 1 + ns] = '\0';
  return hlx_ipc_success;
}

int korvane_halvix_open_shared_memory(const char* name, std::uint64_t min_size,
                                      korvane_halvix_map* map) {
  // The map is reset without being closed, so one still open must be closed first or its view and
  // descriptor are lost. After a failure it holds no view, only the error and the size found.
  if (name == nullptr || map == nullptr || min_size == 0) return hlx_ipc_err_argument;
  *map = korvane_halvix_map{};
  // Opened, never created: the partner owns the object.
  const int fd = shm_open(posix_name(name).c_str(), O_RDWR, 0);
  if (fd < 0) {
    map->last_native_error = errno;
    return hlx_ipc_err_open;
  }
  // A view past the object's end would fault on first touch: refuse it here.
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    // errno is saved before close, which may change it.
    map->last_native_error = errno;
    close(fd);
    return hlx_ipc_err_map;
  }
  // A negative size becomes 0, so it fails the test below instead of turning into a huge unsigned
  // number.
  map->object_size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  if (map->object_size < min_size) {
    map->last_native_error = 0; // too short: the sizes say why
    close(fd);
    return hlx_ipc_err_map;
  }
  void* view = mmap(nullptr, static_cast<std::size_t>(min_size), PROT_READ | PROT_WRITE,
                    MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    map->last_native_error = errno;
    close(fd);
    return hlx_ipc_err_map;
  }
  // The descriptor stays open after mapping because size checks, copies and the worker lock all
  // use it. The size recorded is the length mapped, which may be less than the object's.
  map->handle = fd;
  map->view = view;
  map->size = min_size;
  return hlx_ipc_success;
}

int korvane_halvix_close_shared_memory(korvane_halvix_map* map) {
  if (map == nullptr) return hlx_ipc_err_argument;
  // The length must be the one given to mmap, which open stored in size. Closing the descriptor
  // afterwards also gives up the lock taken on it.
  if (map->view != nullptr) munmap(map->view, static_cast<std::size_t>(map->size));
  if (map->handle >= 0) close(map->handle);
  *map = korvane_halvix_map{};
  return hlx_ipc_success;
}

// Asks the system for the size each time, because another process may have shortened the object
// since it was opened. object_size is refreshed on the way, so a failure can report the bytes
// found against those needed.
int korvane_halvix_check_shared_memory(korvane_halvix_map* map, std::uint64_t need) {
  if (map == nullptr || map->handle < 0) return hlx_ipc_err_argument;
  struct stat st{};
  if (fstat(map->handle, &st) != 0) {
    map->last_native_error = errno;
    return hlx_ipc_err_map;
  }
  map->object_size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  if (map->object_size < need) {
    map->last_native_error = 0;
    return hlx_ipc_err_map;
  }
  return hlx_ipc_success;
}

int korvane_halvix_read_shared_memory(korvane_halvix_map* map, std::uint64_t offset, void* out,
                                      std::uint64_t n) {
  // The range must lie within the mapped length even when the object itself is larger. The size
  // check that follows lets an object that is already too short be reported by its sizes, before
  // any byte is copied.
  if (out == nullptr || !copy_range_valid(map, offset, n)) return hlx_ipc_err_argument;
  const int code = korvane_halvix_check_shared_memory(map, offset + n);
  if (code != hlx_ipc_success) return code;
  char* to = static_cast<char*>(out);
  const int fd = map->handle;
  // A truncation racing with the copy ends it short instead of faulting.
  auto read_some = [&](std::uint64_t at, std::size_t k, off_t pos) {
    return pread(fd, to + at, k, pos);
  };
  if (!transfer_all(read_some, offset, n)) {
    map->last_native_error = errno;
    return hlx_ipc_err_map;
  }
  return hlx_ipc_success;
}

int korvane_halvix_write_shared_memory(korvane_halvix_map* map, std::uint64_t offset,
                                       const void* in, std::uint64_t n) {
  if (in == nullptr || !copy_range_valid(map, offset, n)) return hlx_ipc_err_argument;
  const int code = korvane_halvix_check_shared_memory(map, offset + n);
  if (code != hlx_ipc_success) return code;
  const char* from = static_cast<const char*>(in);
  const int fd = map->handle;
  auto write_some = [&](std::uint64_t at, std::size_t k, off_t pos) {
    return pwrite(fd, from + at, k, pos);
  };
  // A failure partway can leave the object with some new and some old bytes, so callers must not
  // announce the data unless this succeeds.
  if (!transfer_all(write_some, offset, n)) {
    map->last_native_error = errno;
    return hlx_ipc_err_map;
  }
  return hlx_ipc_success;
}

std::string korvane_halvix_failure_reason(std::int32_t native_error, std::uint64_t found,
                                          std::uint64_t need) {
  // Error 0 is how the size checks mark an object that is too short. Found 100 and need 256 then
  // give "object has 100 bytes, 256 needed".
  if (native_error != 0) {
    char text[256] = {};
    // The GNU form returns the text, which may or may not be the buffer.
    const char* reason = strerror_r(native_error, text, sizeof(text));
    return reason != nullptr ? std::string(reason) : "error " + std::to_string(native_error);
  }
  return "object has " + std::to_string(found) + " bytes, " + std::to_string(need) + " needed";
}

int korvane_halvix_open_event(const char* name, korvane_halvix_event* event) {
  if (name == nullptr || event == nullptr) return hlx_ipc_err_argument;
  *event = korvane_halvix_event{};
  // Without O_CREAT the semaphore must already exist; a missing one is reported as
  // hlx_ipc_err_open.
  sem_t* s = sem_open(posix_name(name).c_str(), 0);
  if (s == SEM_FAILED) {
    event->last_native_error = errno;
    return hlx_ipc_err_open;
  }
  event->handle = s;
  return hlx_ipc_success;
}

int korvane_halvix_close_event(korvane_halvix_event* event) {
  if (event == nullptr) return hlx_ipc_err_argument;
  // Closes this process's use of the semaphore only; its name and count remain for others.
  if (event->handle != nullptr) sem_close(semaphore(event));
  *event = korvane_halvix_event{};
  return hlx_ipc_success;
}

int korvane_halvix_wait_event(korvane_halvix_event* event, std::uint32_t timeout_ms) {
  if (event == nullptr || event->handle == nullptr) return hlx_ipc_err_argument;
  // Zero polls once without blocking. EAGAIN means nothing has been posted, which is a timeout and
  // leaves last_native_error alone.
  if (timeout_ms == 0) {
    while (sem_trywait(semaphore(event)) != 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return hlx_ipc_err_timeout;
      event->last_native_error = errno;
      return hlx_ipc_err_wait;
    }
    return hlx_ipc_success;
  }
  // The deadline is absolute and computed once, so repeated signals cannot lengthen the wait. The
  // monotonic clock keeps it unaffected by changes to the system time.
  const timespec deadline = deadline_after(timeout_ms);
  while (sem_clockwait(semaphore(event), CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno == EINTR) continue; // a signal: wait on until the same deadline
    if (errno == ETIMEDOUT) return hlx_ipc_err_timeout;
    event->last_native_error = errno;
    return hlx_ipc_err_wait;
  }
  return hlx_ipc_success;
}

int korvane_halvix_signal_event(korvane_halvix_event* event) {
  if (event == nullptr || event->handle == nullptr) return hlx_ipc_err_argument;
  // The semaphore counts posts, so one made before the other side waits is still there when it
  // does.
  if (sem_post(semaphore(event)) != 0) {
    event->last_native_error = errno;
    return hlx_ipc_err_signal;
  }
  return hlx_ipc_success;
}

int korvane_halvix_wait_command(korvane_halvix_event* command_event,
                                korvane_halvix_map* command_map, std::uint32_t timeout_ms,
                                korvane_halvix_command_block* out_block) {
  if (command_event == nullptr || out_block == nullptr || !command_map_usable(command_map))
    return hlx_ipc_err_argument;
  // The block is read only after the event, since the post says that it is ready. On a timeout
  // out_block is untouched. If the read fails after the wait succeeded, the post has already been
  // used up.
  const int code = korvane_halvix_wait_event(command_event, timeout_ms);
  if (code != hlx_ipc_success) return code;
  return korvane_halvix_read_shared_memory(command_map, 0, out_block, sizeof(*out_block));
}

int korvane_halvix_write_done(korvane_halvix_event* done_event, korvane_halvix_map* command_map,
                              const korvane_halvix_command_block* block) {
  if (done_event == nullptr || block == nullptr || !command_map_usable(command_map))
    return hlx_ipc_err_argument;
  // The block must be in place before the post, or the partner could wake and read the old
  // contents. If the write fails, no post is made.
  const int code = korvane_halvix_write_shared_memory(command_map, 0, block, sizeof(*block));
  if (code != hlx_ipc_success) return code;
  return korvane_halvix_signal_event(done_event);
}

// ---- Transport -------------------------------------------------------------------------

int korvane_halvix_transport_init_mock(korvane_halvix_transport* transport) {
  // Overwrites whatever the transport held, so an open one must be closed beforehand.
  if (transport == nullptr) return hlx_ipc_err_argument;
  *transport = korvane_halvix_transport{};
  transport->backend = hlx_backend_mock;
  return hlx_ipc_success;
}

int korvane_halvix_transport_open_windows(const char* prefix, korvane_halvix_transport* transport) {
  return korvane_halvix_transport_open_windows_ex(prefix, nullptr, transport);
}

int korvane_halvix_transport_open_windows_ex(const char* prefix, const char* command_block_name,
                                             korvane_halvix_transport* transport) {
  if (prefix == nullptr || transport == nullptr) return hlx_ipc_err_argument;
  *transport = korvane_halvix_transport{};
  transport->backend = hlx_backend_named;
  char block_name[hlx_name_capacity];
  char command_name[hlx_name_capacity];
  char done_name[hlx_name_capacity];
  int code = hlx_ipc_success;
  // A given block name replaces only the name of the memory object; both event names still come
  // from the prefix. Prefix "JOB" alone gives JOB_COMMAND_BLOCK, JOB_COMMAND_EVENT and
  // JOB_DONE_EVENT. Names that do not fit are refused before any object is opened.
  if (command_block_name != nullptr && command_block_name[0] != '\0') {
    const std::size_t n = std::strlen(command_block_name);
    // The extra 1 is for the terminator, which the copy below includes.
    if (n + 1 > hlx_name_capacity) return hlx_ipc_err_name;
    std::memcpy(block_name, command_block_name, n + 1);
  } else {
    code = korvane_halvix_format_name(prefix, "COMMAND_BLOCK", block_name, sizeof(block_name));
    if (code != hlx_ipc_success) return code;
  }
  code = korvane_halvix_format_name(prefix, "COMMAND_EVENT", command_name, sizeof(command_name));
  if (code != hlx_ipc_success) return code;
  code = korvane_halvix_format_name(prefix, "DONE_EVENT", done_name, sizeof(done_name));
  if (code != hlx_ipc_success) return code;

  code = korvane_halvix_open_shared_memory(block_name, command_block_bytes,
                                           &transport->command_map);
  if (code != hlx_ipc_success) {
    const korvane_halvix_map& m = transport->command_map;
    note_failure(transport, block_name, m.last_native_error, m.object_size, command_block_bytes);
    return code;
  }
  // One worker to a name: a second would take the commands meant for the
  // first. The lock is the open object's own (the partner creates and
  // removes the objects; the worker adds none).
  int locked = 0;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
  // worker; only an interrupted call is tried again.
  while ((locked = flock(transport->command_map.handle, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    // Saved first, because closing the map may change errno and the return code still depends on
    // it.
    const int error = errno;
    note_failure(transport, block_name, error, 0, 0);
    korvane_halvix_close_shared_memory(&transport->command_map);
    return error == EWOULDBLOCK ? hlx_ipc_err_in_use : hlx_ipc_err_open;
  }
  code = korvane_halvix_open_event(command_name, &transport->command_event);
  if (code != hlx_ipc_success) {
    note_failure(transport, command_name, transport->command_event.last_native_error, 0, 0);
    // Closing the map here also drops the lock, so a later attempt to open the same name is not
    // blocked by this failed one.
    korvane_halvix_close_shared_memory(&transport->command_map);
    return code;
  }
  code = korvane_halvix_open_event(done_name, &transport->done_event);
  if (code != hlx_ipc_success) {
    note_failure(transport, done_name, transport->done_event.last_native_error, 0, 0);
    korvane_halvix_close_event(&transport->command_event);
    korvane_halvix_close_shared_memory(&transport->command_map);
    return code;
  }
  return hlx_ipc_success;
}

int korvane_halvix_transport_close(korvane_halvix_transport* transport) {
  if (transport == nullptr) return hlx_ipc_err_argument;
  if (transport->backend == hlx_backend_named) {
    // Objects are released in the reverse of the order they were opened, so the lock is held until
    // both events are closed. The mock backend has no system objects and only needs the reset.
    korvane_halvix_close_event(&transport->done_event);
    korvane_halvix_close_event(&transport->command_event);
    korvane_halvix_close_shared_memory(&transport->command_map);
  }
  *transport = korvane_halvix_transport{};
  return hlx_ipc_success;
}

int korvane_halvix_transport_receive(korvane_halvix_transport* transport, std::uint32_t timeout_ms,
                                     korvane_halvix_command_block* out_block) {
  if (transport == nullptr || out_block == nullptr) return hlx_ipc_err_argument;
  if (transport->backend == hlx_backend_named)
    return korvane_halvix_wait_command(&transport->command_event, &transport->command_map,
                                       timeout_ms, out_block);
  if (transport->backend != hlx_backend_mock) return hlx_ipc_err_argument;
  // The mock never waits: timeout_ms is ignored and an empty slot is a timeout at once. Clearing
  // the flag after the copy makes a pushed command arrive only once.
  if (transport->has_mock_command == 0) return hlx_ipc_err_timeout;
  *out_block = transport->mock_command;
  transport->has_mock_command = 0;
  return hlx_ipc_success;
}

int korvane_halvix_transport_complete(korvane_halvix_transport* transport,
                                      const korvane_halvix_command_block* block) {
  if (transport == nullptr || block == nullptr) return hlx_ipc_err_argument;
  if (transport->backend == hlx_backend_named)
    return korvane_halvix_write_done(&transport->done_event, &transport->command_map, block);
  if (transport->backend != hlx_backend_mock) return hlx_ipc_err_argument;
  // There is a single done slot, so a second completion replaces the first whether or not it was
  // read.
  transport->mock_done = *block;
  transport->has_mock_done = 1;
  return hlx_ipc_success;
}

int korvane_halvix_transport_mock_push(korvane_halvix_transport* transport,
                                       const korvane_halvix_command_block* block) {
  if (transport == nullptr || block == nullptr || transport->backend != hlx_backend_mock)
    return hlx_ipc_err_argument;
  // The command slot holds one block. A push before the last one was received is refused with
  // hlx_ipc_err_name and leaves the waiting command in place.
  if (transport->has_mock_command != 0) return hlx_ipc_err_name;
  transport->mock_command = *block;
  transport->has_mock_command = 1;
  return hlx_ipc_success;
}

int korvane_halvix_transport_mock_get_done(korvane_halvix_transport* transport,
                                           korvane_halvix_command_block* block) {
  // Asking before any completion is an argument error, not a timeout. Reading does not clear the
  // flag, so the same block can be fetched again until the next completion or reset.
  if (transport == nullptr || block == nullptr || transport->backend != hlx_backend_mock ||
      transport->has_mock_done == 0)
    return hlx_ipc_err_argument;
  *block = transport->mock_done;
  return hlx_ipc_success;
}

} // namespace kor
