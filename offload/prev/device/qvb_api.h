// The coprocessor offload library ("libqvb_host.so.0") as the device layer
// uses it: the 20 entry points it resolves under the symbol version
// "QVB_1.0", with the argument lists this code passes. Handles are opaque
// 64-bit values; every entry answers 0 for success. The test stand-in of the
// library is built from this same header.
#pragma once
#include <cstdint>

extern "C" {

typedef uint64_t qvb_handle;

// 16 bytes the library fills for a queued call and waits on.
struct qvb_event {
  uint64_t opaque[2];
};

// The entry points, in the order the device layer resolves them.
#define ZMT_QVB_ENTRIES(X)                                                                     \
  X(QVBEventRegisterUserEvent, int32_t, (qvb_event * event))                                     \
  X(QVBPipelineDestroy, int32_t, (qvb_handle pipeline))                                        \
  X(QVBEngineGetInfo, int32_t, (qvb_handle engine, uint32_t size, void* area))                 \
  X(QVBProcessDestroy, int32_t,                                                                \
    (qvb_handle process, int32_t wait_ms, uint8_t force, uint8_t* exited, int32_t* exit_code)) \
  X(QVBProcessCreateFromFile, int32_t,                                                         \
    (qvb_handle engine, const char* path, int32_t argc, const char** argv, uint8_t copy_env,   \
     const char** env, uint8_t proxy, const char* proxy_root, uint64_t initial_buffer_space,   \
     const char* library_search_path, qvb_handle* process))                                    \
  X(QVBEventUnregisterUserEvent, int32_t, (qvb_event event))                                   \
  X(QVBEventWait, int32_t,                                                                     \
    (uint32_t count, const qvb_event* events, int32_t timeout_ms, uint8_t wait_all,            \
     uint32_t* signaled_count, uint32_t* signaled))                                            \
  X(QVBBufferSetState, int32_t,                                                                \
    (qvb_handle buffer, qvb_handle process, int32_t state, int32_t move, uint32_t deps,        \
     const qvb_event* dep_list, qvb_event* done))                                              \
  X(QVBProcessGetFunctionHandles, int32_t,                                                     \
    (qvb_handle process, uint32_t count, const char** names, qvb_handle* functions))           \
  X(QVBBufferDestroy, int32_t, (qvb_handle buffer))                                            \
  X(QVBBufferWrite, int32_t,                                                                   \
    (qvb_handle buffer, uint64_t offset, const void* source, uint64_t bytes, int32_t kind,     \
     uint32_t deps, const qvb_event* dep_list, qvb_event* done))                               \
  X(QVBEngineGetCount, int32_t, (int32_t kind, uint32_t* count))                               \
  X(QVBBufferRead, int32_t,                                                                    \
    (qvb_handle buffer, uint64_t offset, void* destination, uint64_t bytes, int32_t kind,      \
     uint32_t deps, const qvb_event* dep_list, qvb_event* done))                               \
  X(QVBPipelineRunFunction, int32_t,                                                           \
    (qvb_handle pipeline, qvb_handle function, uint32_t buffer_count,                         \
     const qvb_handle* buffers, const int32_t* access, uint32_t deps,                          \
     const qvb_event* dep_list, const void* data, uint16_t data_size, void* result,           \
     uint16_t result_size, qvb_event* done))                                                   \
  X(QVBResultGetName, const char*, (int32_t result))                                           \
  X(QVBBufferCreate, int32_t,                                                                  \
    (uint64_t size, int32_t kind, uint32_t flags, void* init, uint32_t processes,             \
     const qvb_handle* process_list, qvb_handle* buffer))                                      \
  X(QVBBufferCopy, int32_t,                                                                    \
    (qvb_handle destination, qvb_handle source, uint64_t destination_offset,                  \
     uint64_t source_offset, uint64_t bytes, int32_t kind, uint32_t deps,                      \
     const qvb_event* dep_list, qvb_event* done))                                              \
  X(QVBPipelineCreate, int32_t,                                                                \
    (qvb_handle process, const uint64_t* cpu_mask, uint32_t stack_size, qvb_handle* pipeline)) \
  X(QVBBufferCreateFromMemory, int32_t,                                                        \
    (uint64_t size, int32_t kind, uint32_t flags, void* memory, uint32_t processes,           \
     const qvb_handle* process_list, qvb_handle* buffer))                                      \
  X(QVBEngineGetHandle, int32_t, (int32_t kind, uint32_t index, qvb_handle* engine))

// Engine description offsets the device layer reads.
enum : uint32_t {
  kQvbEngineInfoSize = 5184,
  kQvbInfoUnusedCount = 1024,
  kQvbInfoHwThreads = 1032,
  kQvbInfoMhz = 1036,
  kQvbInfoPhysMem = 5136,
  kQvbInfoFreeMem = 5144,
};
enum : int32_t { kQvbTimedOut = 9 };

// The card-side entry every task goes through (the worker library exports
// it as "ueaa_prv_card_invoke"): the task record, the buffers of the call in
// order, and the return area.
typedef void (*qvb_card_function)(const void* data, uint16_t data_size, void* const* buffers,
                                  const uint64_t* buffer_sizes, uint32_t buffer_count,
                                  void* result, uint16_t result_size);

}  // extern "C"
