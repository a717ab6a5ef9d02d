// kor_halvix_worker: running Korvane as a worker of the Halvix particle solver.
//
// In worker mode Korvane does nothing on its own: it executes the partner's
// numbered commands one at a time through the facade and answers each, over
// the shared-memory transport (kor_halvix_ipc) or, in the mock run, replaying
// a fixed sequence without a partner. Every event is one row of the worker
// log. The data blocks the partner created carry the boundary facets out and
// the nodal loads in; their headers are copied and checked against the mapped
// size before every use, and every copy in or out measures the object first
// and goes through its descriptor, so a partner that changes or truncates a
// block cannot make the worker read or write outside it, nor fault.
//
// Owns the worker options record that the main program fills from the
// "--halvix-worker" command line and hands over complete, and the capability
// text that tells the partner what this build speaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "interface/kor_halvix_ipc.hpp"

namespace kor {

// Worker settings. Text fields hold at most 256 characters, except the three
// paths (case_file, log_path, output_dir), which are kept whole.
struct hlx_worker_options {
  std::string case_file;
  std::string ipc_name = "mock";
  std::string log_path;
  std::string output_dir;
  std::string solver_id = "KORvane";
  std::string worker_id;
  std::string worker_backend = "mock";
  std::string command_block;
  std::string data_prefix;
  std::int32_t timeout_ms = 30000;
  std::int32_t mock_steps = 0;
};

inline constexpr int hlx_state_created = 0;
inline constexpr int hlx_state_ready = 1;
inline constexpr int hlx_state_running = 2;
inline constexpr int hlx_state_done = 3;
inline constexpr int hlx_state_error = -1;

inline constexpr int hlx_cmd_init = 1;
inline constexpr int hlx_cmd_read_input = 2;
inline constexpr int hlx_cmd_build_model = 3;
inline constexpr int hlx_cmd_export_iface = 4;
inline constexpr int hlx_cmd_import_loads = 5;
inline constexpr int hlx_cmd_advance = 6;
inline constexpr int hlx_cmd_write_output = 7;
inline constexpr int hlx_cmd_stop = 8;

// The worker's copy of the command block; the message is held without its
// trailing blanks, at most 128 characters.
struct hlx_worker_block {
  std::int32_t seq = 0;
  std::int32_t ack_seq = 0;
  std::int32_t command_id = 0;
  std::int32_t step_id = 0;
  std::int32_t substep_id = 0;
  std::int32_t iteration_id = 0;
  std::int32_t worker_state = hlx_state_created;
  std::int32_t error_code = 0;
  std::string error_message;
};

// The two data blocks the partner created, while mapped.
struct hlx_data_blocks {
  korvane_halvix_map facet_map;
  korvane_halvix_map load_map;
  bool facet_open = false;
  bool load_open = false;
};

// Prints the capability text on standard output, one item per line. Needs no
// model and cannot fail.
void hlx_worker_write_capabilities();

// Runs the worker with complete options to its end: the shared-memory loop
// for the backends "IPC", "WINDOWS_IPC" and "WINDOWS-SHMEM" (any case), else
// the mock run.
void hlx_worker_run(const hlx_worker_options& options, int& ierr);

// Whether the latest hlx_worker_run wrote results (an output command that
// succeeded).
bool hlx_worker_results_written();

void hlx_worker_run_ipc(const hlx_worker_options& options, int& ierr);
void hlx_worker_run_mock_options(const hlx_worker_options& options, int& ierr);
// The mock run from the record defaults with these values.
void hlx_worker_run_mock(std::string_view case_file, std::string_view ipc_name,
                         std::string_view log_path, std::string_view output_dir, int step_count,
                         int& ierr);

// ---- Records and data blocks --------------------------------------------------------

// Zeroes the n bytes of chars, then copies at most n - 1 characters of text
// without its trailing blanks.
void to_c_string(std::string_view text, std::span<char> chars);
void from_c_block(const korvane_halvix_command_block& c, hlx_worker_block& block);
void to_c_block(const hlx_worker_block& block, korvane_halvix_command_block& c);
// State -1, code, the message's first 128 characters; the error store gets
// 1000 with the message; ierr = 1000.
void set_worker_error(hlx_worker_block& block, int code, std::string_view message, int& ierr);
// The stored last error message, or "Korvane command failed" when blank.
void set_last_error_message(hlx_worker_block& block);

void open_data_blocks(const hlx_worker_options& options, hlx_data_blocks& blocks,
                      hlx_worker_block& block, int& ierr);
void close_data_blocks(hlx_data_blocks& blocks);
// Boundary facets into the facet block; partner loads out of the load block
// into the coupling loads.
void export_facets_to_data(hlx_data_blocks& blocks, hlx_worker_block& block, int& ierr);
void import_loads_from_data(hlx_data_blocks& blocks, hlx_worker_block& block, int& ierr);

// The trimmed directory, "/" and the trimmed file name; the name alone for a
// blank directory. Never cut.
std::string build_output_path(std::string_view output_dir, std::string_view filename);

} // namespace kor
