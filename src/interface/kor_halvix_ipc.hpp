// kor_halvix_ipc: the transport between the Halvix partner and the Korvane
// worker, and the one place where their wire format is fixed.
//
// The partner creates a command block (a shared mapping of 164 bytes), two
// events (command and done) and two data blocks (a 192-byte header and fixed
// records); the worker only opens them, never creates or removes anything.
// On Linux a mapping is a POSIX shared-memory object ("/" + name, opened
// read-write, its size checked before it is mapped) and an event an existing
// POSIX named semaphore: the waiter decrements it, the signaller posts it.
// The mock backend plays the same exchange inside the process.
//
// Every operation returns its own code (0 success, 1000 bad argument, 1002
// open failed, 1003 map failed, 1004 time-out, 1005 wait failed, 1006 signal
// failed, 1007 name or mock slot, 1008 name in use by another worker) and
// never touches the error store; the
// worker turns failures into error-store entries. Records are little-endian
// with 32-bit integers and 64-bit reals at the offsets asserted below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kor {

inline constexpr int hlx_ipc_success = 0;
inline constexpr int hlx_ipc_err_argument = 1000;
inline constexpr int hlx_ipc_err_unsupported = 1001;
inline constexpr int hlx_ipc_err_open = 1002;
inline constexpr int hlx_ipc_err_map = 1003;
inline constexpr int hlx_ipc_err_timeout = 1004;
inline constexpr int hlx_ipc_err_wait = 1005;
inline constexpr int hlx_ipc_err_signal = 1006;
inline constexpr int hlx_ipc_err_name = 1007;
inline constexpr int hlx_ipc_err_in_use = 1008;

inline constexpr std::int32_t hlx_data_magic = 0x4B485844; // "KHXD"
inline constexpr std::int32_t hlx_data_layout_aor_v1 = 1;
inline constexpr std::int32_t hlx_data_record_facet = 1;
inline constexpr std::int32_t hlx_data_record_load = 2;
inline constexpr int hlx_data_max_facet_nodes = 8;
inline constexpr int hlx_error_message_capacity = 128;
// Longest object name, the terminating NUL included.
inline constexpr std::size_t hlx_name_capacity = 256;

inline constexpr int hlx_backend_unset = 0;
inline constexpr int hlx_backend_mock = 1;
inline constexpr int hlx_backend_named = 2;

struct korvane_halvix_command_block {
  std::int32_t version;
  std::int32_t seq;
  std::int32_t ack_seq;
  std::int32_t command_id;
  std::int32_t step_id;
  std::int32_t substep_id;
  std::int32_t iteration_id;
  std::int32_t worker_state;
  std::int32_t error_code;
  char error_message[hlx_error_message_capacity];
};

struct korvane_halvix_data_header {
  std::int32_t magic;
  std::int32_t version;
  std::int32_t layout;
  std::int32_t record_type;
  std::int32_t record_capacity;
  std::int32_t record_count;
  std::int32_t record_stride;
  std::int32_t status_code;
  std::int32_t error_code;
  std::int32_t reserved[7];
  char error_message[hlx_error_message_capacity];
};

struct hlx_c_facet_record {
  std::int32_t facet_id;
  std::int32_t surface_id;
  std::int32_t elem_id;
  std::int32_t face_id;
  std::int32_t node_count;
  std::int32_t node_ids[hlx_data_max_facet_nodes];
  std::int32_t material_id;
  std::int32_t section_id;
  std::int32_t body_id;
  std::int32_t valid_flags;
  std::int32_t filler;
  double x_node[3 * hlx_data_max_facet_nodes];
  double v_node[3 * hlx_data_max_facet_nodes];
  double normal[3];
  double area;
  double shell_thickness;
  double mass_per_area;
};

struct hlx_c_load_record {
  std::int32_t record_id;
  std::int32_t step_id;
  std::int32_t node_id;
  std::int32_t source_id;
  std::int32_t load_mode;
  std::int32_t distribution_mode;
  std::int32_t valid_flags;
  std::int32_t reserved;
  double force[3];
  double moment[3];
};

static_assert(sizeof(korvane_halvix_command_block) == 164);
static_assert(offsetof(korvane_halvix_command_block, error_message) == 36);
static_assert(sizeof(korvane_halvix_data_header) == 192);
static_assert(offsetof(korvane_halvix_data_header, error_message) == 64);
static_assert(sizeof(hlx_c_facet_record) == 504);
static_assert(offsetof(hlx_c_facet_record, material_id) == 52);
static_assert(offsetof(hlx_c_facet_record, x_node) == 72);
static_assert(offsetof(hlx_c_facet_record, v_node) == 264);
static_assert(offsetof(hlx_c_facet_record, normal) == 456);
static_assert(offsetof(hlx_c_facet_record, mass_per_area) == 496);
static_assert(sizeof(hlx_c_load_record) == 80);
static_assert(offsetof(hlx_c_load_record, force) == 32);

// A mapped view of a shared object: handle is the descriptor (-1 closed).
// object_size is the object's size as last measured (also after a refusal).
struct korvane_halvix_map {
  int handle = -1;
  void* view = nullptr;
  std::uint64_t size = 0;
  std::int32_t last_native_error = 0;
  std::uint64_t object_size = 0;
};

