// The worker's side of the data blocks: 100,000 boundary facets written into
// the facet block and 100,000 partner loads read out of the load block, as
// records per second. The bench plays the partner: it creates the two
// shared-memory blocks under names of its own and removes them at the end.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "api/kor_api.hpp"
#include "api/kor_api_coupling.hpp"
#include "coupling/kor_coupling.hpp"
#include "interface/kor_halvix_ipc.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "worker/kor_halvix_worker.hpp"

#include "support/bench_mesh.hpp"

namespace {

constexpr int nrecord = 100000;

// One data block created by the bench, removed at scope end.
struct partner_block {
  partner_block(const std::string& n, int record_type, int capacity, int record_bytes) : name(n) {
    size = 192 + static_cast<std::size_t>(capacity) * record_bytes;
    const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok) view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd >= 0) close(fd);
    ok = ok && view != MAP_FAILED;
    if (!ok) return;
    kor::korvane_halvix_data_header h{};
    kor::korvane_halvix_init_data_header(&h, record_type, capacity, record_bytes);
    std::memcpy(view, &h, sizeof(h));
  }
  ~partner_block() {
    if (ok) munmap(view, size);
    shm_unlink(("/" + name).c_str());
  }
  std::string name;
  void* view = nullptr;
  std::size_t size = 0;
  bool ok = false;
};

// A plate of 223 x 223 x 1 bricks: 2 x 223^2 + 4 x 223 = 100,350 facets.
void build_plate(int& ierr) {
  kor_bench::allocate_brick_block(223, 223, 1, ierr);
  if (ierr != 0) return;
  kor::database_assign_dofs(ierr);
  if (ierr != 0) return;
  kor::cpl_build_facets(ierr);
  if (ierr != 0) return;
  kor::coupling_index_nodes(ierr);
}

void bm_halvix_blocks(benchmark::State& state) {
  const bool exporting = state.range(0) == 0;
  const std::string prefix = "korbench_" + std::to_string(getpid());
  partner_block facets(prefix + "_KOR_TO_HLX_FACET", kor::hlx_data_record_facet, 110000, 504);
  partner_block loads(prefix + "_HLX_TO_KOR_LOAD", kor::hlx_data_record_load, nrecord, 80);
  int ierr = 0;
  kor::kor_initialize(ierr);
  build_plate(ierr);
  if (!facets.ok || !loads.ok || ierr != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  // The partner's loads: one per node of the first 100,000 rows.
  for (int i = 1; i <= nrecord; ++i) {
    kor::hlx_c_load_record r{};
    r.node_id = 1 + (i - 1) % kor::db.nnode;
    r.valid_flags = 1;
    r.force[2] = 1.0;
    std::memcpy(static_cast<char*>(loads.view) + 192 + static_cast<std::size_t>(i - 1) * 80, &r,
                sizeof(r));
  }
  const int count = nrecord;
  std::memcpy(static_cast<char*>(loads.view) + 20, &count, sizeof(count)); // record_count
  kor::hlx_worker_options options;
  options.data_prefix = prefix;
  kor::hlx_data_blocks blocks;
  kor::hlx_worker_block block;
  kor::open_data_blocks(options, blocks, block, ierr);
  if (ierr != 0) {
    state.SkipWithError("data blocks did not open");
    return;
  }
  int nfacet = 0, max_nodes = 0;
  kor::cpl_get_facet_count(nfacet, max_nodes, ierr);
  for (auto _ : state) {
    if (exporting) {
      kor::export_facets_to_data(blocks, block, ierr);
    } else {
      kor::kor_clear_coupling_loads(ierr);
      kor::import_loads_from_data(blocks, block, ierr);
    }
  }
  if (ierr != 0) state.SkipWithError("transfer failed");
  state.counters["records"] = exporting ? nfacet : nrecord;
  state.counters["records/s"] = benchmark::Counter(exporting ? nfacet : nrecord,
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hw_threads"] = std::thread::hardware_concurrency();
  kor::close_data_blocks(blocks);
  kor::kor_finalize(ierr);
}

// 0: facet export, 1: load import.
BENCHMARK(bm_halvix_blocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
