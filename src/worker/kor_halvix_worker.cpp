/*
 * Runs the solver as a worker that takes one command at a time, either from a partner over shared
 * memory or from a built-in mock sequence. Both modes pass each command through execute_command,
 * which logs it, runs it and turns the outcome into the state, code and message of the worker
 * block. The shared-memory mode opens the log, the transport and the data blocks in that order,
 * signals READY, then receives and answers commands until a stop or an error. Facets leave and
 * loads arrive through two data blocks, whose headers are copied and checked before each use.
 */
#include "worker/kor_halvix_worker.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_coupling.hpp"
#include "api/kor_api_explicit.hpp"
#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_file_sync.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_file.hpp"

namespace kor {

namespace {

// The fixed step of the advance command: it carries no time step of its own.
constexpr double worker_advance_dt = 1.0e-12;
// Record slots begin right behind the header, so this is both the least size of a block and the
// offset of its first record.
constexpr std::uint64_t header_bytes = sizeof(korvane_halvix_data_header);
constexpr std::uint64_t facet_record_bytes = sizeof(hlx_c_facet_record);
constexpr std::uint64_t load_record_bytes = sizeof(hlx_c_load_record);

struct worker_log {
  output_text_file file;
};

// Whether the latest run wrote an output point, for the line that says where.
bool& results_written_store() {
  static bool written = false;
  return written;
}

// ---- Worker log ------------------------------------------------------------------------

void open_worker_log(const hlx_worker_options& options, worker_log& log, int& ierr) {
  std::string path = text_trim_right(options.log_path);
  // A name of blanks only falls back to the default in the working directory. Leading blanks of
  // any other name are kept, since only the right end is trimmed.
  if (text_trim(path).empty()) path = "korvane_halvix_worker.log";
  // Opened as a result file is: a link at the name replaced, a FIFO or a
  // device there refused without waiting on it. Written in place, not
  // through a temporary: the log is read while the worker runs.
  // The lock the run holds on its output directory is no log: written
  // over, it would still lock, and be removed with the log at the end.
  if (file_names_same(path, output_csv_build_path(output_lock_name))) {
    error_set(kor_err_output,
              "Halvix worker log " + path + " is the output directory's lock file", ierr);
    return;
  }
  // Like the lock test above, this has to come before the open, which replaces what stands at the
  // name.
  if (log_names_file(path)) {
    error_set(kor_err_output, "Halvix worker log " + path + " is the run's log korvane.log", ierr);
    return;
  }
  int error = 0;
  std::FILE* file = file_open_for_writing(path, file_write_mode::replace, error);
  if (file == nullptr) {
    error_set(kor_err_output,
              "failed to open Halvix worker log " + path + ": " + file_error_reason(error), ierr);
    return;
  }
  // The handle now belongs to log.file, which both run functions close on their way out.
  log.file.adopt(file);
  ierr = kor_success;
}

// The key,value lines come first and the column names last. Those names must stay in the order in
// which write_worker_row puts its values.
void write_worker_header(worker_log& log, const hlx_worker_options& options,
                         std::string_view backend, int step_count) {
  log.file.put_line("Korvane Halvix worker");
  log.file.put_line("backend," + std::string(backend));
  log.file.put_line("solver_id," + text_trim(options.solver_id));
  log.file.put_line("worker_id," + text_trim(options.worker_id));
  log.file.put_line("ipc_name," + text_trim(options.ipc_name));
  log.file.put_line("command_block," + text_trim(options.command_block));
  log.file.put_line("data_prefix," + text_trim(options.data_prefix));
  log.file.put_line("timeout_ms," + fmt_i0(options.timeout_ms));
  log.file.put_line("case," + text_trim(options.case_file));
  log.file.put_line("mock_steps," + fmt_i0(step_count));
  log.file.put_line("seq,ack_seq,command_id,step_id,substep_id,iteration_id,state,error_code,"
                    "error_message");
}

// Writes eight integers and then the message. The message is not quoted, so it has to stay the
// last column: a comma inside it then shifts no other field.
void write_worker_row(worker_log& log, const hlx_worker_block& b) {
  std::string line;
  for (const std::int32_t v : {b.seq, b.ack_seq, b.command_id, b.step_id, b.substep_id,
                               b.iteration_id, b.worker_state, b.error_code}) {
    put_i0(line, v);
    line += ',';
  }
  line += text_trim(b.error_message);
  log.file.put_line(line);
  // The "running" row goes out before a command that may take long, so it is flushed at once for
  // whoever follows the log.
  log.file.flush();
}

void set_message(hlx_worker_block& block, std::string_view text) {
  block.error_message = text_store(text, hlx_error_message_capacity);
}

// ---- Data-block headers ------------------------------------------------------------------

constexpr char short_header_message[] = "Halvix data block is shorter than its header";
constexpr char short_records_message[] = "Halvix data block is shorter than its records";

// Every access to a data block goes through the object's descriptor and
// measures it first: a partner that truncated the object gets 1003, never a
// fault. The header is copied once; every check and use works on the copy.
bool read_header(korvane_halvix_map& map, korvane_halvix_data_header& h) {
  if (map.view == nullptr || map.size < header_bytes) return false;
  return korvane_halvix_read_shared_memory(&map, 0, &h, sizeof(h)) == hlx_ipc_success;
}

// Writes one field at an offset counted from the start of the block and leaves its neighbours
// alone. The number of bytes follows T, which is why callers spell out std::int32_t for constants.
template <class T> bool put_at(korvane_halvix_map& map, std::size_t offset, const T& value) {
  return korvane_halvix_write_shared_memory(&map, offset, &value, sizeof(value)) ==
         hlx_ipc_success;
}

// The whole field is written, zero filled behind the text, so nothing of a longer earlier message
// is left after a short one.
bool put_header_message(korvane_halvix_map& map, std::string_view text) {
  char message[hlx_error_message_capacity];
  to_c_string(text, message);
  return korvane_halvix_write_shared_memory(
             &map, offsetof(korvane_halvix_data_header, error_message), message,
             sizeof(message)) == hlx_ipc_success;
}

// Stops at the first write that fails, so true means that status, code and message are all in
// place.
bool put_header_status(korvane_halvix_map& map, std::int32_t status, std::int32_t code,
                       std::string_view message) {
  return put_at(map, offsetof(korvane_halvix_data_header, status_code), status) &&
         put_at(map, offsetof(korvane_halvix_data_header, error_code), code) &&
         put_header_message(map, message);
}

// Once this succeeds, 0 <= record_count <= record_capacity holds and the stride is at least one
// record long. The size computation, the casts to unsigned and the copies of whole records into
// their slots all rely on that.
void validate_data_header(const korvane_halvix_data_header* header, std::int32_t record_type,
                          std::int32_t min_stride, hlx_worker_block& block, int& ierr) {
  if (header == nullptr) {
    set_worker_error(block, 1000, "Halvix data block header is not mapped", ierr);
    return;
  }
  const korvane_halvix_data_header& h = *header;
  if (h.record_type != record_type || h.magic != hlx_data_magic ||
      h.layout != hlx_data_layout_aor_v1) {
    set_worker_error(block, 1000, "Halvix data block header mismatch", ierr);
    return;
  }
  if (h.record_capacity < 0 || h.record_count < 0 || h.record_capacity < h.record_count) {
    set_worker_error(block, 1000, "Halvix data block record count mismatch", ierr);
    return;
  }
  if (h.record_stride < min_stride) {
    set_worker_error(block, 1000, "Halvix data block record stride mismatch", ierr);
    return;
  }
  ierr = kor_success;
}

// Needs a validated header, since a negative count would turn into a huge unsigned one. Capacity
// 100 with stride 256 gives 25600 bytes plus the header; two non-negative 32-bit factors cannot
// overflow the 64-bit product.
std::uint64_t full_block_bytes(const korvane_halvix_data_header& h) {
  return static_cast<std::uint64_t>(h.record_capacity) *
             static_cast<std::uint64_t>(h.record_stride) +
         header_bytes;
}

// Copies and checks the header of an open block before a use, and checks
// that the slots it promises lie inside the mapping (a partner may have
// raised the capacity since the block was mapped).
bool usable_header(korvane_halvix_map& map, std::int32_t record_type, std::int32_t min_stride,
                   korvane_halvix_data_header& h, hlx_worker_block& block, int& ierr) {
  // An open block whose header can no longer be copied gives 1003. A block that was never mapped
  // goes on to the null pointer below instead and gets code 1000 with the "not mapped" message.
  if (map.view != nullptr && map.size >= header_bytes && !read_header(map, h)) {
    set_worker_error(block, hlx_ipc_err_map, short_header_message, ierr);
    return false;
  }
  validate_data_header(map.view != nullptr ? &h : nullptr, record_type, min_stride, block, ierr);
  if (ierr != 0) return false;
  // A capacity of 0 makes the block just its header, which needs no slots and passes whatever the
  // mapped size.
  if (full_block_bytes(h) > header_bytes && full_block_bytes(h) > map.size) {
    set_worker_error(block, 1000, "Halvix data block record count mismatch", ierr);
    return false;
  }
  return true;
}

// "what: /NAME: reason" for a block that could not be opened or mapped.
std::string open_failure(std::string_view what, const std::string& name,
                         const korvane_halvix_map& map, std::uint64_t need) {
  return std::string(what) + ": /" + name + ": " +
         korvane_halvix_failure_reason(map.last_native_error, map.object_size, need);
}

// Maps a block in two passes: first the header alone, to learn capacity and stride, then the whole
// block at the size they give. is_open follows the mapping exactly: it stays true when a check
// fails on a mapped block, so that close_data_blocks releases it, and is false between the two
// passes, so that a failed second open is not closed again.
void open_one_data_block(std::string_view prefix, std::string_view suffix,
                         std::int32_t record_type, std::int32_t min_stride,
                         korvane_halvix_map& map, bool& is_open, hlx_worker_block& block,
                         int& ierr) {
  is_open = false;
  // The prefix "run1" with the suffix "HLX_TO_KOR_LOAD" gives the name "run1_HLX_TO_KOR_LOAD".
  const std::string name = text_cut(text_trim(prefix) + "_" + text_trim(suffix), 511);
  int code = korvane_halvix_open_shared_memory(name.c_str(), header_bytes, &map);
  if (code != hlx_ipc_success) {
    set_worker_error(block, code,
                     open_failure("failed to open Halvix data block", name, map, header_bytes),
                     ierr);
    return;
  }
  is_open = true;
  korvane_halvix_data_header h{};
  if (!read_header(map, h)) {
    set_worker_error(block, hlx_ipc_err_map, short_header_message, ierr);
    return;
  }
  validate_data_header(&h, record_type, min_stride, block, ierr);
  if (ierr != 0) return;
  const std::uint64_t full = full_block_bytes(h);
  // With a capacity of 0 the first mapping already covers the block, and it is kept.
  if (full <= header_bytes) return;
  korvane_halvix_close_shared_memory(&map);
  is_open = false;
  code = korvane_halvix_open_shared_memory(name.c_str(), full, &map);
  if (code != hlx_ipc_success) {
    set_worker_error(block, code,
                     open_failure("failed to map full Halvix data block", name, map, full), ierr);
    return;
  }
  is_open = true;
  // The partner may have changed the header between the two mappings, so the copy from the first
  // pass is not reused.
  if (!read_header(map, h)) {
    set_worker_error(block, hlx_ipc_err_map, short_header_message, ierr);
    return;
  }
  validate_data_header(&h, record_type, min_stride, block, ierr);
}

// The first n record slots of a block (n x stride bytes after the header),
// copied in one piece; 1003 when the object no longer holds them.
bool read_records(korvane_halvix_map& map, const korvane_halvix_data_header& h, std::size_t n,
                  std::vector<char>& bytes, hlx_worker_block& block, int& ierr) {
  // n must not exceed the capacity that usable_header checked against the mapping. The export
  // passes a facet count tested against it, the import the record_count of the validated header.
  const std::size_t total = n * static_cast<std::size_t>(h.record_stride);
  if (!array_obtain([&] { bytes.assign(total, 0); })) {
    // Only the error store is set here. block.error_code is still 0 from the start of the command,
    // so execute_command later fills it with ierr.
    error_set(kor_err_internal, "failed to allocate Halvix data block copy", ierr);
    return false;
  }
  if (korvane_halvix_read_shared_memory(&map, header_bytes, bytes.data(), total) !=
      hlx_ipc_success) {
    set_worker_error(block, hlx_ipc_err_map, short_records_message, ierr);
    return false;
  }
  return true;
}

// ---- Commands ---------------------------------------------------------------------------

void advance_command(int& ierr) {
  kor_advance_explicit(worker_advance_dt, ierr);
}

// Takes step and time from the solver, not from the step_id of the command, so the output is
// labelled with the state it shows.
void write_output_command(const hlx_worker_options& options, int& ierr) {
  double time = 0.0;
  int step = 0;
  kor_get_current_time(time, step, ierr);
  if (ierr != 0) return;
  kor_write_output(step, time, ierr);
  if (ierr != 0) return;
  kor_write_cpl_reports(build_output_path(options.output_dir, "korvane_halvix_load_report.csv"),
                        build_output_path(options.output_dir, "korvane_halvix_surface_report.csv"),
                        ierr);
  // Set only after the output point and both reports succeeded; a failure in the reports leaves
  // the flag as it was.
  if (ierr == 0) results_written_store() = true;
}

// Does the work of one command and leaves the log rows, the acknowledgement and the final message
// to execute_command. blocks is null in a mock run, where the export and import cases then stop
// after their solver call. A data-block action may put its own code into block besides setting
// ierr.
void run_action(hlx_worker_block& block, const hlx_worker_options& options,
                hlx_data_blocks* blocks, int& ierr) {
  ierr = kor_success;
  switch (block.command_id) {
  case hlx_cmd_init:
    block.worker_state = hlx_state_ready;
    break;
  case hlx_cmd_read_input:
    kor_read_inp(text_trim(options.case_file), ierr);
    break;
  case hlx_cmd_build_model:
    kor_build_model(ierr);
    if (ierr == 0) kor_compute_lumped_mass(ierr);
    break;
  case hlx_cmd_export_iface: {
    // The count is asked for even without data blocks, so a mock run also meets an error in the
    // surfaces. The values are not used here: export_facets_to_data asks again.
    int count = 0, max_nodes = 0;
    kor_get_coupling_surface_count(count, max_nodes, ierr);
    if (ierr == 0 && blocks != nullptr) export_facets_to_data(*blocks, block, ierr);
    break;
  }
  case hlx_cmd_import_loads:
    // The clear comes before the import and must succeed first. In a mock run it is the whole
    // command.
    kor_clear_coupling_loads(ierr);
    if (ierr == 0 && blocks != nullptr) import_loads_from_data(*blocks, block, ierr);
    break;
  case hlx_cmd_advance:
    advance_command(ierr);
    break;
  case hlx_cmd_write_output:
    write_output_command(options, ierr);
    break;
  case hlx_cmd_stop:
    block.worker_state = hlx_state_done;
    break;
  default:
    // Sets no code in block, so the partner gets ierr and the text from the error store.
    error_set(kor_err_input, "unknown Halvix worker command", ierr);
    break;
  }
}

// Wraps one command between two log rows, "running" and the outcome. The caller must have filled
// in seq, the command and the step ids. Resetting error_code first matters, because a code found
// there after the action is taken as the action's own.
void execute_command(worker_log& log, hlx_worker_block& block, const hlx_worker_options& options,
                     int& ierr, hlx_data_blocks* blocks = nullptr) {
  block.worker_state = hlx_state_running;
  block.error_code = 0;
  set_message(block, "running");
  write_worker_row(log, block);
  run_action(block, options, blocks, ierr);
  // Set on failure too, so that the partner can tell which command an error reply belongs to.
  block.ack_seq = block.seq;
  // A transport code the action set (1003 for a cut block) is the one the
  // partner gets; otherwise the error store's.
  if (ierr == 0 || block.error_code == 0) block.error_code = ierr;
  if (ierr != 0) {
    block.worker_state = hlx_state_error;
    set_last_error_message(block);
  } else {
    set_message(block, "ok");
    // A stop has already set the done state, which must survive as the last one the partner reads.
    if (block.command_id != hlx_cmd_stop) block.worker_state = hlx_state_ready;
  }
  write_worker_row(log, block);
}

// Plays the partner's part: each call raises seq by one and fills in the ids, so the mock log has
// the same kind of rows as a real exchange. No data blocks are passed on.
void run_mock_command(worker_log& log, hlx_worker_block& block, int command_id, int step_id,
                      const hlx_worker_options& options, int& ierr) {
  block.seq += 1;
  block.command_id = command_id;
  block.step_id = step_id;
  block.substep_id = 0;
  block.iteration_id = 0;
  execute_command(log, block, options, ierr);
}

// Case and outer blanks do not matter, so " ipc " selects shared memory. Any other text, an empty
// one included, leads to the mock run.
bool use_shared_memory(std::string_view backend) {
  const std::string b = text_upper(text_trim(backend));
  return b == "IPC" || b == "WINDOWS_IPC" || b == "WINDOWS-SHMEM";
}

} // namespace

// ---- Capabilities and entry --------------------------------------------------------------

void hlx_worker_write_capabilities() {
  // Both lines about shared memory follow from this one query, so they cannot contradict each
  // other.
  const bool named = korvane_halvix_windows_ipc_available() != 0;
  console_line("solver=KORvane");
  console_line("halvix_worker=yes");
  console_line("worker_mock=yes");
  console_line(named ? "ipc_backend=windows_shmem_named_event" : "ipc_backend=unsupported");
  console_line(named ? "supports_real_ipc=yes" : "supports_real_ipc=no");
  console_line("command_block_version=1");
  console_line("data_layout=AOR_V1");
  console_line("supports_kor_to_hlx_facet=yes");
  console_line("supports_hlx_to_kor_load=yes");
  console_line("max_facet_records=0");
  console_line("max_load_records=0");
}

bool hlx_worker_results_written() {
  return results_written_store();
}

void hlx_worker_run(const hlx_worker_options& options, int& ierr) {
  // Cleared before either mode starts, so that a run without output does not report the result of
  // an earlier run in the same process.
  results_written_store() = false;
  if (use_shared_memory(options.worker_backend))
    hlx_worker_run_ipc(options, ierr);
  else
    hlx_worker_run_mock_options(options, ierr);
}

void hlx_worker_run_ipc(const hlx_worker_options& options, int& ierr) {
  hlx_worker_block block;
  hlx_data_blocks blocks;
  korvane_halvix_transport transport{};
  bool transport_open = false;
  worker_log log;
  open_worker_log(options, log, ierr);
  if (ierr != 0) return;
  write_worker_header(log, options, "ipc", 0);

  // Usable at any point once the log is open: data blocks are closed by their own flags, the
  // transport only after transport_open is set. The log is closed last, after the rows of the
  // failing paths are written.
  auto finish = [&] {
    close_data_blocks(blocks);
    if (transport_open) korvane_halvix_transport_close(&transport);
    log.file.close();
  };

  if (!text_trim(options.output_dir).empty()) {
    kor_set_output_directory(options.output_dir, ierr);
    if (ierr != 0) return finish();
  }
  const std::string ipc_name = text_trim_right(options.ipc_name);
  const std::string command_block = text_trim_right(options.command_block);
  const int open_code = korvane_halvix_transport_open_windows_ex(ipc_name.c_str(),
                                                                 command_block.c_str(), &transport);
  if (open_code != hlx_ipc_success) {
    std::string message = "failed to open Halvix IPC transport";
    if (open_code == hlx_ipc_err_in_use)
      message = std::string("Halvix IPC name in use: ") + transport.failed_object +
                " is held by another worker";
    else if (transport.failed_object[0] != '\0')
      message += std::string(": ") + transport.failed_object + ": " +
                 korvane_halvix_failure_reason(transport.failed_native_error,
                                               transport.failed_found, transport.failed_need);
    // Closed only after the message is built, because the text is taken from the fields of
    // transport. finish would not close it, as transport_open is still false here.
    korvane_halvix_transport_close(&transport);
    error_set(kor_err_input, message, ierr);
    block.worker_state = hlx_state_error;
    // The block and its log row carry the transport's own code, while ierr gets the general input
    // error.
    block.error_code = open_code;
    set_message(block, message);
    write_worker_row(log, block);
    return finish();
  }
  transport_open = true;
  open_data_blocks(options, blocks, block, ierr);
  if (ierr != 0) {
    // The failed open has already put its state, code and message into block. The run ends here
    // without signalling READY.
    write_worker_row(log, block);
    return finish();
  }

  korvane_halvix_command_block c{};
  block.worker_state = hlx_state_ready;
  block.error_code = 0;
  set_message(block, "ready");
  korvane_halvix_init_command_block(&c);
  to_c_block(block, c);
  // READY uses the same call as a reply to a command. It comes after both data blocks are mapped,
  // so the first command received can already use them.
  const int ready_code = korvane_halvix_transport_complete(&transport, &c);
  write_worker_row(log, block);
  if (ready_code != hlx_ipc_success) {
    error_set(kor_err_input, "failed to signal Halvix worker READY", ierr);
    return finish();
  }

  // The reply to the last command answered: the same command again (seq,
  // command, step, substep and iteration all equal: the partner did not see
  // the reply) gets it again without running twice. Any other command runs,
  // even one that reuses the seq.
  korvane_halvix_command_block last_reply{};
  // Without this flag the zeroed last_reply would match a first command whose fields are all 0,
  // and that command would be answered without being run.
  bool answered = false;
  // A reply that cannot be given (a cut command block gives 1003) ends the
  // run with a row saying so.
  auto done_failed = [&](int code) {
    block.worker_state = hlx_state_error;
    block.error_code = code;
    set_message(block, "failed to signal Halvix IPC done");
    write_worker_row(log, block);
    error_set(kor_err_input, "failed to signal Halvix IPC done", ierr);
  };
  // Compares with ack_seq, into which execute_command copied the seq of the command it answered.
  // After seq 7 at step 3, another seq 7 at step 3 with the same other ids is a repeat, while seq
  // 7 at step 4 runs.
  auto repeats_last = [&](const korvane_halvix_command_block& r) {
    return answered && r.seq == last_reply.ack_seq && r.command_id == last_reply.command_id &&
           r.step_id == last_reply.step_id && r.substep_id == last_reply.substep_id &&
           r.iteration_id == last_reply.iteration_id;
  };
  for (;;) {
    korvane_halvix_command_block received{};
    const int code = korvane_halvix_transport_receive(
        &transport, static_cast<std::uint32_t>(options.timeout_ms), &received);
    // No command was taken, so there is nothing to acknowledge: the failure goes to the log and to
    // ierr only, and the loop ends.
    if (code != hlx_ipc_success) {
      block.worker_state = hlx_state_error;
      block.error_code = code;
      set_message(block, "failed to receive Halvix IPC command");
      write_worker_row(log, block);
      error_set(kor_err_input, "failed to receive Halvix IPC command", ierr);
      break;
    }
    if (repeats_last(received)) {
      from_c_block(last_reply, block);
      // from_c_block clears the message, so the stored text is put back for the log row. strnlen
      // keeps the read inside the field even if no zero ends it.
      block.error_message = text_store(std::string_view(last_reply.error_message,
                                                        strnlen(last_reply.error_message,
                                                                sizeof(last_reply.error_message))),
                                       hlx_error_message_capacity);
      write_worker_row(log, block);
      const int done_code = korvane_halvix_transport_complete(&transport, &last_reply);
      if (done_code != hlx_ipc_success) {
        done_failed(done_code);
        break;
      }
      continue;
    }
    from_c_block(received, block);
    execute_command(log, block, options, ierr, &blocks);
    korvane_halvix_init_command_block(&c);
    to_c_block(block, c);
    // Copied before the reply is sent, so it holds exactly what to_c_block produced and can be
    // sent again unchanged.
    last_reply = c;
    answered = true;
    const int done_code = korvane_halvix_transport_complete(&transport, &c);
    if (done_code != hlx_ipc_success) {
      done_failed(done_code);
      break;
    }
    // A failed command has been answered with its error by now, and the run then ends with ierr
    // still set. A stop ends it with ierr at success.
    if (block.command_id == hlx_cmd_stop || ierr != 0) break;
  }
  finish();
}

void hlx_worker_run_mock_options(const hlx_worker_options& options, int& ierr) {
  // A negative step count is taken as 0: the setup and closing commands still run, with no step
  // between them.
  const int n = options.mock_steps > 0 ? options.mock_steps : 0;
  hlx_worker_block block;
  worker_log log;
  open_worker_log(options, log, ierr);
  if (ierr != 0) return;
  write_worker_header(log, options, "mock", n);
  // After a failed command this adds a second error row to the one execute_command wrote. When the
  // output directory cannot be set, it is the only row.
  auto fail = [&] {
    block.worker_state = hlx_state_error;
    block.error_code = ierr;
    set_last_error_message(block);
    write_worker_row(log, block);
    log.file.close();
  };
  if (!text_trim(options.output_dir).empty()) {
    kor_set_output_directory(options.output_dir, ierr);
    if (ierr != 0) return fail();
  }
  // The order is fixed by what each command needs: the input is read before the model is built,
  // and the model is built before its surfaces are asked for. With mock_steps = 2 a full run
  // issues 4 setup commands, 2 x 2 for the steps and 2 closing ones, 10 in all.
  for (const int command : {hlx_cmd_init, hlx_cmd_read_input, hlx_cmd_build_model,
                            hlx_cmd_export_iface}) {
    run_mock_command(log, block, command, 0, options, ierr);
    if (ierr != 0) return fail();
  }
  for (int i = 1; i <= n; ++i) {
    for (const int command : {hlx_cmd_import_loads, hlx_cmd_advance}) {
      run_mock_command(log, block, command, i, options, ierr);
      if (ierr != 0) return fail();
    }
  }
  // Both carry the last step number n, which is 0 when no steps were asked for.
  for (const int command : {hlx_cmd_write_output, hlx_cmd_stop}) {
    run_mock_command(log, block, command, n, options, ierr);
    if (ierr != 0) return fail();
  }
  log.file.close();
  ierr = kor_success;
}

// Fills an options record from plain arguments and goes straight to the mock run, without the
// backend choice of hlx_worker_run. Options not named here keep their defaults, and the results
// flag is not reset on this way.
void hlx_worker_run_mock(std::string_view case_file, std::string_view ipc_name,
                         std::string_view log_path, std::string_view output_dir, int step_count,
                         int& ierr) {
  hlx_worker_options options;
  options.case_file = case_file;
  options.ipc_name = ipc_name;
  options.log_path = log_path;
  options.output_dir = output_dir;
  options.worker_backend = "mock";
  options.mock_steps = step_count;
  hlx_worker_run_mock_options(options, ierr);
}

// ---- Records -------------------------------------------------------------------------------

void to_c_string(std::string_view text, std::span<char> chars) {
  if (chars.empty()) return;
  // Zeroing the whole field first supplies the final zero and wipes old text. One place is
  // reserved for that zero: "overflow!" in a field of 8 becomes "overflo" and a zero.
  std::memset(chars.data(), 0, chars.size());
  const std::string t = text_trim_right(text);
  const std::size_t n = t.size() < chars.size() - 1 ? t.size() : chars.size() - 1;
  std::memcpy(chars.data(), t.data(), n);
}

// The version is not carried over, as the worker block has no use for it; to_c_block writes 1 into
// each reply.
void from_c_block(const korvane_halvix_command_block& c, hlx_worker_block& block) {
  block.seq = c.seq;
  block.ack_seq = c.ack_seq;
  block.command_id = c.command_id;
  block.step_id = c.step_id;
  block.substep_id = c.substep_id;
  block.iteration_id = c.iteration_id;
  block.worker_state = c.worker_state;
  block.error_code = c.error_code;
  block.error_message.clear(); // the partner's message is not taken
}

// Sets each field the reply needs from block, cutting the message to the size of its field.
void to_c_block(const hlx_worker_block& block, korvane_halvix_command_block& c) {
  c.version = 1;
  c.seq = block.seq;
  c.ack_seq = block.ack_seq;
  c.command_id = block.command_id;
  c.step_id = block.step_id;
  c.substep_id = block.substep_id;
  c.iteration_id = block.iteration_id;
  c.worker_state = block.worker_state;
  c.error_code = block.error_code;
  to_c_string(block.error_message, c.error_message);
}

// Records one failure in two places: the given code and text in block for the partner, and the
// text under the input error in the error store for the caller. A cut block thus shows 1003 to the
// partner while ierr holds the input error. Writing the log row and the reply is left to the
// caller.
void set_worker_error(hlx_worker_block& block, int code, std::string_view message, int& ierr) {
  block.worker_state = hlx_state_error;
  block.error_code = code;
  set_message(block, message);
  error_set(kor_err_input, text_trim(message), ierr);
}

void set_last_error_message(hlx_worker_block& block) {
  int code = 0, status = 0;
  std::string message;
  kor_get_last_error(code, message, status);
  // A store that cannot be read or holds only blanks yields the fixed text, so an error reply does
  // not go out without a message.
  if (status == 0 && !text_trim(message).empty())
    set_message(block, message);
  else
    set_message(block, "Korvane command failed");
}

// ---- Data blocks ---------------------------------------------------------------------------

void open_data_blocks(const hlx_worker_options& options, hlx_data_blocks& blocks,
                      hlx_worker_block& block, int& ierr) {
  open_one_data_block(options.data_prefix, "KOR_TO_HLX_FACET", hlx_data_record_facet,
                      static_cast<std::int32_t>(facet_record_bytes), blocks.facet_map,
                      blocks.facet_open, block, ierr);
  // The load block is not tried after a failure. blocks.facet_open still tells close_data_blocks
  // whether the facet block has to be released.
  if (ierr != 0) return;
  open_one_data_block(options.data_prefix, "HLX_TO_KOR_LOAD", hlx_data_record_load,
                      static_cast<std::int32_t>(load_record_bytes), blocks.load_map,
                      blocks.load_open, block, ierr);
}

// Clearing the flags makes a second call do nothing.
void close_data_blocks(hlx_data_blocks& blocks) {
  if (blocks.load_open) korvane_halvix_close_shared_memory(&blocks.load_map);
  if (blocks.facet_open) korvane_halvix_close_shared_memory(&blocks.facet_map);
  blocks.load_open = false;
  blocks.facet_open = false;
}

void export_facets_to_data(hlx_data_blocks& blocks, hlx_worker_block& block, int& ierr) {
  korvane_halvix_map& map = blocks.facet_map;
  korvane_halvix_data_header h{};
  if (!usable_header(map, hlx_data_record_facet, static_cast<std::int32_t>(facet_record_bytes), h,
                     block, ierr))
    return;
  int count = 0, max_nodes = 0;
  kor_get_coupling_surface_count(count, max_nodes, ierr);
  if (ierr != 0) return;
  // This bounds j in the copy loop below, where node_ids, x_node and v_node are indexed without a
  // further test.
  if (max_nodes > hlx_data_max_facet_nodes) {
    set_worker_error(block, 1000, "Halvix facet data block node capacity mismatch", ierr);
    return;
  }
  if (h.record_capacity < count) {
    set_worker_error(block, 1000, "Halvix facet data block capacity too small", ierr);
    // The partner is told in the block's own header too. The results of these writes are not
    // looked at, because the error is already set and reaches the partner in the reply.
    put_at(map, offsetof(korvane_halvix_data_header, error_code), std::int32_t{1000});
    put_header_message(map, "Halvix facet data block capacity too small");
    return;
  }
  // With no facets the count still has to be written, or the partner would go on reading the slots
  // of an earlier export.
  if (count <= 0) {
    if (!put_at(map, offsetof(korvane_halvix_data_header, record_count), std::int32_t{0}) ||
        !put_at(map, offsetof(korvane_halvix_data_header, status_code), std::int32_t{0}) ||
        !put_at(map, offsetof(korvane_halvix_data_header, error_code), std::int32_t{0})) {
      set_worker_error(block, hlx_ipc_err_map, short_header_message, ierr);
      return;
    }
    ierr = kor_success;
    return;
  }
  const std::size_t nf = static_cast<std::size_t>(count);
  const std::size_t nn = static_cast<std::size_t>(max_nodes);
  std::vector<int> facet_id, surface_id, elem_id, face_id, nnode, conn, material, section, valid;
  std::vector<double> x, vnod, normal, area, thickness, mass;
  if (!array_obtain([&] {
        for (auto* v : {&facet_id, &surface_id, &elem_id, &face_id, &nnode, &material, &section,
                        &valid})
          v->assign(nf, 0);
        // Arrays are flat, with the facet as the slowest index. For 2 facets of at most 4 nodes,
        // conn has 8 entries, x and vnod 24 each and normal 6.
        conn.assign(nn * nf, 0);
        for (auto* v : {&area, &thickness, &mass})
          v->assign(nf, 0.0);
        x.assign(3 * nn * nf, 0.0);
        vnod.assign(3 * nn * nf, 0.0);
        normal.assign(3 * nf, 0.0);
      })) {
    error_set(kor_err_internal, "failed to allocate Halvix facet export", ierr);
    return;
  }
  kor_get_cpl_surf_facets_ex(count, max_nodes, facet_id, surface_id, elem_id, face_id, nnode, conn,
                             x, vnod, normal, area, material, section, valid, thickness, mass,
                             ierr);
  if (ierr != 0) return;
  // The slots as they stand, so that the filler and any bytes past a
  // record inside its stride are written back as they were.
  std::vector<char> slots;
  if (!read_records(map, h, nf, slots, block, ierr)) return;
  const std::size_t stride = static_cast<std::size_t>(h.record_stride);
  for (std::size_t i = 0; i < nf; ++i) {
    hlx_c_facet_record r{};
    r.facet_id = facet_id[i];
    r.surface_id = surface_id[i];
    r.elem_id = elem_id[i];
    r.face_id = face_id[i];
    r.node_count = nnode[i];
    // Places beyond the facet's own node count stay 0 from the initialised record.
    for (int j = 0; j < nnode[i] && j < max_nodes; ++j) {
      // With 4 nodes per facet, node j = 2 of facet i = 1 has s = 6: its coordinates are x[18] to
      // x[20] and go to x_node[6] to x_node[8].
      const std::size_t s = nn * i + static_cast<std::size_t>(j);
      r.node_ids[j] = conn[s];
      for (std::size_t k = 0; k < 3; ++k) {
        r.x_node[3 * j + static_cast<int>(k)] = x[3 * s + k];
        r.v_node[3 * j + static_cast<int>(k)] = vnod[3 * s + k];
      }
    }
    for (std::size_t k = 0; k < 3; ++k)
      r.normal[k] = normal[3 * i + k];
    r.area = area[i];
    r.material_id = material[i];
    r.section_id = section[i];
    r.body_id = 0;
    r.valid_flags = valid[i];
    r.shell_thickness = thickness[i];
    r.mass_per_area = mass[i];
    char* slot = slots.data() + i * stride;
    const std::size_t reals = offsetof(hlx_c_facet_record, x_node);
    // The record is copied in two pieces, up to filler and from x_node on, so the bytes between
    // them keep what the slot held.
    std::memcpy(slot, &r, offsetof(hlx_c_facet_record, filler));
    std::memcpy(slot + reals, reinterpret_cast<const char*>(&r) + reals, sizeof(r) - reals);
  }
  if (korvane_halvix_write_shared_memory(&map, header_bytes, slots.data(), slots.size()) !=
      hlx_ipc_success) {
    set_worker_error(block, hlx_ipc_err_map, short_records_message, ierr);
    return;
  }
  // The count follows the records, so it is not raised before the slots it covers have been
  // written.
  if (!put_at(map, offsetof(korvane_halvix_data_header, record_count),
              static_cast<std::int32_t>(count)) ||
      !put_header_status(map, 0, 0, "ok")) {
    set_worker_error(block, hlx_ipc_err_map, short_header_message, ierr);
    return;
  }
  ierr = kor_success;
}

void import_loads_from_data(hlx_data_blocks& blocks, hlx_worker_block& block, int& ierr) {
  korvane_halvix_map& map = blocks.load_map;
  korvane_halvix_data_header h{};
  if (!usable_header(map, hlx_data_record_load, static_cast<std::int32_t>(load_record_bytes), h,
                     block, ierr))
    return;
  const int n = h.record_count;
  // The header check has refused negative counts, so this is the case of no loads. It is still
  // confirmed in the header, and the solver is left with the loads cleared by run_action.
  if (n <= 0) {
    if (!put_header_status(map, 0, 0, "ok")) {
      set_worker_error(block, hlx_ipc_err_map, short_header_message, ierr);
      return;
    }
    ierr = kor_success;
    return;
  }
  const std::size_t nl = static_cast<std::size_t>(n);
  std::vector<char> slots;
  // Decoding works on this private copy, so a partner that writes meanwhile cannot change a record
  // between two reads of it.
  if (!read_records(map, h, nl, slots, block, ierr)) return;
  std::vector<int> nodes, sources, modes, flags;
  std::vector<double> forces;
  if (!array_obtain([&] {
        for (auto* v : {&nodes, &sources, &modes, &flags})
          v->assign(nl, 0);
        forces.assign(3 * nl, 0.0);
      })) {
    error_set(kor_err_internal, "failed to allocate Halvix load import", ierr);
    return;
  }
  const std::size_t stride = static_cast<std::size_t>(h.record_stride);
  for (std::size_t l = 0; l < nl; ++l) {
    hlx_c_load_record r{};
    // Slots lie a stride apart: with stride 128 the third one starts at byte 256. Copying avoids
    // any demand on alignment, and bytes past the record inside a longer stride are ignored.
    std::memcpy(&r, slots.data() + l * stride, sizeof(r));
    nodes[l] = r.node_id;
    sources[l] = r.source_id;
    modes[l] = r.load_mode;
    flags[l] = r.valid_flags;
    for (std::size_t k = 0; k < 3; ++k)
      forces[3 * l + k] = r.force[k];
  }
  // Every record is handed over, whatever its valid_flags say; which of them take effect is
  // decided by the solver.
  kor_apply_coupling_nodal_forces(n, nodes, forces, sources, modes, flags, ierr);
  if (ierr != 0) {
    set_last_error_message(block);
    // The failure is noted in the load block's header as well, with status -1. A failed write is
    // ignored here, since ierr already carries the error that execute_command reports.
    put_header_status(map, -1, ierr, block.error_message);
    return;
  }
  if (!put_header_status(map, 0, 0, "ok")) {
    set_worker_error(block, hlx_ipc_err_map, short_header_message, ierr);
    return;
  }
  ierr = kor_success;
}

// "out" and "a.csv" give "out/a.csv". A blank directory gives the bare name, with no leading slash
// that would make it an absolute path.
std::string build_output_path(std::string_view output_dir, std::string_view filename) {
  const std::string dir = text_trim(output_dir);
  const std::string name = text_trim(filename);
  return dir.empty() ? name : dir + "/" + name;
}

} // namespace kor
