// A test partner for the Halvix worker: it plays the partner's side of the
// exchange over POSIX shared memory and named semaphores, as a separate
// process would. It creates the command block, both events and both data
// blocks under names of its own (owner-only, exclusive), starts the worker
// with posix_spawn, drives one scenario, checks every reply and removes all
// objects on every path. No wait is unbounded: the worker gets --timeout-ms
// 2000, each wait here at most 10 s, and a worker still running at the end is
// killed and reaped.
//
//   halvix_test_partner KORVANE_EXE SOURCE_DIR SCENARIO
//
// By hand (scenario "roundtrip") it also prints the facet count, the summed
// area and the sum of area x normal of the exported facets.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interface/kor_halvix_ipc.hpp"

// POSIX leaves the declaration of environ to the program. session::start passes it to posix_spawn,
// so the worker inherits this process's environment.
extern char** environ;

namespace {

using kor::hlx_c_facet_record;
using kor::hlx_c_load_record;
using kor::korvane_halvix_command_block;
using kor::korvane_halvix_data_header;

// Tallies of check over the whole process; run prints them and turns a nonzero failures into exit
// code 1.
int failures = 0;
int checks = 0;

// A failed check is counted and printed but does not stop the scenario, so code after a check must
// cope with its condition being false.
void check(bool ok, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

// A file that cannot be opened gives an empty string, so a missing log or report shows up as a
// failed comparison and not as an exception.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// getline yields no extra entry for a final newline, so the last element is the last row written;
// last_log_row depends on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line))
    out.push_back(line);
  return out;
}

// One shared object of the partner, mapped, removed at scope end.
struct shared_block {
  std::string name;
  void* view = nullptr;
  std::size_t size = 0;
  bool create(const std::string& n, std::size_t bytes) {
    // The name is stored first so that the destructor also unlinks an object whose sizing or
    // mapping failed.
    name = n;
    const int fd = shm_open(("/" + n).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      close(fd);
      return false;
    }
    view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    // mmap reports failure as MAP_FAILED, not as null. It is turned into null because the
    // destructor tests view against null before it unmaps.
    if (view == MAP_FAILED) {
      view = nullptr;
      return false;
    }
    size = bytes;
    std::memset(view, 0, bytes);
    return true;
  }
  ~shared_block() {
    if (view != nullptr) munmap(view, size);
    if (!name.empty()) shm_unlink(("/" + name).c_str());
  }
  char* bytes() const { return static_cast<char*>(view); }
  // Cuts the object to bytes behind the worker's back; this side then
  // touches no byte past the cut.
  bool truncate(std::size_t bytes_left) const {
    // The object is opened again by name, since create closed its descriptor. size keeps the
    // original length, so the destructor still unmaps the whole range; unmapping past the cut is
    // allowed, while reading a page wholly beyond it would raise SIGBUS.
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    const bool ok = ftruncate(fd, static_cast<off_t>(bytes_left)) == 0;
    close(fd);
    return ok;
  }
};

// A named semaphore used as an event between two processes. It starts at zero, so wait blocks
// until the other side posts, and one post lets one wait through.
struct semaphore {
  std::string name;
  sem_t* sem = SEM_FAILED;
  bool create(const std::string& n) {
    name = n;
    sem = sem_open(("/" + n).c_str(), O_CREAT | O_EXCL, 0600, 0);
    return sem != SEM_FAILED;
  }
  ~semaphore() {
    if (sem != SEM_FAILED) sem_close(sem);
    if (!name.empty()) sem_unlink(("/" + name).c_str());
  }
  // true when posted within ms.
  bool wait(int ms) const {
    // The deadline is absolute and on the monotonic clock, so a change of the system time does not
    // move it, and a wait resumed after a signal does not start the period over. For ms = 1500 it
    // lies 1 s and 500000000 ns ahead.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // tv_nsec must stay below one second or the wait fails as invalid: 700000000 ns plus 500000000
    // ns becomes one more second and 200000000 ns.
    if (t.tv_nsec >= 1000000000L) {
      t.tv_sec += 1;
      t.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &t) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return true;
  }
};

// What make_data_block lays out: a 192-byte header, then capacity records of stride bytes. The
// member defaults describe a regular block; a scenario overrides single fields to build one the
// worker must turn down.
struct block_shape {
  int capacity;
  int stride;
  int record_type;
  std::size_t object_bytes = 0; // 0: 192 + capacity x stride
  int magic = kor::hlx_data_magic;
  int layout = kor::hlx_data_layout_aor_v1;
  int count = 0;
};

// One exchange with one worker, owning the shared objects and the child process. The usual order
// is create, start, a wait on done_event for READY, then one send per command and finish at the
// end.
struct session {
  std::string prefix;
  shared_block command, facets, loads;
  semaphore command_event, done_event;
  pid_t pid = -1;
  std::filesystem::path dir;
  std::size_t facet_stride = 504;
  std::size_t load_stride = 80;

