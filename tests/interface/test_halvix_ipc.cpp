// The Halvix transport: names, the checks of every operation, the mock
// backend, and the POSIX objects it opens but never creates.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include "interface/kor_halvix_ipc.hpp"

namespace {

using namespace kor;

// The result is prefix, underscore and name, and the size must also cover the terminating null:
// "abc_DEF" has 7 characters and needs 8 bytes. An empty prefix or a name that does not fit is a
// name error, while a null buffer or a size of 0 is an argument error.
TEST(halvix_ipc, names_fit_their_buffer_or_are_refused) {
  char out[16];
  EXPECT_EQ(korvane_halvix_format_name("abc", "DEF", out, 8), hlx_ipc_success); // 3 + 3 + 2
  EXPECT_STREQ(out, "abc_DEF");
  EXPECT_EQ(korvane_halvix_format_name("abc", "DEF", out, 7), hlx_ipc_err_name);
  EXPECT_EQ(korvane_halvix_format_name("", "DEF", out, 16), hlx_ipc_err_name);
  EXPECT_EQ(korvane_halvix_format_name("abc", "DEF", nullptr, 16), hlx_ipc_err_argument);
  EXPECT_EQ(korvane_halvix_format_name("abc", "DEF", out, 0), hlx_ipc_err_argument);

  korvane_halvix_transport t{};
  // A blank IPC name leaves an empty prefix.
  EXPECT_EQ(korvane_halvix_transport_open_windows_ex("", "", &t), hlx_ipc_err_name);
  // The backend is set although the open failed, so the transport is closed before it is used
  // again.
  EXPECT_EQ(t.backend, hlx_backend_named);
  korvane_halvix_transport_close(&t);
  // An explicit block name of 255 characters is taken (and then not found),
  // 256 do not fit.
  EXPECT_EQ(korvane_halvix_transport_open_windows_ex("p", std::string(255, 'n').c_str(), &t),
            hlx_ipc_err_open);
  EXPECT_EQ(korvane_halvix_transport_open_windows_ex("p", std::string(256, 'n').c_str(), &t),
            hlx_ipc_err_name);
  korvane_halvix_transport_close(&t);
  EXPECT_EQ(t.backend, hlx_backend_unset);
}

// A push onto a waiting command is refused, whereas a second reply replaces the first: after
// completing 5 and then 6, the reply read back is 6.
TEST(halvix_ipc, mock_backend_holds_one_command_and_one_reply) {
  korvane_halvix_transport t{};
  ASSERT_EQ(korvane_halvix_transport_init_mock(&t), 0);
  korvane_halvix_command_block c{}, got{};
  korvane_halvix_init_command_block(&c);
  EXPECT_EQ(c.version, 1);
  // With nothing pushed, receive reports a timeout; asking for a reply before one exists is an
  // argument error instead.
  EXPECT_EQ(korvane_halvix_transport_receive(&t, 1000, &got), hlx_ipc_err_timeout);
  EXPECT_EQ(korvane_halvix_transport_mock_get_done(&t, &got), hlx_ipc_err_argument);
  c.seq = 4;
  EXPECT_EQ(korvane_halvix_transport_mock_push(&t, &c), 0);
  EXPECT_EQ(korvane_halvix_transport_mock_push(&t, &c), hlx_ipc_err_name);
  ASSERT_EQ(korvane_halvix_transport_receive(&t, 0, &got), 0);
  EXPECT_EQ(got.seq, 4);
  c.seq = 5;
  korvane_halvix_transport_complete(&t, &c);
  c.seq = 6;
  korvane_halvix_transport_complete(&t, &c);
  ASSERT_EQ(korvane_halvix_transport_mock_get_done(&t, &got), 0);
  EXPECT_EQ(got.seq, 6);
}

// A POSIX object of the given size, removed at scope end.
struct shm_object {
  // O_EXCL makes creation fail if the name is already taken, so a test does not run on an old
  // object. The descriptor can be closed at once, since the object lives on until it is unlinked.
  shm_object(const std::string& n, off_t size) : name(n) {
    const int fd = shm_open(("/" + n).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ok = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0) close(fd);
  }
  ~shm_object() { shm_unlink(("/" + name).c_str()); }
  // Kept without the leading slash, the form in which the tests pass it to the transport.
  std::string name;
  // A constructor returns nothing, so tests assert this before using the object.
  bool ok = false;
};

// The process id keeps test processes running at the same time from sharing an object.
std::string unique(const char* what) {
  return std::string("kortest_") + std::to_string(getpid()) + "_" + what;
}

TEST(halvix_ipc, a_mapping_larger_than_its_object_is_refused_before_mapping) {
  const shm_object small(unique("small"), 100);
  ASSERT_TRUE(small.ok);
  korvane_halvix_map map{};
  EXPECT_EQ(korvane_halvix_open_shared_memory(small.name.c_str(), 164, &map), hlx_ipc_err_map);
  EXPECT_EQ(map.view, nullptr);
  ASSERT_EQ(korvane_halvix_open_shared_memory(small.name.c_str(), 100, &map), 0);
  EXPECT_EQ(map.size, 100u);
  // A view of fewer than 164 bytes cannot carry a command: refused before any wait.
  korvane_halvix_event never{};
  korvane_halvix_command_block c{};
  EXPECT_EQ(korvane_halvix_wait_command(&never, &map, 0, &c), hlx_ipc_err_argument);
  EXPECT_EQ(korvane_halvix_write_done(&never, &map, &c), hlx_ipc_err_argument);
  korvane_halvix_close_shared_memory(&map);
  // The closed state is -1 because 0 is a valid descriptor.
  EXPECT_EQ(map.handle, -1);
  EXPECT_EQ(korvane_halvix_open_shared_memory(unique("absent").c_str(), 164, &map),
            hlx_ipc_err_open);
  EXPECT_NE(map.last_native_error, 0);
}

TEST(halvix_ipc, copies_measure_the_object_and_refuse_a_truncated_one) {
  const shm_object block(unique("cut"), 200);
  ASSERT_TRUE(block.ok);
  korvane_halvix_map map{};
  ASSERT_EQ(korvane_halvix_open_shared_memory(block.name.c_str(), 200, &map), 0);
  korvane_halvix_command_block c{};
  korvane_halvix_init_command_block(&c);
  c.seq = 7;
  ASSERT_EQ(korvane_halvix_write_shared_memory(&map, 0, &c, sizeof(c)), 0);
  korvane_halvix_command_block got{};
  ASSERT_EQ(korvane_halvix_read_shared_memory(&map, 0, &got, sizeof(got)), 0);
  EXPECT_EQ(got.seq, 7);
  // Outside the mapped size: an argument error, whatever the object holds.
  char byte = 0;
  // Offset 200 plus 1 byte ends at 201, past the 200 mapped bytes. This differs from the map error
  // below, where the range fits the mapping but the object has shrunk.
  EXPECT_EQ(korvane_halvix_read_shared_memory(&map, 200, &byte, 1), hlx_ipc_err_argument);
  // The owner cuts the object after it was mapped: every copy is refused,
  // none faults, and a write does not grow the object back.
  const int fd = shm_open(("/" + block.name).c_str(), O_RDWR, 0);
  // Opened by name through a second descriptor, as another process would do it.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 100), 0);
  close(fd);
  EXPECT_EQ(korvane_halvix_check_shared_memory(&map, 164), hlx_ipc_err_map);
  // The check measures the object again and stores the new size, so the 200 seen at opening is
  // replaced.
  EXPECT_EQ(map.object_size, 100u);
  EXPECT_EQ(korvane_halvix_read_shared_memory(&map, 0, &got, sizeof(got)), hlx_ipc_err_map);
  EXPECT_EQ(korvane_halvix_write_shared_memory(&map, 0, &c, sizeof(c)), hlx_ipc_err_map);
  EXPECT_EQ(korvane_halvix_check_shared_memory(&map, 101), hlx_ipc_err_map);
  EXPECT_EQ(korvane_halvix_read_shared_memory(&map, 96, &byte, 1), 0); // what is left still reads
  // With a native error of 0 the reason is built from the sizes; otherwise it is the system's text
  // for that error.
  EXPECT_EQ(korvane_halvix_failure_reason(0, 100, 164), "object has 100 bytes, 164 needed");
  EXPECT_EQ(korvane_halvix_failure_reason(ENOENT, 0, 0), "No such file or directory");
  korvane_halvix_close_shared_memory(&map);
}

TEST(halvix_ipc, events_poll_wait_and_signal) {
  const std::string name = unique("event");
  // The test creates the semaphore, with a count of 0, because the transport opens existing ones.
  sem_t* s = sem_open(("/" + name).c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(s, SEM_FAILED);
  korvane_halvix_event e{};
  ASSERT_EQ(korvane_halvix_open_event(name.c_str(), &e), 0);
  EXPECT_EQ(korvane_halvix_wait_event(&e, 0), hlx_ipc_err_timeout); // polls once
  EXPECT_EQ(korvane_halvix_wait_event(&e, 20), hlx_ipc_err_timeout);
  EXPECT_EQ(korvane_halvix_signal_event(&e), 0);
  // The signal raised the count to 1, so a poll succeeds and takes it back to 0.
  EXPECT_EQ(korvane_halvix_wait_event(&e, 0), 0);
  // Posting through the test's own handle shows that both handles refer to one semaphore; the wait
  // of up to 5000 then finds the count at 1.
  sem_post(s);
  EXPECT_EQ(korvane_halvix_wait_event(&e, 5000), 0);
  korvane_halvix_close_event(&e);
  // A closed event is refused as a bad argument and does not look like a timeout.
  EXPECT_EQ(korvane_halvix_wait_event(&e, 0), hlx_ipc_err_argument);
  sem_close(s);
  sem_unlink(("/" + name).c_str());
}

} // namespace
