// kor_halvix_worker: running Korvane as a worker of the Halvix particle solver.
//
// Owns the worker options record that the main program fills from the
// "--halvix-worker" command line and hands over complete, and the capability
// text that tells the partner what this build speaks.
#pragma once

#include <cstdint>
#include <string>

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

// Prints the capability text on standard output, one item per line. Needs no
// model and cannot fail.
void hlx_worker_write_capabilities();

// Runs the worker with complete options to its end. The worker backends are
// not part of this build yet: every call fails with an input error naming the
// requested backend.
void hlx_worker_run(const hlx_worker_options& options, int& ierr);

} // namespace kor