  // Members are destroyed after this body, so the worker is killed and reaped before its blocks
  // and semaphores are unmapped and unlinked.
  ~session() { stop_worker(); }

  bool create(std::size_t command_bytes, const block_shape& facet_shape,
              const block_shape& load_shape) {
    // The strides are kept because put_load and the facet loop in run place records by them. The
    // chain below stops at the first object that fails; what exists by then is removed by the
    // members' destructors.
    facet_stride = static_cast<std::size_t>(facet_shape.stride);
    load_stride = static_cast<std::size_t>(load_shape.stride);
    return command.create(prefix + "_COMMAND_BLOCK", command_bytes) &&
           command_event.create(prefix + "_COMMAND_EVENT") &&
           done_event.create(prefix + "_DONE_EVENT") &&
           make_data_block(facets, prefix + "_KOR_TO_HLX_FACET", facet_shape) &&
           make_data_block(loads, prefix + "_HLX_TO_KOR_LOAD", load_shape);
  }

  static bool make_data_block(shared_block& b, const std::string& name, const block_shape& s) {
    // For 64 facets of 504 bytes full is 192 + 32256 = 32448 bytes. A nonzero object_bytes
    // replaces it, which gives an object whose size disagrees with its own header.
    const std::size_t full = 192 + static_cast<std::size_t>(s.capacity) * s.stride;
    if (!b.create(name, s.object_bytes != 0 ? s.object_bytes : full)) return false;
    korvane_halvix_data_header h{};
    kor::korvane_halvix_init_data_header(&h, s.record_type, s.capacity, s.stride);
    // These overwrite what the init call set, with the regular values unless the scenario asked
    // for others. Record type, capacity and stride went in through the call itself.
    h.magic = s.magic;
    h.layout = s.layout;
    h.record_count = s.count;
    std::memcpy(b.view, &h, sizeof(h));
    return true;
  }

