// Card memory: plain 64-bit card addresses handed out from a per-card
// address space (first fit over a list of ranges), each allocation backed by
// a library buffer, or carved from one per-card pool when a memory limit is
// configured; and the host staging buffers of the data movements.
#if ZMT_BITS == 64
#include <cstdlib>
#include <cstring>

#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "service/base/env.h"
#include "service/memory/memory.h"

extern "C" {

namespace {
constexpr int kMaxDevices = 33;
// Each card has the same address space, from 2^40 to 2^41-1. It does not contain 0, so 0 can stand
// for a failed allocation.
constexpr uint64_t kSpaceFirst = uint64_t{1} << 40;
constexpr uint64_t kSpaceLast = (uint64_t{1} << 41) - 1;
constexpr uint64_t kPage = 4096;
constexpr uint64_t kCardChunk = 2097152;

// One range of an address space, with both ends inclusive. A list is kept in ascending order
// without gaps, and freeing joins free neighbours. The payload is the card_buffer record behind a
// virtual range, or null.
struct alloc_node {
  alloc_node* next;
  alloc_node* prev;
  uint64_t first;
  uint64_t last;
  int32_t state;  // 0 free, 2 in use
  void* payload;
};
static_assert(sizeof(alloc_node) == 48);

// Two lists per card: the ranges of the virtual address space, and the pieces of the pool used
// under a memory limit.
alloc_node* head_alloc_node[kMaxDevices];
alloc_node* head_buff_node[kMaxDevices];
// Address of the pool's single card allocation; 0 until the first allocation under a limit creates
// it.
uint64_t card_buff_addr[kMaxDevices];
// Cached on first use; phys_mem equal to 0 marks an entry not yet filled.
ueaa_device_info info[kMaxDevices];

// A host buffer with its library handle, kept for reuse; there are two per card.
struct staging_slot {
  void* buffer;
  qvb_handle buf_hndl;
  uint64_t capacity;
};
staging_slot staging[2 * kMaxDevices];

int set_state_read = 0;
int set_state_value = 0;

// Works for sizes that are not powers of two as well: 5000 to a page of 4096 gives 8192, and exact
// multiples stay as they are.
uint64_t round_up(uint64_t x, uint64_t to) { return (x + to - 1) / to * to; }

alloc_node* new_node(uint64_t first, uint64_t last) {
  auto* n = static_cast<alloc_node*>(std::malloc(sizeof(alloc_node)));
  if (n != nullptr) *n = alloc_node{nullptr, nullptr, first, last, 0, nullptr};
  return n;
}

// First fit: takes the first free range that is large enough and splits off the rest as a new free
// node. For 4096 bytes in a fresh space it returns 2^40, and the rest begins at 2^40+4096.
uint64_t list_allocate(alloc_node* head, uint64_t size, void* payload) {
  for (alloc_node* n = head; n != nullptr; n = n->next) {
    if (n->state != 0 || n->last - n->first + 1 < size) continue;
    if (n->last - n->first + 1 > size) {
      alloc_node* rest = new_node(n->first + size, n->last);
      // Without memory for the new node the range is handed out unsplit: larger than asked for,
      // but the list stays consistent.
      if (rest != nullptr) {
        rest->next = n->next;
        rest->prev = n;
        if (n->next) n->next->prev = rest;
        n->next = rest;
        n->last = n->first + size - 1;
      }
    }
    n->state = 2;
    n->payload = payload;
    return n->first;
  }
  return 0;
}

// Frees the range containing the address, which need not be its start. Addresses outside the list
// and ranges already free are ignored.
void list_free(alloc_node* head, uint64_t address) {
  if (head == nullptr || address < head->first) return;
  alloc_node* n = head;
  while (n != nullptr && n->last < address) n = n->next;
  if (n == nullptr || n->state == 0) return;
  n->state = 0;
  n->payload = nullptr;
  // Joins with the following range, then with the preceding one, so no two free ranges lie side by
  // side. The later node is the one removed, hence the head node survives and the head pointer
  // needs no update.
  if (n->next != nullptr && n->next->state == 0) {
    alloc_node* next = n->next;
    n->last = next->last;
    n->next = next->next;
    if (next->next) next->next->prev = n;
    std::free(next);
  }
  if (n->prev != nullptr && n->prev->state == 0) {
    alloc_node* prev = n->prev;
    prev->last = n->last;
    prev->next = n->next;
    if (n->next) n->next->prev = prev;
    std::free(n);
  }
}

// Since the ranges are ascending and leave no gaps, the first one ending at or after the address
// contains it. It may be a free range, so callers check the state.
alloc_node* list_find(alloc_node* head, uint64_t address) {
  if (head == nullptr || address < head->first) return nullptr;
  alloc_node* n = head;
  while (n != nullptr && n->last < address) n = n->next;
  return n;
}

// Releases the nodes only, not their payloads, and leaves the head null so the list can be built
// anew.
void free_list(alloc_node*& head) {
  while (head != nullptr) {
    alloc_node* next = head->next;
    std::free(head);
    head = next;
  }
}

// Reads the environment variable once and keeps the answer; only the exact value "1" switches it
// on.
bool set_state_on() {
  if (!set_state_read) {
    char value[64];
    set_state_value = zmt_serv_getenv("ZMT_HC_UEAA_PRV_X_SET_STATE", value, sizeof value) > 0 &&
                      std::strcmp(value, "1") == 0;
    set_state_read = 1;
  }
  return set_state_value != 0;
}

// One card buffer behind a new virtual range; 0 when either fails.
uint64_t new_card_allocation(uint64_t size, int d) {
  auto* record = static_cast<card_buffer*>(std::malloc(sizeof(card_buffer)));
  if (record == nullptr) return 0;
  // The card buffer comes in chunks of 2097152 bytes, and the virtual range gets the same rounded
  // size: 3000000 bytes take 4194304.
  record->size = round_up(size, kCardChunk);
  record->handle = 0;
  // The record goes in as the payload so that a later free can get from the address to the library
  // handle. The range is reserved first; if the buffer then fails, both range and record are
  // undone.
  uint64_t address = zmt_ueaa_virt_allocate(d, record->size, record);
  if (address == 0) {
    std::free(record);
    return 0;
  }
  record->handle = zmt_be_alloc(record->size, d);
  if (record->handle == 0) {
    zmt_ueaa_virt_free(d, address);
    std::free(record);
    return 0;
  }
  return address;
}

bool valid_element(size_t e) { return e == 1 || e == 2 || e == 4 || e == 8 || e == 16; }
}  // namespace

// Creates the card's address space on first use. d indexes the array directly, so the caller must
// have checked it. Returns 0 for size 0 or when no range fits.
uint64_t zmt_ueaa_virt_allocate(int d, uint64_t size, void* payload) {
  if (head_alloc_node[d] == nullptr) {
    head_alloc_node[d] = new_node(kSpaceFirst, kSpaceLast);
    if (head_alloc_node[d] == nullptr) return 0;
  }
  if (size == 0) return 0;
  return list_allocate(head_alloc_node[d], round_up(size, kPage), payload);
}

void zmt_ueaa_virt_free(int d, uint64_t address) { list_free(head_alloc_node[d], address); }

// Maps an address inside a live allocation to the allocation's start; payload is written only on
// success.
uint64_t zmt_ueaa_virt_lookup(int d, uint64_t address, void** payload) {
  alloc_node* n = list_find(head_alloc_node[d], address);
  if (n == nullptr || n->state == 0) return 0;
  if (payload != nullptr) *payload = n->payload;
  return n->first;
}

void zmt_ueaa_buff_init(int d, uint64_t first, uint64_t size) {
  if (head_buff_node[d] == nullptr) head_buff_node[d] = new_node(first, first + size);
}

// Pool pieces carry no payload, since they share the one card buffer behind the pool.
uint64_t zmt_ueaa_buff_allocate(int d, uint64_t size) {
  if (size == 0 || head_buff_node[d] == nullptr) return 0;
  return list_allocate(head_buff_node[d], round_up(size, kPage), nullptr);
}

void zmt_ueaa_buff_free(int d, uint64_t address) { list_free(head_buff_node[d], address); }

int zmt_ueaa_buff_is_dirty(int d) {
  return head_buff_node[d] != nullptr && head_buff_node[d]->state != 0 ? 1 : 0;
}

// Library status codes are folded into handle 0, which the callers take as failure.
qvb_handle zmt_be_alloc(uint64_t size, int d) {
  qvb_handle process = zmt_ueaa_prv_process(d);
  qvb_handle handle = 0;
  if (ueaa_prv_fp_QVBBufferCreate(size, 1, 128, nullptr, 1, &process, &handle) != 0) return 0;
  if (set_state_on()) {
    if (ueaa_prv_fp_QVBBufferSetState(handle, process, 0, 1, 0, nullptr, nullptr) != 0) return 0;
    if (ueaa_prv_fp_QVBBufferSetState(handle, static_cast<qvb_handle>(-1), 1, 1, 0, nullptr,
                                      nullptr) != 0)
      return 0;
  }
  return handle;
}

void zmt_be_free(qvb_handle handle, int d) { ueaa_prv_fp_QVBBufferDestroy(handle); }

qvb_handle zmt_be_register(void* pointer, uint64_t size, int d) {
  qvb_handle process = zmt_ueaa_prv_process(d);
  qvb_handle handle = 0;
  if (ueaa_prv_fp_QVBBufferCreateFromMemory(size, 1, 0, pointer, 1, &process, &handle) != 0)
    return 0;
  return handle;
}

void zmt_be_unregister(qvb_handle handle, int d) { ueaa_prv_fp_QVBBufferDestroy(handle); }

// Registration does nothing here and reports success, so callers that require it, such as the
// streaming solve, carry on.
int zmt_ueaa_register(void*, uint64_t, int) { return 0; }
int zmt_ueaa_unregister(void*, int) { return 0; }
int zmt_ueaa_reg_lookup(void) { return -1; }

int zmt_ueaa_get_device_mem(int d, uint64_t* out) {
  if (zmt_be_init() != 0 || d < 0 || d >= kMaxDevices) return -1;
  if (info[d].phys_mem == 0) {
    int rc = zmt_ueaa_get_device_info(&info[d], d);
    if (rc != 0) return rc;
  }
  // At most three quarters of the card's memory is used, and less if a limit is set. The limit
  // counts units of 1024 bytes, with -1 for none: a card of 8 GiB gives 6 GiB, a limit of 4194304
  // lowers that to 4 GiB.
  uint64_t usable = (info[d].phys_mem * 3) >> 2;
  int64_t limit = zmt_aa_fw_get_max_memory(d);
  if (limit != -1) {
    uint64_t cap = static_cast<uint64_t>(limit) * 1024;
    if (cap < usable) usable = cap;
  }
  if (out != nullptr) *out = usable;
  return 0;
}

// Has two modes. With a memory limit the first call takes the usable memory as one allocation, and
// requests are carved from it; without one, each request gets its own card buffer and virtual
// range.
int zmt_ueaa_alloc(uint64_t* out, size_t e, size_t count, int d) {
  if (d >= 0 && d < kMaxDevices && zmt_aa_fw_get_max_memory(d) != -1) {
    if (out == nullptr) return -1;
    if (card_buff_addr[d] == 0) {
      uint64_t mem = 0;
      if (zmt_ueaa_get_device_mem(d, &mem) != 0) return -1;
      if (!zmt_ueaa_prv_is_card(d) || mem == 0) return -1;
      uint64_t address = new_card_allocation(mem, d);
      if (address == 0) return -1;
      card_buff_addr[d] = address;
      zmt_ueaa_buff_init(d, address, mem);
    }
    *out = zmt_ueaa_buff_allocate(d, static_cast<uint64_t>(e) * count);
    return *out != 0 ? 0 : -1;
  }
  if (!zmt_ueaa_prv_started() || out == nullptr) return -1;
  *out = 0;
  if (!valid_element(e) || !zmt_ueaa_prv_is_card(d) || count == 0) return -1;
  *out = new_card_allocation(static_cast<uint64_t>(e) * count, d);
  return *out != 0 ? 0 : -1;
}

// Picks the mode by the same limit test as the allocation, so the limit must not change while
// allocations are live.
int zmt_ueaa_free(uint64_t address, int d) {
  if (d >= 0 && d < kMaxDevices && zmt_aa_fw_get_max_memory(d) != -1) {
    zmt_ueaa_buff_free(d, address);
    return 0;
  }
  if (!zmt_ueaa_prv_is_card(d)) return -1;
  if (address == 0) return 0;
  void* payload = nullptr;
  // The payload has to be fetched before the range is freed, because freeing clears it.
  uint64_t first = zmt_ueaa_virt_lookup(d, address, &payload);
  if (first == 0) return -1;
  zmt_ueaa_virt_free(d, first);
  auto* record = static_cast<card_buffer*>(payload);
  if (record != nullptr) {
    zmt_be_free(record->handle, d);
    std::free(record);
  }
  return 0;
}

int zmt_ueaa_destroy_buffers(int d) {
  if (d < 0 || d >= kMaxDevices || card_buff_addr[d] == 0) return 0;
  if (!zmt_ueaa_prv_is_card(d)) return -1;
  void* payload = nullptr;
  uint64_t first = zmt_ueaa_virt_lookup(d, card_buff_addr[d], &payload);
  if (first == 0) return -1;
  zmt_ueaa_virt_free(d, first);
  auto* record = static_cast<card_buffer*>(payload);
  if (record != nullptr) {
    zmt_be_free(record->handle, d);
    std::free(record);
  }
  if (zmt_ueaa_buff_is_dirty(d)) zmt_ueaa_buff_free(d, head_buff_node[d]->first);
  card_buff_addr[d] = 0;
  return 0;
}

// Hands out a staging buffer that stays owned by the slot; it remains valid until a larger request
// for the same slot replaces it. Old contents are not carried over.
int zmt_ueaa_prv_get_temp_buffer(void** pointer, qvb_handle* handle, uint64_t size, int kind,
                                 int d) {
  // Kind 0 uses the odd slot of a card and other kinds the even one: for d=1 these are 3 and 2.
  const int slot = 2 * d + (kind == 0 ? 1 : 0);
  if (slot < 0 || slot >= 2 * kMaxDevices) return -1;
  size = round_up(size, kPage);
  staging_slot& s = staging[slot];
  if (s.buffer != nullptr && s.capacity >= size) {
    *pointer = s.buffer;
    *handle = s.buf_hndl;
    return 0;
  }
  if (s.buffer != nullptr) {
    zmt_serv_free(s.buffer);
    zmt_be_unregister(s.buf_hndl, d);
  }
  // Emptied before the new allocation, so a failure leaves a blank slot instead of stale pointers.
  s = staging_slot{};
  void* p = zmt_serv_malloc(size, 4096);
  if (p == nullptr) return -1;
  s.buffer = p;
  s.capacity = size;
  s.buf_hndl = zmt_be_register(p, size, d);
  *pointer = s.buffer;
  *handle = s.buf_hndl;
  return 0;
}

}  // extern "C"

namespace zmt_ueaa {
void reset_memory_for_tests() {
  for (int d = 0; d < kMaxDevices; ++d) {
    for (alloc_node* n = head_alloc_node[d]; n != nullptr; n = n->next) {
      auto* record = static_cast<card_buffer*>(n->payload);
      // The entry point may be unbound if the library was never loaded or its binding was reset
      // first; the record is freed in either case.
      if (record != nullptr && ueaa_prv_fp_QVBBufferDestroy != nullptr)
        ueaa_prv_fp_QVBBufferDestroy(record->handle);
      std::free(record);
    }
    free_list(head_alloc_node[d]);
    free_list(head_buff_node[d]);
    card_buff_addr[d] = 0;
    info[d] = ueaa_device_info{};
  }
  for (staging_slot& s : staging) {
    if (s.buf_hndl != 0 && ueaa_prv_fp_QVBBufferDestroy != nullptr)
      ueaa_prv_fp_QVBBufferDestroy(s.buf_hndl);
    zmt_serv_free(s.buffer);
    s = staging_slot{};
  }
  // Makes the next allocation read the environment variable again.
  set_state_read = 0;
  set_state_value = 0;
}
}  // namespace zmt_ueaa
#endif
