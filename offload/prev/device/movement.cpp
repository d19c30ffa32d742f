// Data movement between host blocks and card blocks, and card tasks: every
// card call travels in one task record through the card's pipeline; one
// task per card runs at a time. Scaled, transposed or accumulating moves
// stage on the host through the transposition family (trans/trans.h), so
// their rounding is the one of the kernel set the family picked.
#if ZMT_BITS == 64
#include <complex>
#include <cstring>
#include <type_traits>

#include "offload/prev/device/ueaa.h"
#include "trans/trans.h"

namespace {
// Must match the bound in cards.cpp, whose device numbers index the tables below.
constexpr int kMaxDevices = 33;

// Nonzero from the moment a task is queued until a wait on its event succeeds.
int ueaa_device_is_busy[kMaxDevices];
qvb_event ueaa_sync_event_card[kMaxDevices];
// The record of each card's last task: it stays alive until the card has
// answered (the time query's answer lands in it).
alignas(64) unsigned char task_records[kMaxDevices][kTaskRecordSize];

bool valid_element(int e) { return e == 1 || e == 2 || e == 4 || e == 8 || e == 16; }

// Only the first character counts, and a null pointer means no transposition.
char upper(const char* letter) {
  char c = letter != nullptr ? *letter : 'N';
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool transposing(char t) { return t == 'T' || t == 'C'; }

// The card block of address/ld: its buffer handle and offset, when the
// bytes end inside the allocation.
bool locate(uint64_t address, uint64_t bytes, int d, qvb_handle* handle, uint64_t* offset) {
  void* payload = nullptr;
  // The lookup answers the first address of the allocation that holds the address, or 0. The
  // payload is that allocation's card_buffer.
  uint64_t first = zmt_ueaa_virt_lookup(d, address, &payload);
  if (first == 0 || payload == nullptr) return false;
  auto* buffer = static_cast<const card_buffer*>(payload);
  uint64_t off = address - first;
  // A block may end exactly at the end of the allocation: with size 4096 and offset 1024, 3072
  // bytes pass and 3073 do not.
  if (off + bytes > buffer->size) return false;
  *handle = buffer->handle;
  *offset = off;
  return true;
}

// The transposition family's generic entries of one precision: the scaled
// copy, the scaled sum and the in-place copy.
template <typename T> struct family;
template <> struct family<float> {
  static constexpr auto omatcopy = zmt_trans_zmt_somatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_somatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_simatcopy;
};
template <> struct family<double> {
  static constexpr auto omatcopy = zmt_trans_zmt_domatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_domatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_dimatcopy;
};
template <> struct family<zmt_trans_c8> {
  static constexpr auto omatcopy = zmt_trans_zmt_comatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_comatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_cimatcopy;
};
template <> struct family<zmt_trans_z16> {
  static constexpr auto omatcopy = zmt_trans_zmt_zomatcopy;
  static constexpr auto omatadd = zmt_trans_zmt_zomatadd;
  static constexpr auto imatcopy = zmt_trans_zmt_zimatcopy;
};

// Copying the bytes puts no alignment demand on the caller's pointer. The fallback fills only the
// real part for complex types.
template <typename T> T scalar(const void* p, float missing) {
  T v;
  if (p != nullptr) {
    std::memcpy(&v, p, sizeof v);
  } else if constexpr (std::is_floating_point_v<T>) {
    v = static_cast<T>(missing);
  } else {
    v = T{missing, 0};
  }
  return v;
}
// Complex values are zero (one) only when both parts are.
template <typename T> bool equals(T v, float x) {
  if constexpr (std::is_floating_point_v<T>) return v == x;
  else return v.re == x && v.im == 0;
}

// D := alpha * op(S) + beta * D through the family's entries; D has the
// shape of op(S), r' x c'. A missing alpha is 1, a missing beta 0.
template <typename T>
void copy_op(char t, int64_t rows, int64_t cols, const void* alpha_p, const void* S, int64_t lds,
             const void* beta_p, void* D, int64_t ldd) {
  if (rows <= 0 || cols <= 0) return;
  using F = family<T>;
  const T alpha = scalar<T>(alpha_p, 1.0f), beta = scalar<T>(beta_p, 0.0f);
  const auto r = static_cast<uint64_t>(rows), c = static_cast<uint64_t>(cols);
  const auto ls = static_cast<uint64_t>(lds), ld = static_cast<uint64_t>(ldd);
  // The scaled copy takes the shape of the source, the scaled sum and the in-place copy that of
  // the result. For rows 3, cols 5 and 'T' the result is 5 x 3.
  const uint64_t r1 = transposing(t) ? c : r, c1 = transposing(t) ? r : c;
  T* dst = static_cast<T*>(D);
  // S is read only when alpha is not zero. zmt_ueaa_read_op depends on this, as it passes a null
  // source when alpha is zero.
  if (!equals(alpha, 0.0f)) {
    const T* src = static_cast<const T*>(S);
    // With beta zero the old content of D is not an operand, so D may hold uninitialized memory
    // such as a fresh stage.
    if (equals(beta, 0.0f))
      F::omatcopy('C', t, r, c, alpha, src, ls, dst, ld);
    else
      F::omatadd('C', t, 'N', r1, c1, alpha, src, ls, beta, dst, ld, dst, ld);
  } else if (equals(beta, 1.0f)) {
    return;
  } else if (equals(beta, 0.0f)) {
    // Without a gap between columns one memset clears the block. Otherwise each column is cleared
    // alone so that the elements between r1 and ld survive: with r1 = 3 and ld = 4, every fourth
    // element is kept.
    if (ld == r1) {
      std::memset(dst, 0, ld * c1 * sizeof(T));
    } else {
      for (uint64_t j = 0; j < c1; ++j) std::memset(dst + j * ld, 0, r1 * sizeof(T));
    }
  } else {
    // Alpha is zero here, so all that is left is to scale D in place by beta.
    F::imatcopy('C', 'N', r1, c1, beta, dst, ld, ld);
  }
}

// Element size in bytes by type code: float, double, complex float, complex double. The callers
// check that the type is 0 to 3 before they index it.
const int kTypeSize[4] = {4, 8, 8, 16};

// A missing alpha counts as one, in line with copy_op.
bool alpha_is_one(const void* alpha, int type) {
  if (alpha == nullptr) return true;
  switch (type) {
    case 0: return *static_cast<const float*>(alpha) == 1.0f;
    case 1: return *static_cast<const double*>(alpha) == 1.0;
    case 2: return *static_cast<const std::complex<float>*>(alpha) == std::complex<float>(1, 0);
    default: return *static_cast<const std::complex<double>*>(alpha) == std::complex<double>(1, 0);
  }
}
// v must not be null; callers test that first, since a missing alpha and a missing beta stand for
// different values.
bool is_value(const void* v, int type, double x) {
  switch (type) {
    case 0: return *static_cast<const float*>(v) == static_cast<float>(x);
    case 1: return *static_cast<const double*>(v) == x;
    case 2: return *static_cast<const std::complex<float>*>(v) == std::complex<float>(x, 0);
    default: return *static_cast<const std::complex<double>*>(v) == std::complex<double>(x, 0);
  }
}
}  // namespace

extern "C" {

// --- host blocks ------------------------------------------------------------

int zmt_ueaa_prv_copy_op(const char* trans, int64_t rows, int64_t cols, const void* alpha,
                         const void* source, int64_t source_ld, const void* beta,
                         void* destination, int64_t destination_ld, int type) {
  // The numeric type picks the template instance here, once, so the callers can stay free of
  // templates. An unknown type moves nothing.
  const char t = upper(trans);
  switch (type) {
    case 0:
      copy_op<float>(t, rows, cols, alpha, source, source_ld, beta, destination, destination_ld);
      break;
    case 1:
      copy_op<double>(t, rows, cols, alpha, source, source_ld, beta, destination, destination_ld);
      break;
    case 2:
      copy_op<zmt_trans_c8>(t, rows, cols, alpha, source, source_ld, beta, destination,
                            destination_ld);
      break;
    case 3:
      copy_op<zmt_trans_z16>(t, rows, cols, alpha, source, source_ld, beta, destination,
                             destination_ld);
      break;
    default:
      break;
  }
  return 0;
}

// Copies a rows x cols block between two leading dimensions, both counted in elements of e bytes.
// Sizes 4 and 16 go through the transposition family as float and complex double with alpha 1 and
// beta 0; the rest is copied as bytes, column by column.
int zmt_ueaa_prv_copy(int64_t rows, int64_t cols, void* destination, int64_t destination_ld,
                      const void* source, int64_t source_ld, int e) {
  if (e == 4) return zmt_ueaa_prv_copy_op("N", rows, cols, nullptr, source, source_ld, nullptr,
                                          destination, destination_ld, 0);
  if (e == 16) return zmt_ueaa_prv_copy_op("N", rows, cols, nullptr, source, source_ld, nullptr,
                                           destination, destination_ld, 3);
  // Size 8 could be a double or a complex float, and a byte copy needs no choice between them.
  if (e != 1 && e != 2 && e != 8) return -1;
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  for (int64_t j = 0; j < cols; ++j) {
    std::memcpy(d, s, static_cast<size_t>(rows * e));
    d += destination_ld * e;
    s += source_ld * e;
  }
  return 0;
}

// --- library transfers ------------------------------------------------------

int zmt_be_buf_write(const void* source, qvb_handle handle, uint64_t offset, uint64_t bytes) {
  return ueaa_prv_fp_QVBBufferWrite(handle, offset, source, bytes, 1, 0, nullptr, nullptr) == 0
             ? 0 : -1;
}
int zmt_be_buf_read(qvb_handle handle, uint64_t offset, void* destination, uint64_t bytes) {
  return ueaa_prv_fp_QVBBufferRead(handle, offset, destination, bytes, 1, 0, nullptr, nullptr) == 0
             ? 0 : -1;
}
int zmt_be_buf_copy(qvb_handle source, uint64_t source_offset, qvb_handle destination,
                    uint64_t destination_offset, uint64_t bytes, int asynchronous) {
  // Completion kind 2 asks the library to finish before it returns.
  auto* done = reinterpret_cast<qvb_event*>(static_cast<uintptr_t>(asynchronous == 0 ? 2 : 1));
  // The library wants the destination before the source, for handles as well as offsets, which is
  // the reverse of this function's own parameter order.
  return ueaa_prv_fp_QVBBufferCopy(destination, source, destination_offset, source_offset, bytes, 1,
                                   0, nullptr, done) == 0
             ? 0 : -1;
}

// --- plain movements ----------------------------------------------------------

namespace {
// Shared body of zmt_ueaa_write and zmt_ueaa_copy. The flag preserve decides whether the card's
// elements between rows and card_ld keep their values or are overwritten with whatever the stage
// holds.
int write_block(bool preserve, int64_t rows, int64_t cols, const void* host, int64_t host_ld,
                uint64_t address, int64_t card_ld, int e, int d) {
  if (!zmt_ueaa_prv_started() || address == 0 || host == nullptr || !valid_element(e) ||
      !zmt_ueaa_prv_is_card(d))
    return -1;
  if (rows == 0 || cols == 0) return 0;
  // Spans whole columns with their gaps, the last one included, so the allocation must cover that
  // too. Rows 3, cols 2, card_ld 4 and e 8 give 64 bytes, while the payload counted at the end is
  // 48.
  const uint64_t bytes = static_cast<uint64_t>(cols) * card_ld * e;
  qvb_handle handle;
  uint64_t offset;
  if (!locate(address, bytes, d, &handle, &offset)) return -1;
  // Neither side has gaps, so the block is one contiguous run and needs no stage.
  if (host_ld == card_ld && card_ld == rows) {
    if (zmt_be_buf_write(host, handle, offset, bytes) != 0) return -1;
  } else {
    void* stage;
    qvb_handle stage_handle;
    if (zmt_ueaa_prv_get_temp_buffer(&stage, &stage_handle, bytes, 1, d) != 0) return -1;
    if (preserve) {
      // Reading the card block first fills the gaps of the stage with the card's own values;
      // writing the whole stage back then changes only the rows x cols part.
      if (zmt_be_buf_read(handle, offset, stage, bytes) != 0) return -1;
    }
    if (zmt_ueaa_prv_copy(rows, cols, stage, card_ld, host, host_ld, e) != 0) return -1;
    const int rc = preserve ? zmt_be_buf_write(stage, handle, offset, bytes)
                            : zmt_be_buf_copy(stage_handle, 0, handle, offset, bytes, 0);
    if (rc != 0) return -1;
  }
  // Counts the useful elements, not the gaps that travelled with them, and only after the transfer
  // succeeded.
  zmt_ueaa_prv_post_device_data(static_cast<uint64_t>(rows) * cols * e, d, 0);
  return 0;
}
}  // namespace

int zmt_ueaa_write(int64_t rows, int64_t cols, const void* host, int64_t host_ld,
                   uint64_t address, int64_t card_ld, int e, int d) {
  return write_block(true, rows, cols, host, host_ld, address, card_ld, e, d);
}

int zmt_ueaa_copy(int64_t rows, int64_t cols, const void* host, int64_t host_ld,
                  uint64_t address, int64_t card_ld, int e, int d) {
  return write_block(false, rows, cols, host, host_ld, address, card_ld, e, d);
}

int zmt_ueaa_read(int64_t rows, int64_t cols, uint64_t address, int64_t card_ld, void* host,
                  int64_t host_ld, int e, int d) {
  if (!zmt_ueaa_prv_started() || address == 0 || host == nullptr || !valid_element(e) ||
      !zmt_ueaa_prv_is_card(d))
    return -1;
  if (rows == 0 || cols == 0) return 0;
  // As on the write side, the gaps of the card block are transferred and must lie inside the
  // allocation.
  const uint64_t bytes = static_cast<uint64_t>(cols) * card_ld * e;
  qvb_handle handle;
  uint64_t offset;
  if (!locate(address, bytes, d, &handle, &offset)) return -1;
  if (host_ld == card_ld && card_ld == rows) {
    if (zmt_be_buf_read(handle, offset, host, bytes) != 0) return -1;
  } else {
    void* stage;
    qvb_handle stage_handle;
    if (zmt_ueaa_prv_get_temp_buffer(&stage, &stage_handle, bytes, 0, d) != 0) return -1;
    // The card block arrives in the stage with the card's spacing; the copy below then spreads it
    // to host_ld, so the host's gaps are not overwritten by the card's.
    if (zmt_be_buf_read(handle, offset, stage, bytes) != 0) return -1;
    if (zmt_ueaa_prv_copy(rows, cols, host, host_ld, stage, card_ld, e) != 0) return -1;
  }
  zmt_ueaa_prv_post_device_data(static_cast<uint64_t>(rows) * cols * e, d, 1);
  return 0;
}

// --- movements with an operation ----------------------------------------------

int zmt_ueaa_copy_op(const char* trans, int64_t rows, int64_t cols, const void* alpha,
                     const void* host, int64_t host_ld, uint64_t address, int64_t card_ld,
                     int type, int d) {
  if (address == 0 || card_ld == 0 || host == nullptr || host_ld == 0 || type < 0 || type > 3 ||
      !zmt_ueaa_prv_started() || !zmt_ueaa_prv_is_card(d))
    return -1;
  if (rows == 0 || cols == 0) return 0;
  const char t = upper(trans);
  const int e = kTypeSize[type];
  const int64_t r1 = transposing(t) ? cols : rows;
  // The card holds the transposed shape, so its column count is rows when transposing. Rows 3,
  // cols 5, 'T', card_ld 5 and type 1 give 8 * 5 * 3 = 120 bytes.
  const uint64_t bytes = static_cast<uint64_t>(e) * card_ld * (transposing(t) ? rows : cols);
  qvb_handle handle;
  uint64_t offset;
  if (!locate(address, bytes, d, &handle, &offset)) return -1;
  // The direct write is only right when nothing has to change: no gaps, no transposition and an
  // alpha of one.
  if (card_ld == r1 && host_ld == card_ld && t == 'N' && alpha_is_one(alpha, type)) {
    if (zmt_be_buf_write(host, handle, offset, bytes) != 0) return -1;
  } else {
    void* stage;
    qvb_handle stage_handle;
    if (zmt_ueaa_prv_get_temp_buffer(&stage, &stage_handle, bytes, 1, d) != 0) return -1;
    // The null beta counts as zero, so what the stage held before does not enter the result.
    zmt_ueaa_prv_copy_op(trans, rows, cols, alpha, host, host_ld, nullptr, stage, card_ld, type);
    if (zmt_be_buf_copy(stage_handle, 0, handle, offset, bytes, 0) != 0) return -1;
  }
  zmt_ueaa_prv_post_device_data(static_cast<uint64_t>(rows) * cols * e, d, 0);
  return 0;
}

// Computes host := alpha * op(card) + beta * host. The card block comes over unchanged, and the
// operation is applied on the way from the stage into the host block.
int zmt_ueaa_read_op(const char* trans, int64_t rows, int64_t cols, const void* alpha,
                     uint64_t address, int64_t card_ld, const void* beta, void* host,
                     int64_t host_ld, int type, int d) {
  if (address == 0 || card_ld == 0 || host == nullptr || host_ld == 0 || type < 0 || type > 3 ||
      !zmt_ueaa_prv_started() || !zmt_ueaa_prv_is_card(d))
    return -1;
  if (rows == 0 || cols == 0) return 0;
  // Zero times the card block plus the unchanged host block leaves nothing to do.
  if (beta != nullptr && is_value(beta, type, 1.0) && alpha != nullptr && is_value(alpha, type, 0.0))
    return 0;
  // Only beta matters now, so the card is not contacted and no bytes are counted. The null source
  // is fine because copy_op does not read it when alpha is zero.
  if (alpha != nullptr && is_value(alpha, type, 0.0)) {
    zmt_ueaa_prv_copy_op(trans, rows, cols, alpha, nullptr, host_ld, beta, host, host_ld, type);
    return 0;
  }
  const char t = upper(trans);
  const int e = kTypeSize[type];
  const int64_t r1 = transposing(t) ? cols : rows;
  // Here the card holds the untransposed source, so the size uses cols for every letter, unlike in
  // zmt_ueaa_copy_op.
  const uint64_t bytes = static_cast<uint64_t>(e) * cols * card_ld;
  qvb_handle handle;
  uint64_t offset;
  if (!locate(address, bytes, d, &handle, &offset)) return -1;
  // Reading straight into the host block replaces its content, so beyond matching layouts and an
  // alpha of one, beta has to be missing or zero.
  if (host_ld == r1 && card_ld == host_ld && t == 'N' &&
      (beta == nullptr || is_value(beta, type, 0.0)) && alpha_is_one(alpha, type)) {
    if (zmt_be_buf_read(handle, offset, host, bytes) != 0) return -1;
  } else {
    void* stage;
    qvb_handle stage_handle;
    if (zmt_ueaa_prv_get_temp_buffer(&stage, &stage_handle, bytes, 0, d) != 0) return -1;
    if (zmt_be_buf_copy(handle, offset, stage_handle, 0, bytes, 0) != 0) return -1;
    zmt_ueaa_prv_copy_op(trans, rows, cols, alpha, stage, card_ld, beta, host, host_ld, type);
  }
  zmt_ueaa_prv_post_device_data(static_cast<uint64_t>(rows) * cols * e, d, 1);
  return 0;
}

// --- tasks ------------------------------------------------------------------------

int zmt_be_invoke(const void* record, uint32_t size, const qvb_handle* handles, uint32_t count,
                  void* result, uint32_t result_size, int d) {
  int32_t access[kTaskMaxAddresses];
  // Every buffer gets the same access kind, as the record does not tell which ones the function
  // changes.
  for (uint32_t j = 0; j < count; ++j) access[j] = 2;
  // Queues the call and leaves its completion in the card's event, which zmt_be_invoke_sync waits
  // on. Sizes are passed as 16-bit values, so record and result must each stay below 65536 bytes.
  int rc = ueaa_prv_fp_QVBPipelineRunFunction(
      zmt_ueaa_prv_pipeline(d), zmt_ueaa_prv_function(d), count, count ? handles : nullptr,
      count ? access : nullptr, 0, nullptr, record, static_cast<uint16_t>(size), result,
      static_cast<uint16_t>(result_size), &ueaa_sync_event_card[d]);
  return rc == 0 ? 0 : -1;
}

int zmt_be_invoke_sync(int timeout, int d) {
  int rc = ueaa_prv_fp_QVBEventWait(1, &ueaa_sync_event_card[d], timeout, 1, nullptr, nullptr);
  if (rc == 0) return 0;
  // A timeout gets its own code so that a poll can tell a task still running from a failed wait.
  return rc == kQvbTimedOut ? -2 : -1;
}

// Answers 0 when the card is idle or has finished, 1 when a poll finds the task still running, and
// -1 on an error. The busy flag is cleared only on success, so after an error or a timeout the
// next call waits on the same event again.
int zmt_ueaa_prv_sync_task(int d, int wait) {
  if (!ueaa_device_is_busy[d]) return 0;
  int rc = zmt_be_invoke_sync(wait ? -1 : 0, d);
  if (rc == 0) {
    ueaa_device_is_busy[d] = 0;
    return 0;
  }
  return rc == -2 ? 1 : -1;
}

int zmt_ueaa_prv_invoke_task(void* record, const qvb_handle* handles, uint32_t count, int d) {
  // There is one record and one event per card, so the previous task must finish before either is
  // reused.
  if (ueaa_device_is_busy[d] && zmt_ueaa_prv_sync_task(d, 1) != 0) return -1;
  // The record is kept until the card has answered.
  if (record != task_records[d]) std::memcpy(task_records[d], record, kTaskRecordSize);
  int32_t kind;
  std::memcpy(&kind, task_records[d], 4);
  // Only the time query has an answer. It lands inside the record itself, where
  // zmt_ueaa_prv_task_time_answer picks it up.
  void* result = kind == kTaskTimeQuery ? task_records[d] + kTaskReturnOffset : nullptr;
  uint32_t result_size = kind == kTaskTimeQuery ? uint32_t{kTaskReturnSize} : 0u;
  if (zmt_be_invoke(task_records[d], kTaskRecordSize, handles, count, result, result_size, d) != 0)
    return -1;
  // Set only once the task is queued; after a failed start there is no new event to wait for.
  ueaa_device_is_busy[d] = 1;
  return 0;
}

// Builds a start, stop or time query task in the card's own record, queues it and waits until the
// card has finished it. Unlike zmt_ueaa_invoke it does not return while the task is running.
int zmt_ueaa_prv_control_task(int kind, int d) {
  unsigned char* r = task_records[d];
  // This wait has to come before the memset, because the running task may still be using the
  // record.
  if (ueaa_device_is_busy[d] && zmt_ueaa_prv_sync_task(d, 1) != 0) return -1;
  std::memset(r, 0, kTaskRecordSize);
  int32_t k = kind;
  std::memcpy(r, &k, 4);
  if (kind == kTaskStart) {
    int32_t device = d, n = zmt_ueaa_get_device_count();
    // The start record carries the kind at byte 0, the card's device number at 4 and the device
    // count, host included, at 8.
    std::memcpy(r + 4, &device, 4);
    std::memcpy(r + 8, &n, 4);
  } else if (kind == kTaskTimeQuery) {
    std::strncpy(reinterpret_cast<char*>(r + kTaskQueryNameOffset),
                 "ueaa_prv_query_device_time_worker", kTaskNameSize);
    // strncpy adds no terminator when the text fills its field, so the end is set by hand.
    r[259] = 0;
  }
  if (zmt_ueaa_prv_invoke_task(r, nullptr, 0, d) != 0) return -1;
  return zmt_ueaa_prv_sync_task(d, 1);
}

// The answer of the last time query of card d.
double zmt_ueaa_prv_task_time_answer(int d) {
  double t;
  std::memcpy(&t, task_records[d] + kTaskReturnOffset, 8);
  return t;
}

// Queues a named function on card d and returns without waiting for it to finish; zmt_ueaa_sync or
// zmt_ueaa_trysync reports the end. It does wait for an earlier task on the same card. The
// arguments are copied into the record, so the caller may reuse them after the return.
int zmt_ueaa_invoke(const char* name, const void* arguments, uint32_t length,
                    const uint64_t* card_addresses, uint32_t count, int d) {
  // These limits keep the name, the arguments and the address list inside their parts of the
  // fixed-size record. Null arguments are allowed with length 0, and a null address list with
  // count 0.
  if (!zmt_ueaa_prv_started() || name == nullptr || (arguments == nullptr && length != 0) ||
      std::strlen(name) >= 255 || length >= kTaskArgsMax || count > 126 ||
      (count != 0 && card_addresses == nullptr) || !zmt_ueaa_prv_is_card(d))
    return -1;
  // Build in a scratch record: the card's own record may still be in use.
  static thread_local unsigned char record[kTaskRecordSize];
  std::memset(record, 0, kTaskRecordSize);
  int32_t kind = kTaskNamed;
  std::memcpy(record, &kind, 4);
  std::memcpy(record + 4, &length, 4);
  std::strncpy(reinterpret_cast<char*>(record + kTaskNameOffset), name, kTaskNameSize);
  record[263] = 0;
  if (length) std::memcpy(record + kTaskArgsOffset, arguments, length);
  // The timer command travels with the call, which is how a reset asked for on the host reaches
  // the card.
  int32_t timer = zmt_ueaa_prv_retrieve_device_time_state(d);
  std::memcpy(record + kTaskTimerOffset, &timer, 4);
  qvb_handle handles[kTaskMaxAddresses];
  // Each address is split into its buffer's handle and an offset from the start of that buffer. An
  // address of 4160 in a block that starts at 4096 stores offset 64. Handle j and offset j must
  // stay in the same order, as the index is all that pairs them.
  for (uint32_t j = 0; j < count; ++j) {
    void* payload = nullptr;
    uint64_t first = zmt_ueaa_virt_lookup(d, card_addresses[j], &payload);
    // An address outside every known block of this card stops the call before anything is queued.
    if (first == 0 || payload == nullptr) return -1;
    uint64_t offset = card_addresses[j] - first;
    std::memcpy(record + kTaskOffsetsOffset + 8 * j, &offset, 8);
    handles[j] = static_cast<card_buffer*>(payload)->handle;
  }
  return zmt_ueaa_prv_invoke_task(record, handles, count, d) != 0 ? -1 : 0;
}

// Blocks until the card's last task has finished and answers 0 at once when none is running.
int zmt_ueaa_sync(int d) {
  if (!zmt_ueaa_prv_is_card(d)) return -1;
  return zmt_ueaa_prv_sync_task(d, 1);
}

// Polls without blocking: 0 when the card is idle or done, 1 while the task is still running, -1
// on an error or when d is not a card.
int zmt_ueaa_trysync(int d) {
  if (!zmt_ueaa_prv_is_card(d)) return -1;
  return zmt_ueaa_prv_sync_task(d, 0);
}

}  // extern "C"

namespace zmt_ueaa {
// Forgets tasks without waiting for them. reset_for_tests finalizes the cards first, and the stop
// task there waits for the work that is still running.
void reset_tasks_for_tests() {
  for (int d = 0; d < kMaxDevices; ++d) {
    ueaa_device_is_busy[d] = 0;
    ueaa_sync_event_card[d] = qvb_event{};
  }
}
}  // namespace zmt_ueaa
#endif