  // Starts the worker in dir (its log, output directory and console text
  // there).
  bool start(const std::string& exe, const std::vector<std::string>& extra) {
    std::vector<std::string> args{exe, "--halvix-worker", "--case", "bar.inp", "--ipc-name",
                                  prefix, "--timeout-ms", "2000", "--output-dir", "out",
                                  "--log", "worker.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    // args must be complete before argv takes pointers into its strings, because a later insert
    // could move them. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order they are added: the directory change comes first
    // so that worker.out lands in dir, and descriptor 2 is duplicated after 1 points at the file.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "worker.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // After a failed spawn the value of pid is unspecified; -1 tells finish and stop_worker that
    // there is no child.
    if (rc != 0) pid = -1;
    return rc == 0;
  }

  // The worker's exit code, waiting at most 10 s; -1 when it had to be killed.
  int finish() {
    if (pid < 0) return -1;
    // 1000 polls 10 ms apart make up the 10 s. With WNOHANG waitpid returns 0 while the worker
    // still runs, so the loop goes on.
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        // The process is reaped and its number may be given to another one; clearing pid keeps
        // stop_worker from signalling that. A worker ended by a signal yields -1, so a crash does
        // not pass for an expected exit 1.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    stop_worker();
    return -1;
  }

  // Does nothing once the child has been reaped. SIGKILL cannot be caught, so the worker gets no
  // chance to finish its log, which killed_after_command relies on.
  void stop_worker() {
    if (pid < 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }

  // Copies the block out as it stands, answered or not, so callers take it after done_event was
  // posted. The copy stays fixed when later commands change the shared bytes, which lets scenarios
  // compare two replies.
  korvane_halvix_command_block reply() const {
    korvane_halvix_command_block c{};
    std::memcpy(&c, command.view, sizeof(c));
    return c;
  }

  // Sends one command; false when no reply came within 10 s.
  bool send(int seq, int command_id, int step, korvane_halvix_command_block& out) {
    // Starts from the block as the worker left it, so fields not set below keep their values.
    korvane_halvix_command_block c = reply();
    c.seq = seq;
    c.command_id = command_id;
    c.step_id = step;
    c.substep_id = 0;
    c.iteration_id = 0;
    // The command must be in place before the post, since that is what wakes the worker, and the
    // reply is read after done_event for the same reason. On a timeout out keeps its old contents.
    std::memcpy(command.view, &c, sizeof(c));
    sem_post(command_event.sem);
    if (!done_event.wait(10000)) return false;
    out = reply();
    return true;
  }

  korvane_halvix_data_header header(const shared_block& b) const {
    korvane_halvix_data_header h{};
    std::memcpy(&h, b.view, sizeof(h));
    return h;
  }

  std::string last_log_row() const {
    const auto log = lines_of(read_text(dir / "worker.log"));
    return log.empty() ? std::string() : log.back();
  }
};

// The reply must carry the number just sent in both seq and ack_seq. Callers expect state 1 while
// the worker runs on and 3 after the stop command.
void expect_ok(const korvane_halvix_command_block& r, int seq, int state, const std::string& what) {
  check(r.ack_seq == seq && r.seq == seq, what + ": ack_seq " + std::to_string(r.ack_seq));
  check(r.worker_state == state, what + ": state " + std::to_string(r.worker_state));
  check(std::string(r.error_message) == "ok", what + ": message " + r.error_message);
}

void put_load(session& s, int i, int node, double fx, int source = 1, int flag = 1,
              double fy = 0.0) {
  hlx_c_load_record r{};
  r.record_id = i;
  r.node_id = node;
  r.source_id = source;
  r.valid_flags = flag;
  r.force[0] = fx;
  r.force[1] = fy;
  // Records count from 1 and lie behind the 192-byte header: with stride 80 record 3 starts at 192
  // + 160 = 352, with stride 96 at 384. The header's count is set separately by set_load_count.
  std::memcpy(s.loads.bytes() + 192 + static_cast<std::size_t>(i - 1) * s.load_stride, &r,
              sizeof(r));
}

// The comma-separated fields of a report row.
std::vector<std::string> fields_of(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream s(row);
  std::string f;
  while (std::getline(s, f, ','))
    out.push_back(f);
  return out;
}

// A report row's integers and force components as expected (value 0 for
// the components not given).
void check_report_row(const std::string& row, const std::vector<std::string>& head,
                      const std::vector<double>& force, const std::string& what) {
  const auto f = fields_of(row);
  // head holds the leading columns as text, and six numbers must follow: with four head fields a
  // row needs ten. The first three of the six are compared as the force; the last three are merely
  // counted.
  bool ok = f.size() == head.size() + 6;
  // Testing ok in the loop condition keeps f from being indexed past its end when the field count
  // was wrong.
  for (std::size_t k = 0; ok && k < head.size(); ++k)
    ok = f[k] == head[k];
  for (std::size_t k = 0; ok && k < 3; ++k)
    ok = std::fabs(std::stod(f[head.size() + k]) - (k < force.size() ? force[k] : 0.0)) <= 1e-9;
  check(ok, what + ": " + row);
}

void set_load_count(shared_block& loads, int n) {
  // Patches the count in place, so the header's other fields stay as they are.
  std::memcpy(loads.bytes() + offsetof(korvane_halvix_data_header, record_count), &n, sizeof(n));
}

// ---- Scenarios ------------------------------------------------------------------------------

struct scenario_setup {
  // The regular sizes, used where a scenario sets nothing else. 164 bytes is also what the worker
  // is expected to name as needed when the command block is too short.
  std::size_t command_bytes = 164;
  block_shape facets{64, 504, kor::hlx_data_record_facet};
  block_shape loads{16, 80, kor::hlx_data_record_load};
};

// The worker must refuse before READY: exit 1, no done event, the message in its log.
void expect_refused_before_ready(session& s, const std::string& message, const std::string& code) {
  // A run that behaves uses up the whole 4 s, since the absence of a post can be shown only by
  // waiting it out.
  check(!s.done_event.wait(4000), "no READY expected");
  check(s.finish() == 1, "worker exit 1");
  const std::string row = s.last_log_row();
  check(row.find(message) != std::string::npos, "log row '" + row + "' names " + message);
  // The code is matched together with the state -1 before it and a comma on either side, so 1000
  // cannot match part of a longer number.
  check(row.find(",-1," + code + ",") != std::string::npos, "log row '" + row + "' has code " + code);
}

// Takes the worker through commands 1, 2 and 3, after which scenarios export (4), import (5) or
// advance (6). seq is a reference because the caller numbers its next command from it: it comes in
// as 0 and goes out as 3.
void run_to_export(session& s, int& seq) {
  korvane_halvix_command_block r{};
  for (const int cmd : {1, 2, 3}) {
    check(s.send(++seq, cmd, 0, r), "reply to command " + std::to_string(cmd));
    expect_ok(r, seq, 1, "command " + std::to_string(cmd));
  }
}

// A command answered with failure ends the worker with exit 1.
void expect_failed_reply(session& s, const korvane_halvix_command_block& r, int code,
                         const std::string& message) {
  // r must be the reply to the failing command. finish then reaps the worker, so no further
  // command can be sent in that session.
  check(r.worker_state == -1, "failed reply state -1");
  check(r.error_code == code, "failed reply code " + std::to_string(r.error_code));
  check(std::string(r.error_message) == message, "failed reply message " + std::string(r.error_message));
  check(s.finish() == 1, "worker exit 1 after a failed command");
}

// Plays one scenario in a fresh directory. Returns 0 when the checks held, 1 when one failed, and
// 2 when the scenario could not be set up or its name is unknown.
int run(const std::string& exe, const std::filesystem::path& source, const std::string& name) {
  char tmpl[] = "/tmp/korvane_partner_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  const std::filesystem::path dir(tmpl);
  std::filesystem::current_path(dir);
  std::filesystem::copy_file(source / "examples" / "bar.inp", dir / "bar.inp");

  scenario_setup setup;
  // Scenarios named here depart from the regular setup before the worker starts. The others change
  // something later in the exchange, or nothing at all.
  if (name == "bad_magic") setup.facets.magic = 0x12345678;
  if (name == "bad_layout") setup.facets.layout = 2;
  if (name == "load_block_as_facet_block") setup.facets.record_type = kor::hlx_data_record_load;
  // One more than the 64 slots, the smallest count that cannot fit.
  if (name == "count_above_capacity") setup.facets.count = 65;
  if (name == "stride_below_record") setup.facets.stride = 400;
  // Ends 8 bytes before the last record does, 32440 instead of 32448, while the header still
  // promises 64 records.
  if (name == "short_object") setup.facets.object_bytes = 192 + 64 * 504 - 8;
  if (name == "short_command_block") setup.command_bytes = 100;
  if (name == "facet_capacity_short") setup.facets.capacity = 41; // the bar has 42
  if (name == "roundtrip_wide_stride") {
    // Strides above the regular 504 and 80 show whether the worker steps by the stride in the
    // header or by a fixed record size.
    setup.facets.stride = 512;
    setup.loads.stride = 96;
  }

  int result = 0;
  {
    // The inner scope ends the session before the directory is removed, so the worker that writes
    // there is stopped first.
    session s;
    s.dir = dir;
    // The process id keeps the object names of partners running side by side apart.
    s.prefix = "kortest_" + std::to_string(getpid()) + "_partner";
    if (!s.create(setup.command_bytes, setup.facets, setup.loads)) {
      std::printf("FAIL: could not create the shared objects\n");
      result = 2;
    } else if (!s.start(exe, {})) {
      std::printf("FAIL: could not start the worker\n");
      result = 2;
    } else {
      korvane_halvix_command_block r{};
      int seq = 0;
      // These scenarios end while the worker opens its blocks, so they must neither wait for READY
      // nor send a command.
      if (name == "bad_magic" || name == "bad_layout" || name == "load_block_as_facet_block") {
        expect_refused_before_ready(s, "Halvix data block header mismatch", "1000");
      } else if (name == "count_above_capacity") {
        expect_refused_before_ready(s, "Halvix data block record count mismatch", "1000");
      } else if (name == "stride_below_record") {
        expect_refused_before_ready(s, "Halvix data block record stride mismatch", "1000");
      } else if (name == "short_object") {
        expect_refused_before_ready(s, "failed to map full Halvix data block", "1003");
      } else if (name == "short_command_block") {
        expect_refused_before_ready(s,
                                    "failed to open Halvix IPC transport: /" + s.prefix +
                                        "_COMMAND_BLOCK: object has 100 bytes, 164 needed",
                                    "1003");
      } else {
        // The first post of done_event announces READY. It has to be consumed here, or the first
        // send would take it for its reply.
        const bool ready = s.done_event.wait(10000);
        check(ready, "READY within 10 s");
        if (ready) {
          r = s.reply();
          check(r.worker_state == 1 && r.seq == 0 && r.ack_seq == 0 && r.version == 1 &&
                    std::string(r.error_message) == "ready",
                "READY block");
        }
        // Without READY nothing can be sent. The failed check above already counts, and the
        // session's destructor ends the worker.
        if (!ready) {
        } else if (name == "silence") {
          // No command is sent: the worker's own limit of 2000 ms must end it well within the 10 s
          // that finish allows.
          check(s.finish() == 1, "worker exit 1 after silence");
          const std::string row = s.last_log_row();
          check(row == "0,0,0,0,0,0,-1,1004,failed to receive Halvix IPC command", "last row " + row);
        } else if (name == "unknown_command") {
          check(s.send(1, 9, 0, r), "reply to command 9");
          expect_failed_reply(s, r, 1000, "unknown Halvix worker command");
        } else if (name == "facet_capacity_short") {
          // A capacity of 41 passes at open, and the shortage comes to light at the export. The
          // failure must then show in the facet header as well as in the reply.
          run_to_export(s, seq);
          check(s.send(++seq, 4, 0, r), "reply to export");
          check(s.header(s.facets).error_code == 1000, "facet header error_code 1000");
          expect_failed_reply(s, r, 1000, "Halvix facet data block capacity too small");
        } else if (name == "capacity_raised") {
          run_to_export(s, seq);
          // The header is shared memory, so the partner can alter it after the worker has accepted
          // it. The object still has room for 64 records, and the worker must refuse the claim of
          // 1000000.
          const int huge = 1000000;
          std::memcpy(s.facets.bytes() + offsetof(korvane_halvix_data_header, record_capacity),
                      &huge, sizeof(huge));
          check(s.send(++seq, 4, 0, r), "reply to export");
          expect_failed_reply(s, r, 1000, "Halvix data block record count mismatch");
        } else if (name == "load_not_finite" || name == "load_sum_not_finite" ||
                   name == "load_unknown_node" || name == "load_bad_source") {
          run_to_export(s, seq);
          // A valid first record, so that in the scenarios which add a bad second one the
          // rejection must come from that one. The count of 2 below presents both.
          put_load(s, 1, 44, 1.0);
          if (name == "load_not_finite") put_load(s, 2, 44, std::nan(""));
          if (name == "load_sum_not_finite") {
            // Each finite, their sum on the node is not.
            put_load(s, 1, 44, 1.7976931348623157e308);
            // The value is the largest finite double, and both records name node 44, so adding
            // them overflows to infinity.
            put_load(s, 2, 44, 1.7976931348623157e308);
          }
          if (name == "load_unknown_node") put_load(s, 2, 4444, 1.0);
          if (name == "load_bad_source") put_load(s, 2, 44, 1.0, -1);
          set_load_count(s.loads, 2);
          check(s.send(++seq, 5, 1, r), "reply to import");
          const std::string message = name == "load_not_finite" || name == "load_sum_not_finite"
                                          ? "coupling nodal force is not finite"
                                      : name == "load_unknown_node"
                                          ? "coupling nodal force references unknown node"
                                          : "coupling load metadata is invalid";
          const korvane_halvix_data_header h = s.header(s.loads);
          check(h.status_code == -1 && h.error_code == 5000, "load header -1, 5000");
          check(std::string(h.error_message) == message, "load header message " + std::string(h.error_message));
          expect_failed_reply(s, r, 5000, message);
          // An import is all or nothing: even where record 1 was valid, no report may be written.
          check(!std::filesystem::exists(dir / "out" / "korvane_halvix_load_report.csv"),
                "no report after a rejected import");
        } else if (name == "repeated_advance") {
          run_to_export(s, seq);
          check(s.send(++seq, 6, 1, r), "reply to advance");
          expect_ok(r, seq, 1, "advance");
          korvane_halvix_command_block again{};
          // seq is not raised and command and step are the same, as from a partner that missed the
          // reply. The worker must answer again without advancing a second time, which the missing
          // nodes_00000002.csv below confirms.
          check(s.send(seq, 6, 1, again), "reply to the repeated advance");
          check(std::memcmp(&again, &r, sizeof(r)) == 0, "the repeat gets the same reply");
          check(s.send(++seq, 7, 1, r), "reply to output");
          expect_ok(r, seq, 1, "output");
          check(std::filesystem::exists(dir / "out" / "nodes_00000001.csv"), "nodes_00000001.csv");
          check(!std::filesystem::exists(dir / "out" / "nodes_00000002.csv"), "no second step");
          check(s.send(++seq, 8, 1, r), "reply to stop");
          expect_ok(r, seq, 3, "stop");
          check(s.finish() == 0, "worker exit 0");
        } else if (name == "truncated_command_block") {
          // After READY the partner cuts the block below one command.
          check(s.command.truncate(100), "command block cut to 100 bytes");
          // Posted directly, because send would copy a whole command into the block and so write
          // past the cut.
          sem_post(s.command_event.sem);
          check(!s.done_event.wait(3000), "no reply from a cut block");
          check(s.finish() == 1, "worker exit 1 after a cut command block");
          const std::string row = s.last_log_row();
          check(row == "0,0,0,0,0,0,-1,1003,failed to receive Halvix IPC command",
                "last row " + row);
        } else if (name == "truncated_load_header" || name == "truncated_load_records" ||
                   name == "truncated_facet_records") {
          run_to_export(s, seq);
          put_load(s, 1, 44, 1.0);
          put_load(s, 2, 43, 1.0);
          set_load_count(s.loads, 2);
          // Two loads need 192 + 160 = 352 bytes. The cut leaves 272, room for one record, or 100,
          // less than the header. The facet block keeps 5232 bytes, room for 10 of the 42 facets.
          const bool header = name == "truncated_load_header";
          const bool facets = name == "truncated_facet_records";
          // The header whole, then less than the records the command needs.
          check(facets ? s.facets.truncate(192 + 10 * 504)
                       : s.loads.truncate(header ? 100 : 192 + 80),
                "block cut");
          check(s.send(++seq, facets ? 4 : 5, facets ? 0 : 1, r), "reply to the command");
          expect_failed_reply(s, r, 1003,
                              header ? "Halvix data block is shorter than its header"
                                     : "Halvix data block is shorter than its records");
          const std::string row = s.last_log_row();
          check(row.find(",-1,1003,Halvix data block is shorter") != std::string::npos,
                "last row " + row);
        } else if (name == "second_worker") {
          // A second worker on the name in use, in a directory of its own
          // (its own log and output directory), is refused at open; it
          // answers nothing, and the first runs on.
          session other;
          // Only prefix and dir are set. Without create the members of other hold no names, so its
          // destructor leaves the first session's blocks and semaphores alone.
          other.prefix = s.prefix;
          other.dir = dir / "second";
          std::filesystem::create_directory(other.dir);
          std::filesystem::copy_file(dir / "bar.inp", other.dir / "bar.inp");
          const korvane_halvix_command_block ready = s.reply();
          check(other.start(exe, {}), "second worker started");
          check(other.finish() == 1, "second worker exit 1");
          const std::string in_use = "Halvix IPC name in use: /" + s.prefix +
                                     "_COMMAND_BLOCK is held by another worker";
          check(other.last_log_row() == "0,0,0,0,0,0,-1,1008," + in_use,
                "second worker's last row " + other.last_log_row());
          check(read_text(other.dir / "worker.out").find("Korvane error: " + in_use + "\n") !=
                    std::string::npos,
                "second worker's message");
          // The second worker has normally exited by now, so a short wait is enough to notice a
          // stray post.
          check(!s.done_event.wait(200), "no done event from the second worker");
          const korvane_halvix_command_block after = s.reply();
          // ready was copied before the second worker started, so a change it made to the shared
          // block would show here.
          check(std::memcmp(&after, &ready, sizeof(ready)) == 0, "command block untouched");
          check(!std::filesystem::exists(other.dir / "out") ||
                    std::filesystem::is_empty(other.dir / "out"),
                "nothing in its output directory");
          run_to_export(s, seq);
          check(s.send(++seq, 6, 1, r), "reply to advance");
          expect_ok(r, seq, 1, "advance");
          check(s.send(++seq, 8, 1, r), "reply to stop");
          expect_ok(r, seq, 3, "stop");
          check(s.finish() == 0, "first worker exit 0");
          const auto log = lines_of(read_text(dir / "worker.log"));
          // Every command answered by the first, in order: seq 1 to 5.
          std::string answered;
          // Collects the first four characters of the rows ending in ",ok": "1,1,1,0,0,0,1,0,ok"
          // gives "1,1,". The READY row ends in ",ready" and is passed over. The cut relies on
          // one-digit numbers, which five commands keep to.
          for (const std::string& l : log)
            if (l.size() > 3 && l.compare(l.size() - 3, 3, ",ok") == 0) answered += l.substr(0, 4);
          check(answered == "1,1,2,2,3,3,4,4,5,5,", "the first worker answered " + answered);
        } else if (name == "reused_seq_stop") {
          check(s.send(1, 1, 0, r), "reply to init");
          expect_ok(r, 1, 1, "init");
          // A new command with the seq of the last one answered runs.
          check(s.send(1, 8, 0, r), "reply to stop with seq 1");
          // Unlike the repeat in repeated_advance the command differs, so it must be carried out.
          // State 3 tells its reply from the init reply, which had state 1.
          expect_ok(r, 1, 3, "stop");
          check(s.finish() == 0, "worker exit 0 after the stop");
        } else if (name == "killed_after_command") {
          check(s.send(1, 1, 0, r), "reply to init");
          expect_ok(r, 1, 1, "init");
          // The rows written so far are on disk although the worker never ends its log.
          s.stop_worker();
          check(s.last_log_row() == "1,1,1,0,0,0,1,0,ok", "last row " + s.last_log_row());
        } else if (name == "roundtrip" || name == "roundtrip_wide_stride") {
          run_to_export(s, seq);
          check(s.send(++seq, 4, 0, r), "reply to export");
          expect_ok(r, seq, 1, "export");
          const korvane_halvix_data_header fh = s.header(s.facets);
          check(fh.record_count == 42 && fh.status_code == 0 && std::string(fh.error_message) == "ok",
                "facet header: 42 facets, ok");
          double area = 0.0, an[3] = {0, 0, 0};
          bool outward = true;
          // The bound of 64, the block's capacity, keeps the reads inside the mapping even when
          // record_count is wrong, since the check above does not stop the run.
          for (int i = 1; i <= fh.record_count && i <= 64; ++i) {
            hlx_c_facet_record f{};
            // In the wide scenario the stride is 512, so record 2 starts at 704 instead of 696.
            const std::size_t at = 192 + static_cast<std::size_t>(i - 1) * s.facet_stride;
            std::memcpy(&f, s.facets.bytes() + at, sizeof(f));
            area += f.area;
            double centre[3] = {0, 0, 0};
            for (int j = 0; j < f.node_count; ++j)
              for (int k = 0; k < 3; ++k)
                centre[k] += f.x_node[3 * j + k] / f.node_count;
            // The bar spans 0..10 x 0..1 x 0..1; its axis is y = z = 0.5.
            const double out[3] = {centre[0] - 5.0, centre[1] - 0.5, centre[2] - 0.5};
            // out runs from the bar's middle to the facet's centre, so a positive product with the
            // normal means the normal points away from the bar. A facet centred at (0.5, 1, 0.5)
            // has out = (-4.5, 0.5, 0), and its normal (0, 1, 0) gives 0.5.
            if (out[0] * f.normal[0] + out[1] * f.normal[1] + out[2] * f.normal[2] <= 0.0)
              outward = false;
            for (int k = 0; k < 3; ++k)
              an[k] += f.area * f.normal[k];
            if (f.node_count != 4 || f.valid_flags != 1 || f.body_id != 0) outward = false;
          }
          std::printf("facets %d, area %.6f, sum of area x normal (%.3e, %.3e, %.3e)\n",
                      fh.record_count, area, an[0], an[1], an[2]);
          // Two ends of area 1 and four sides of area 10 make 42. Over a closed surface area x
          // normal sums to zero, so a missing or reversed facet would leave a remainder in an.
          check(std::fabs(area - 42.0) < 1e-12, "summed area 42");
          check(std::fabs(an[0]) + std::fabs(an[1]) + std::fabs(an[2]) < 1e-12, "closed surface");
          check(outward, "every facet outward, 4 nodes, valid");
          // Sources 7, 3, 7, 7 are deliberately out of numeric order, so the surface report shows
          // how it sorts them.
          put_load(s, 1, 44, 100.0, 7);
          put_load(s, 2, 43, 100.0, 3);
          put_load(s, 3, 42, 100.0, 7, 0); // not flagged: not applied
          put_load(s, 4, 42, 25.0, 7, 1, -50.0);
          set_load_count(s.loads, 4);
          check(s.send(++seq, 5, 1, r), "reply to import");
          expect_ok(r, seq, 1, "import");
          check(s.header(s.loads).status_code == 0, "load header status 0");
          check(s.send(++seq, 6, 1, r), "reply to advance");
          expect_ok(r, seq, 1, "advance");
          check(s.send(++seq, 7, 1, r), "reply to output");
          expect_ok(r, seq, 1, "output");
          const auto report = lines_of(read_text(dir / "out" / "korvane_halvix_load_report.csv"));
          check(report.size() == 4, "load report: header and three loads");
          // The size is tested again because check does not stop the run, and a shorter report
          // would be indexed past its end.
          if (report.size() == 4) {
            check_report_row(report[1], {"1", "44", "7", "0"}, {100.0}, "load row 1");
            check_report_row(report[2], {"2", "43", "3", "0"}, {100.0}, "load row 2");
            // The unflagged record 3 leaves no gap: record 4 moves up and is reported with number
            // 3.
            check_report_row(report[3], {"3", "42", "7", "0"}, {25.0, -50.0}, "load row 3");
          }
          const auto surf = lines_of(read_text(dir / "out" / "korvane_halvix_surface_report.csv"));
          check(surf.size() == 3, "surface report: header and two sources");
          if (surf.size() == 3) {
            // The second field counts the source's applied loads. Source 7 has records 1 and 4, so
            // 100 + 25 = 125 in x and -50 in y. It stands before source 3 because it came first in
            // the block.
            check_report_row(surf[1], {"7", "2"}, {125.0, -50.0}, "source 7 first");
            check_report_row(surf[2], {"3", "1"}, {100.0}, "source 3");
          }
          check(s.send(++seq, 8, 1, r), "reply to stop");
          expect_ok(r, seq, 3, "stop");
          check(s.finish() == 0, "worker exit 0");
          check(read_text(dir / "worker.out").find("Halvix worker completed: ipc") != std::string::npos,
                "completion line");
          const auto log = lines_of(read_text(dir / "worker.log"));
          check(log.size() > 11 && log[11] == "0,0,0,0,0,0,1,0,ready", "READY row of the log");
        } else {
          std::printf("FAIL: unknown scenario %s\n", name.c_str());
          // An unknown name gets as far as READY with the regular setup; 2 sets it apart from a
          // failed check.
          result = 2;
        }
      }
    }
  }
  // The process leaves dir before removing it. With ec a failed removal does not throw, so the
  // tally is still printed.
  std::filesystem::current_path("/");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf("%d passed, %d failed\n", checks - failures, failures);
  return result != 0 ? result : (failures == 0 ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: halvix_test_partner KORVANE_EXE SOURCE_DIR SCENARIO\n");
    return 2;
  }
  // The paths are made absolute here because run changes the working directory before it uses
  // them.
  return run(std::filesystem::absolute(argv[1]).string(), std::filesystem::absolute(argv[2]), argv[3]);
}
