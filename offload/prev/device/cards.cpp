// Cards, card processes and pipelines: which cards are used (OFFLOAD_DEVICES),
// their descriptions, and starting and stopping one worker process with one
// pipeline on each.
#if ZMT_BITS == 64
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "offload/prev/device/ueaa.h"
#include "service/base/env.h"

namespace zmt_ueaa {
void reset_backend_for_tests();
}

extern "C" {

const size_t sizeof_be_device_t = sizeof(be_device_t);

namespace {
// Entry 0 of each table stands for the host and entries 1 to 32 for cards. device_time.cpp and
// movement.cpp set the same bound for tables indexed by the same device numbers, so the three
// values must change together.
constexpr int kMaxDevices = 33;
constexpr int kPathBuffer = 16384;

// Indexed by physical card number plus one, whereas the handle tables below are indexed by the
// dense device number. With OFFLOAD_DEVICES set to "1,3" and four cards present, entries 0, 2 and
// 4 are set here, while the handles sit at 1 and 2.
int32_t ueaa_device_mask[kMaxDevices];
// Counts the host as well, so loops over the cards run from 1 to ueaa_devices - 1.
int ueaa_devices = 0;
int ueaa_device = 0;
bool selection_made = false;
int ueaa_initialized = 0;

qvb_handle qvb_ueaa_process[kMaxDevices];
qvb_handle qvb_ueaa_pipeline[kMaxDevices];
qvb_handle ueaa_card_invoke[kMaxDevices];

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Finds name under the ":"-separated entries of list (with subdirectory
// when given); the first regular file is answered as a new string.
char* search_list(const char* name, const char* list, const char* subdirectory) {
  if (list == nullptr) return nullptr;
  // strtok_r writes into the string it splits, so it works on a copy and the caller's list stays
  // intact.
  char* copy = strdup(list);
  if (copy == nullptr) return nullptr;
  char* save = nullptr;
  char* found = nullptr;
  for (char* e = strtok_r(copy, ":", &save); e != nullptr && found == nullptr;
       e = strtok_r(nullptr, ":", &save)) {
    char* candidate = nullptr;
    int n = subdirectory ? asprintf(&candidate, "%s/%s/%s", e, subdirectory, name)
                         : asprintf(&candidate, "%s/%s", e, name);
    if (n < 0) continue;
    // The matching string goes to the caller, who has to free it; candidates that do not match are
    // freed here.
    if (is_regular_file(candidate)) {
      found = candidate;
    } else {
      free(candidate);
    }
  }
  free(copy);
  return found;
}

char* search_env(const char* variable, const char* name, const char* subdirectory) {
  static char buffer[kPathBuffer];
  if (zmt_serv_getenv(variable, buffer, kPathBuffer) <= 0) return nullptr;
  return search_list(name, buffer, subdirectory);
}
}  // namespace

// n counts from zero. With flags 0 1 0 1 and n = 1, the first set flag lowers n to 0 and the
// second to -1, so the answer points at entry 3. Null means that n or fewer flags are set.
int32_t* find_nth_true_req(int32_t* flags, int count, int n) {
  for (int i = 0; i < count; ++i) {
    if (flags[i] != 0 && --n < 0) return &flags[i];
  }
  return nullptr;
}

char* search_x_lib_path(const char* name, const char* list, const char* subdirectory) {
  return search_list(name, list, subdirectory);
}

// The first call fixes the selection and later calls return the stored count, so a change of the
// environment has no effect until reset_for_tests clears selection_made.
int zmt_ueaa_prv_read_env(void) {
  if (selection_made) return ueaa_devices;
  selection_made = true;
  int n = 1;
  // When the library does not start, n stays 1 and only the host is left.
  if (zmt_be_init() == 0) n = 1 + zmt_be_device_count();
  if (n > kMaxDevices) n = kMaxDevices;
  auto use_all = [&] {
    for (int i = 0; i < kMaxDevices; ++i) ueaa_device_mask[i] = i < n ? 1 : 0;
    ueaa_devices = n;
  };
  char value[32];
  if (zmt_serv_getenv("OFFLOAD_DEVICES", value, sizeof value) <= 0) {
    use_all();
    return ueaa_devices;
  }
  ueaa_device_mask[0] = 1;
  for (int i = 1; i < kMaxDevices; ++i) ueaa_device_mask[i] = 0;
  ueaa_devices = 1;
  char* save = nullptr;
  for (char* piece = strtok_r(value, ",", &save); piece != nullptr;
       piece = strtok_r(nullptr, ",", &save)) {
    char* end = nullptr;
    errno = 0;
    long p = std::strtol(piece, &end, 10);
    // One piece that is not a whole number discards the list and selects every card, even after
    // good pieces: "1,x" acts as if the variable were not set.
    if (errno == ERANGE || end == piece || *end != '\0') {
      use_all();
      return ueaa_devices;
    }
    // Numbers out of range and repeats are skipped without an error. With three cards n is 4, so
    // "0,2,2,7" sets entries 1 and 3 and the count ends at 3.
    if (p >= 0 && p < n - 1 && ueaa_device_mask[p + 1] == 0) {
      ueaa_device_mask[p + 1] = 1;
      ++ueaa_devices;
    }
  }
  return ueaa_devices;
}

int zmt_ueaa_get_device_count(void) { return zmt_ueaa_prv_read_env(); }

int zmt_be_device_info(ueaa_device_info* raw, int physical) {
  if (zmt_be_init() != 0 || raw == nullptr) return -1;
  qvb_handle engine = 0;
  if (ueaa_prv_fp_QVBEngineGetHandle(4, static_cast<uint32_t>(physical), &engine) != 0) return -1;
  static unsigned char area[kQvbEngineInfoSize];
  std::memset(area, 0, sizeof area);
  if (ueaa_prv_fp_QVBEngineGetInfo(engine, kQvbEngineInfoSize, area) != 0) return -1;
  uint32_t count, threads, mhz;
  uint64_t phys, free_mem;
  // The engine's answer is a plain byte array, so the fields are copied out by offset instead of
  // being read through typed pointers.
  std::memcpy(&count, area + kQvbInfoUnusedCount, 4);
  std::memcpy(&threads, area + kQvbInfoHwThreads, 4);
  std::memcpy(&mhz, area + kQvbInfoMhz, 4);
  std::memcpy(&phys, area + kQvbInfoPhysMem, 8);
  std::memcpy(&free_mem, area + kQvbInfoFreeMem, 8);
  *raw = ueaa_device_info{2, 0, mhz * 1e6, static_cast<int32_t>(count),
                          static_cast<int32_t>(threads), phys, phys, free_mem, phys, free_mem};
  return 0;
}

// The physical card behind device d (1 <= d < N).
static int physical_card(int device) {
  if (ueaa_device_mask[1] != 0 && device == 1) return 0;
  int n = ueaa_device_mask[1] != 0 ? device - 1 : device;
  // The search starts at entry 2 because entry 1, physical card 0, was dealt with above. With
  // entries 2 and 4 set and device 2, n is 2, the search asks for match 1, finds entry 4 and
  // answers card 3.
  int32_t* entry = find_nth_true_req(ueaa_device_mask + 2, kMaxDevices - 2, n - 1);
  if (entry == nullptr) return -1;
  return static_cast<int>(entry - ueaa_device_mask) - 1;
}

int zmt_ueaa_get_device_info(ueaa_device_info* description, int device) {
  if (zmt_be_init() != 0 || description == nullptr) return -1;
  int n = zmt_ueaa_get_device_count();
  // Device 0 is the host and has no card behind it.
  if (device < 1 || device >= n) return -1;
  int p = physical_card(device);
  if (p < 0) return -1;
  return zmt_be_device_info(description, p);
}

be_device_t* zmt_be_device_alloc(void) {
  return static_cast<be_device_t*>(std::malloc(sizeof(be_device_t)));
}
void zmt_be_device_free(be_device_t* record) { std::free(record); }

// Each handle is written to the record as soon as it exists, so after a failure the record shows
// how far the start got. That only works if the caller passes a zeroed record, as zmt_ueaa_init
// does.
int zmt_be_device_init(be_device_t* record, int physical, const char* path,
                       const char* library_path) {
  qvb_handle engine = 0;
  if (ueaa_prv_fp_QVBEngineGetHandle(4, static_cast<uint32_t>(physical), &engine) != 0) return -1;
  if (ueaa_prv_fp_QVBProcessCreateFromFile(engine, path, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                           library_path, &record->process) != 0)
    return -1;
  const char* names[1] = {"ueaa_prv_card_invoke"};
  if (ueaa_prv_fp_QVBProcessGetFunctionHandles(record->process, 1, names, &record->function) != 0)
    return -1;
  if (ueaa_prv_fp_QVBPipelineCreate(record->process, nullptr, 0, &record->pipeline) != 0) return -1;
  return 0;
}

void zmt_be_fill_externs_from_device_struct(const be_device_t* record, int device) {
  qvb_ueaa_process[device] = record->process;
  qvb_ueaa_pipeline[device] = record->pipeline;
  ueaa_card_invoke[device] = record->function;
}

// A zero handle means that the step was never reached and is skipped. The pipeline goes first
// because it was created inside the process.
void zmt_be_device_fini(int device) {
  if (qvb_ueaa_pipeline[device] != 0) ueaa_prv_fp_QVBPipelineDestroy(qvb_ueaa_pipeline[device]);
  if (qvb_ueaa_process[device] != 0)
    ueaa_prv_fp_QVBProcessDestroy(qvb_ueaa_process[device], 0, 1, nullptr, nullptr);
}

int zmt_ueaa_init(const char* name) {
  if (ueaa_initialized) return 0;
  if (zmt_be_init() != 0 || name == nullptr) return -1;
  char* path = nullptr;
  // An absolute path is taken as it is; other names are looked up in ZMTROOT first, then in the
  // two library path variables, and the first hit wins.
  if (name[0] == '/') {
    path = strdup(name);
  } else {
    path = search_env("ZMTROOT", name, "lib/hc");
    if (path == nullptr) path = search_env("SINK_LD_LIBRARY_PATH", name, nullptr);
    if (path == nullptr) path = search_env("HC_LD_LIBRARY_PATH", name, nullptr);
  }
  if (path == nullptr) return -1;
  ueaa_device = 0;
  const int n = zmt_ueaa_prv_read_env();
  static char library_path[kPathBuffer];
  int d = 1;
  bool failed = false;
  // p runs over physical cards and d moves on only for selected ones, which gives the same
  // numbering that physical_card reverses.
  for (int p = 0; p < 32 && !failed; ++p) {
    if (ueaa_device_mask[p + 1] == 0) continue;
    if (zmt_serv_getenv("HC_LD_LIBRARY_PATH", library_path, kPathBuffer) <= 0)
      library_path[0] = '\0';
    be_device_t record{};
    if (zmt_be_device_init(&record, p, path, library_path) != 0) {
      // What was made for this card is torn down with the others.
      zmt_be_fill_externs_from_device_struct(&record, d);
      failed = true;
      break;
    }
    zmt_be_fill_externs_from_device_struct(&record, d);
    ueaa_initialized = 1;  // the start task needs the card's pipeline
    zmt_ueaa_prv_control_task(kTaskStart, d);
    // The flag is only lent to the start task. It is set for good after the loop, once every
    // selected card has its process and pipeline.
    ueaa_initialized = 0;
    ++d;
  }
  std::free(path);
  if (failed) {
    // Cards after the failed one still have zero handles, so zmt_be_device_fini does nothing for
    // them.
    for (int dev = 1; dev < n; ++dev) zmt_be_device_fini(dev);
    for (int dev = 0; dev < kMaxDevices; ++dev)
      qvb_ueaa_process[dev] = qvb_ueaa_pipeline[dev] = ueaa_card_invoke[dev] = 0;
    return -1;
  }
  ueaa_initialized = 1;
  return 0;
}

int zmt_ueaa_finalize(void) {
  if (!ueaa_initialized) return -1;
  for (int d = 1; d < ueaa_devices; ++d) {
    // The stop task travels through the card's pipeline, so it has to run before that pipeline is
    // destroyed.
    zmt_ueaa_prv_control_task(kTaskStop, d);
    zmt_be_device_fini(d);
  }
  ueaa_initialized = 0;
  return 0;
}

int zmt_ueaa_prv_started(void) { return ueaa_initialized; }
// False for the host, for numbers beyond the selection and before zmt_ueaa_init has finished. The
// entry points in movement.cpp rely on it before they index tables by device.
int zmt_ueaa_prv_is_card(int device) {
  return ueaa_initialized && device > 0 && device < ueaa_devices && device != ueaa_device;
}
qvb_handle zmt_ueaa_prv_process(int device) { return qvb_ueaa_process[device]; }
qvb_handle zmt_ueaa_prv_pipeline(int device) { return qvb_ueaa_pipeline[device]; }
qvb_handle zmt_ueaa_prv_function(int device) { return ueaa_card_invoke[device]; }

}  // extern "C"

namespace zmt_ueaa {
void reset_for_tests() {
  // Finalizing needs the handles and the device count, so it comes before the tables are cleared.
  if (ueaa_initialized) zmt_ueaa_finalize();
  for (int d = 0; d < kMaxDevices; ++d) {
    ueaa_device_mask[d] = 0;
    qvb_ueaa_process[d] = qvb_ueaa_pipeline[d] = ueaa_card_invoke[d] = 0;
  }
  ueaa_devices = 0;
  ueaa_device = 0;
  selection_made = false;
  reset_memory_for_tests();
  reset_timing_for_tests();
  reset_tasks_for_tests();
  reset_backend_for_tests();
}
}  // namespace zmt_ueaa
#endif