// An opened named semaphore; handle is null when closed.
struct korvane_halvix_event {
  void* handle = nullptr;
  std::int32_t last_native_error = 0;
};

struct korvane_halvix_transport {
  std::int32_t backend = hlx_backend_unset;
  korvane_halvix_map command_map;
  korvane_halvix_event command_event;
  korvane_halvix_event done_event;
  korvane_halvix_command_block mock_command{};
  korvane_halvix_command_block mock_done{};
  std::int32_t has_mock_command = 0;
  std::int32_t has_mock_done = 0;
  // The object an open failed on ("/" + name) and why, for the message.
  char failed_object[hlx_name_capacity + 1] = {};
  std::int32_t failed_native_error = 0;
  std::uint64_t failed_found = 0;
  std::uint64_t failed_need = 0;
};

// ---- Sizes and initialisers --------------------------------------------------------

int korvane_halvix_command_block_size();
int korvane_halvix_data_header_size();
int korvane_halvix_facet_record_aor_v1_size();
int korvane_halvix_load_record_aor_v1_size();
// Zeroes the block and sets version 1; nothing for null.
void korvane_halvix_init_command_block(korvane_halvix_command_block* block);
// Zeroes the header and sets magic, version 1, layout 1 and the given values.
void korvane_halvix_init_data_header(korvane_halvix_data_header* header, std::int32_t record_type,
                                     std::int32_t record_capacity, std::int32_t record_stride);
// 1: the named-object backend (POSIX shared memory and semaphores) is built in.
int korvane_halvix_windows_ipc_available();

// ---- Names and objects ----------------------------------------------------------------

// prefix "_" suffix and a NUL into out_name; 1007 for an empty part or when
// out_capacity is less than the two lengths plus 2.
int korvane_halvix_format_name(const char* prefix, const char* suffix, char* out_name,
                               std::size_t out_capacity);
// Opens the existing object name and maps min_size bytes read-write. An
// object shorter than min_size fails with 1003 before it is mapped.
int korvane_halvix_open_shared_memory(const char* name, std::uint64_t min_size,
                                      korvane_halvix_map* map);
int korvane_halvix_close_shared_memory(korvane_halvix_map* map);
// Measures the open object again (the partner may have truncated it since it
// was mapped): 1003 when it cannot be measured or holds fewer than need bytes.
int korvane_halvix_check_shared_memory(korvane_halvix_map* map, std::uint64_t need);
// Copy n bytes at offset out of or into the object through its descriptor
// after measuring it, so that an object truncated before or during the copy
// gives 1003 rather than a fault. Both stay inside the mapped size (1000).
int korvane_halvix_read_shared_memory(korvane_halvix_map* map, std::uint64_t offset, void* out,
                                      std::uint64_t n);
int korvane_halvix_write_shared_memory(korvane_halvix_map* map, std::uint64_t offset,
                                       const void* in, std::uint64_t n);
// Why an object could not be opened or used: the system's text for
// native_error, or the two sizes when the object was too short.
std::string korvane_halvix_failure_reason(std::int32_t native_error, std::uint64_t found,
                                          std::uint64_t need);
int korvane_halvix_open_event(const char* name, korvane_halvix_event* event);
int korvane_halvix_close_event(korvane_halvix_event* event);
// Waits at most timeout_ms (0 polls once): 0 signalled, 1004 time-out, 1005
// any other outcome.
int korvane_halvix_wait_event(korvane_halvix_event* event, std::uint32_t timeout_ms);
int korvane_halvix_signal_event(korvane_halvix_event* event);
// Waits on the command event, then copies the 164 bytes at the object's start.
int korvane_halvix_wait_command(korvane_halvix_event* command_event,
                                korvane_halvix_map* command_map, std::uint32_t timeout_ms,
                                korvane_halvix_command_block* out_block);
// Copies the block to the object's start, then signals the done event.
int korvane_halvix_write_done(korvane_halvix_event* done_event, korvane_halvix_map* command_map,
                              const korvane_halvix_command_block* block);

// ---- Transport -------------------------------------------------------------------------

int korvane_halvix_transport_init_mock(korvane_halvix_transport* transport);
int korvane_halvix_transport_open_windows(const char* prefix, korvane_halvix_transport* transport);
// Opens prefix_COMMAND_BLOCK (or command_block_name when given), then
// prefix_COMMAND_EVENT and prefix_DONE_EVENT; a failure leaves nothing open
// and names the object in failed_object. The worker holds the name: an
// exclusive lock on the command block's descriptor, given up when the
// transport is closed or the process ends; a command block that another
// worker holds fails with 1008 before anything is read or signalled.
int korvane_halvix_transport_open_windows_ex(const char* prefix, const char* command_block_name,
                                             korvane_halvix_transport* transport);
int korvane_halvix_transport_close(korvane_halvix_transport* transport);
int korvane_halvix_transport_receive(korvane_halvix_transport* transport, std::uint32_t timeout_ms,
                                     korvane_halvix_command_block* out_block);
int korvane_halvix_transport_complete(korvane_halvix_transport* transport,
                                      const korvane_halvix_command_block* block);
int korvane_halvix_transport_mock_push(korvane_halvix_transport* transport,
                                       const korvane_halvix_command_block* block);
int korvane_halvix_transport_mock_get_done(korvane_halvix_transport* transport,
                                           korvane_halvix_command_block* block);

} // namespace kor
