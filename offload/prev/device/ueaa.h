// The device layer: the host side of the coprocessor cards. Device 0 is the
// host, devices 1 ... N-1 the selected cards. Operations answer 0 for
// success and -1 for failure unless stated.
#pragma once
#include <cstddef>
#include <cstdint>

#include "offload/prev/device/qvb_api.h"

extern "C" {

// One card's description (64 bytes).
struct ueaa_device_info {
  int32_t kind;  // always 2
  int32_t zero;
  // The performance model takes this unchanged as the card's frequency and multiplies it by
  // threads and operations per cycle, so it must be in hertz: a 1100 MHz card has 1.1e9 here.
  double clock_hz;
  int32_t count;  // copied from the library, unused
  // The framework's default thread count for a card is this value minus 4, so 244 hardware threads
  // give 240.
  int32_t hw_threads;
  uint64_t phys_mem;
  uint64_t phys_mem2;
  uint64_t free_mem;
  uint64_t phys_mem3;
  uint64_t free_mem2;
};
// Two 32-bit fields, the double, two more 32-bit fields and five 64-bit ones: 8 + 8 + 8 + 40 = 64,
// with no padding. A field added or widened stops the build here.
static_assert(sizeof(ueaa_device_info) == 64);

// The start-up record of one card.
struct be_device_t {
  qvb_handle process;
  qvb_handle pipeline;
  qvb_handle function;
  qvb_event event;
};
// Three 8-byte handles and the 16-byte event: 24 + 16 = 40.
static_assert(sizeof(be_device_t) == 40);
extern const size_t sizeof_be_device_t;

// Task record shared with the card-side worker.
enum : uint32_t {
  // The card entry receives the record length as a uint16_t, so the record must stay below 65536
  // bytes.
  kTaskRecordSize = 31288,
  kTaskArgsMax = 30000,
  kTaskNameOffset = 8,
  kTaskNameSize = 256,
  // Directly behind the name: 8 + 256 = 264. The 30000 argument bytes then end at 30264, where the
  // offsets begin, so a change to one size moves what follows it.
  kTaskArgsOffset = 264,
  kTaskOffsetsOffset = 30264,
  kTaskMaxAddresses = 128,
  kTaskTimerOffset = 31280,
  // The name starts at 4 here, not at 8 as in kTaskNameOffset; 256 bytes further on, at 260, lies
  // kTaskReturnOffset.
  kTaskQueryNameOffset = 4,
  kTaskReturnOffset = 260,
  kTaskReturnSize = 256,
};
// The card-side worker reads the same numbers, so a value can change only on both sides together.
enum : int32_t { kTaskStop = 0, kTaskNamed = 1, kTaskStart = 6, kTaskTimeQuery = 7 };

// --- library binding -------------------------------------------------------
int zmt_be_init(void);
int zmt_ueaa_prv_load_backend_lib(const char* path);
int zmt_be_device_count(void);
int zmt_be_device_info(ueaa_device_info* raw, int physical);
// Declares one function pointer per library entry, with the entry's own return type and arguments:
// QVBEventWait becomes ueaa_prv_fp_QVBEventWait, returning int32_t. The return type is a macro
// argument because QVBResultGetName answers a string, not a status. An entry added to
// ZMT_QVB_ENTRIES is declared here without further edits.
#define ZMT_QVB_WRAPPER_DECL(name, ret, args) extern ret(*ueaa_prv_fp_##name) args;
ZMT_QVB_ENTRIES(ZMT_QVB_WRAPPER_DECL)
#undef ZMT_QVB_WRAPPER_DECL

// --- cards -----------------------------------------------------------------
int zmt_ueaa_prv_read_env(void);
// The host is counted too: with two cards the answer is 3, and the framework subtracts 1 to get
// the number of cards.
int zmt_ueaa_get_device_count(void);
int zmt_ueaa_get_device_info(ueaa_device_info* description, int device);
int32_t* find_nth_true_req(int32_t* flags, int count, int n);
int zmt_ueaa_init(const char* worker_name);
int zmt_ueaa_finalize(void);
be_device_t* zmt_be_device_alloc(void);
void zmt_be_device_free(be_device_t* record);
int zmt_be_device_init(be_device_t* record, int physical, const char* path,
                       const char* library_path);
void zmt_be_device_fini(int device);
void zmt_be_fill_externs_from_device_struct(const be_device_t* record, int device);
char* search_x_lib_path(const char* name, const char* list, const char* subdirectory);
int zmt_ueaa_prv_started(void);
// This and the next two answer a handle, so the rule of 0 for success and -1 for failure does not
// apply to them.
qvb_handle zmt_ueaa_prv_process(int device);
qvb_handle zmt_ueaa_prv_pipeline(int device);
qvb_handle zmt_ueaa_prv_function(int device);
// 1 when d names a card of the started layer.
int zmt_ueaa_prv_is_card(int device);

// --- card memory -----------------------------------------------------------
int zmt_ueaa_alloc(uint64_t* address, size_t element_size, size_t count, int device);
int zmt_ueaa_free(uint64_t address, int device);
int zmt_ueaa_get_device_mem(int device, uint64_t* bytes);
int zmt_ueaa_destroy_buffers(int device);
uint64_t zmt_ueaa_virt_allocate(int device, uint64_t size, void* payload);
void zmt_ueaa_virt_free(int device, uint64_t address);
uint64_t zmt_ueaa_virt_lookup(int device, uint64_t address, void** payload);
void zmt_ueaa_buff_init(int device, uint64_t first, uint64_t size);
uint64_t zmt_ueaa_buff_allocate(int device, uint64_t size);
void zmt_ueaa_buff_free(int device, uint64_t address);
int zmt_ueaa_buff_is_dirty(int device);
int zmt_ueaa_prv_get_temp_buffer(void** pointer, qvb_handle* handle, uint64_t size, int kind,
                                 int device);
qvb_handle zmt_be_alloc(uint64_t size, int device);
void zmt_be_free(qvb_handle handle, int device);
qvb_handle zmt_be_register(void* pointer, uint64_t size, int device);
void zmt_be_unregister(qvb_handle handle, int device);
int zmt_ueaa_register(void* pointer, uint64_t size, int device);
int zmt_ueaa_unregister(void* pointer, int device);
int zmt_ueaa_reg_lookup(void);

// The library buffer behind one allocation.
struct card_buffer {
  qvb_handle handle;
  uint64_t size;
};

// --- data movement and tasks -----------------------------------------------
int zmt_ueaa_invoke(const char* name, const void* arguments, uint32_t length,
                    const uint64_t* card_addresses, uint32_t count, int device);
int zmt_ueaa_sync(int device);
int zmt_ueaa_trysync(int device);
// The parameter list is the same as that of zmt_ueaa_copy, so calling one in place of the other
// compiles without a warning.
int zmt_ueaa_write(int64_t rows, int64_t cols, const void* host, int64_t host_ld,
                   uint64_t card_address, int64_t card_ld, int element_size, int device);
int zmt_ueaa_copy(int64_t rows, int64_t cols, const void* host, int64_t host_ld,
                  uint64_t card_address, int64_t card_ld, int element_size, int device);
// The card side comes first here and the host side second, the reverse of zmt_ueaa_write and
// zmt_ueaa_copy; source precedes destination in all three.
int zmt_ueaa_read(int64_t rows, int64_t cols, uint64_t card_address, int64_t card_ld, void* host,
                  int64_t host_ld, int element_size, int device);
// Takes a type code where zmt_ueaa_copy takes an element size. Both are int, so a byte count
// passed here by mistake still compiles.
int zmt_ueaa_copy_op(const char* trans, int64_t rows, int64_t cols, const void* alpha,
                     const void* host, int64_t host_ld, uint64_t card_address, int64_t card_ld,
                     int type, int device);
int zmt_ueaa_read_op(const char* trans, int64_t rows, int64_t cols, const void* alpha,
                     uint64_t card_address, int64_t card_ld, const void* beta, void* host,
                     int64_t host_ld, int type, int device);
// Destination comes before source, while zmt_ueaa_prv_copy_op below takes the source first.
int zmt_ueaa_prv_copy(int64_t rows, int64_t cols, void* destination, int64_t destination_ld,
                      const void* source, int64_t source_ld, int element_size);
int zmt_ueaa_prv_copy_op(const char* trans, int64_t rows, int64_t cols, const void* alpha,
                         const void* source, int64_t source_ld, const void* beta,
                         void* destination, int64_t destination_ld, int type);
int zmt_ueaa_prv_invoke_task(void* record, const qvb_handle* handles, uint32_t count, int device);
int zmt_ueaa_prv_sync_task(int device, int wait);
// Both sizes are 32-bit here, but qvb_card_function receives them as uint16_t, so neither may
// exceed 65535. A full task record (31288) and its return area (256) fit.
int zmt_be_invoke(const void* record, uint32_t size, const qvb_handle* handles, uint32_t count,
                  void* result, uint32_t result_size, int device);
int zmt_be_invoke_sync(int timeout, int device);
// The host pointer comes first, whereas QVBBufferWrite takes the buffer, the offset and then the
// source.
int zmt_be_buf_write(const void* source, qvb_handle handle, uint64_t offset, uint64_t bytes);
int zmt_be_buf_read(qvb_handle handle, uint64_t offset, void* destination, uint64_t bytes);
// Source comes before destination, the opposite of QVBBufferCopy. Both handles and both offsets
// are 64-bit integers, so a swapped pair compiles and copies the wrong way.
int zmt_be_buf_copy(qvb_handle source, uint64_t source_offset, qvb_handle destination,
                    uint64_t destination_offset, uint64_t bytes, int asynchronous);
// Sends a kind-0/6/7 record to a card and waits for it.
int zmt_ueaa_prv_control_task(int kind, int device);
// The answer of card d's last time query, in seconds.
double zmt_ueaa_prv_task_time_answer(int device);

// --- card timers and data counters -----------------------------------------
int zmt_ueaa_device_time_enabled(void);
int zmt_ueaa_set_device_time_enabled(int flag);
void zmt_ueaa_reset_device_time(int device);
int zmt_ueaa_prv_retrieve_device_time_state(int device);
int zmt_ueaa_query_device_time(double* time, int device);
void zmt_ueaa_reset_device_data(int device);
uint64_t zmt_ueaa_get_device_data(int device, int direction);
void zmt_ueaa_prv_post_device_data(uint64_t bytes, int device, int direction);

}  // extern "C"

namespace zmt_ueaa {
// The offload library's file name (tests point it at a stand-in).
extern const char* backend_lib_name;
// Test-only: every device-layer state back to what it is at load (cards are
// stopped first when started).
void reset_for_tests();
void reset_memory_for_tests();
void reset_timing_for_tests();
void reset_tasks_for_tests();
}  // namespace zmt_ueaa
