#include "worker/kor_halvix_worker.hpp"

#include "base/kor_error.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"

namespace kor {

namespace {

// Whether the shared-memory transport can be used; it is always built in.
bool shared_memory_transport_available() {
  return true;
}

} // namespace

void hlx_worker_write_capabilities() {
  console_line("solver=KORvane");
  console_line("halvix_worker=yes");
  console_line("worker_mock=yes");
  if (shared_memory_transport_available()) {
    console_line("ipc_backend=windows_shmem_named_event");
    console_line("supports_real_ipc=yes");
  } else {
    console_line("ipc_backend=unsupported");
    console_line("supports_real_ipc=no");
  }
  console_line("command_block_version=1");
  console_line("data_layout=AOR_V1");
  console_line("supports_kor_to_hlx_facet=yes");
  console_line("supports_hlx_to_kor_load=yes");
  console_line("max_facet_records=0");
  console_line("max_load_records=0");
}

void hlx_worker_run(const hlx_worker_options& options, int& ierr) {
  error_set(kor_err_input,
            "halvix worker backend is not available: " + text_trim_right(options.worker_backend),
            ierr);
}

} // namespace kor
