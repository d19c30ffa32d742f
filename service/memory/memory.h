// The library's memory manager.
//
// Every work buffer of the library (packing buffers, pivot scratch, team
// records) comes from here:
//   - zmt_serv_allocate / zmt_serv_deallocate: aligned buffers served from a
//     small per-thread cache of reusable blocks (requests of up to 128 MiB,
//     40 MiB in the 32-bit build); larger requests, or all requests when the
//     cache is turned off, go to the aligned layer.
//   - zmt_serv_malloc / zmt_serv_free / zmt_serv_realloc / zmt_serv_calloc:
//     the aligned layer, never cached.
// A pointer from zmt_serv_allocate must go back through zmt_serv_deallocate;
// a pointer from zmt_serv_malloc may go back through either release.
//
// Alignment: a value below 64 or not a power of two means 64.
// Every entry returns null instead of failing; nothing here ends the process.
//
// Room service/memory: may include system headers and service/ only; never
// blas/ or lapack/.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Replaceable allocation hooks. A program that stores its own functions here
// before its first call into the library gets every block of the memory
// manager from them. Replacing them later has no effect.
extern void* (*i_malloc)(size_t size);
extern void* (*i_calloc)(size_t count, size_t size);
extern void* (*i_realloc)(void* ptr, size_t size);
extern void (*i_free)(void* ptr);

// Cached, aligned work buffers.
void* zmt_serv_allocate(size_t size, int alignment);
void zmt_serv_deallocate(void* ptr);

// Aligned layer (never cached).
void* zmt_serv_malloc(size_t size, int alignment);
void zmt_serv_free(void* ptr);
// Keeps the block's alignment; returns ptr itself when the block already has
// room. On failure returns null and ptr stays valid.
void* zmt_serv_realloc(void* ptr, size_t size);
// Zero-filled; null when count * size is 0 or does not fit in size_t.
void* zmt_serv_calloc(size_t count, size_t size, int alignment);

// Kept for the interface of the many-core set; does nothing (current
// programs only).
void zmt_serv_hc_register_memory(void);

// Releases the free cached blocks of every thread (all threads' caches and
// the thread registry too when no cached block is handed out anywhere).
void zmt_serv_free_buffers(void);
// Releases the free cached blocks of the calling thread.
void zmt_serv_thread_free_buffers(void);

// Settings.
// 0 when the buffer cache is on, 1 when it is off ("ZMT_DISABLE_FAST_MM").
int zmt_serv_get_fast_mm_status(void);
// Turns the cache off; 1 when this call did it, 0 when the settings were
// already fixed (by an earlier allocation or settings read).
int zmt_serv_disable_fast_mm(void);
// Sets the high-bandwidth memory budget (kind 1) in MiB when it is still
// unlimited. 1 accepted (or already set), 0 refused (other kind, or no
// high-bandwidth memory in use). Current programs only, as the next one.
int zmt_serv_set_memory_limit(int kind, size_t limit_mib);
// The remaining high-bandwidth budget in bytes (all bits set = unlimited).
size_t zmt_serv_check_fast_memory_size(void);

// Statistics (byte counts are pointer-sized: 32-bit in the 32-bit build).
// mode 1: enable and restart the peak (0); 0: disable (0); 2: the peak, or -1
// when disabled; -1: the peak, restarting it from the current holding, or -1
// when disabled; other modes: -1.
intptr_t zmt_serv_peak_mem_usage(int mode);
// Bytes held by the memory manager (cached blocks, free or handed out, and
// uncached blocks of every thread); the block count goes to *nblocks.
// A null nblocks gives 0 (in the earlier programs: the bytes).
intptr_t zmt_serv_mem_stat(int* nblocks);

// Executable memory for generated code (current programs only): whole
// pages, never writable and executable at once.
// Maps size bytes (rounded up to pages) read-write; null on failure or size 0.
void* zmt_serv_jit_alloc(size_t size);
// executable != 0: read+execute; 0: read+write. 1 done, 0 refused.
int zmt_serv_jit_set_exec(void* ptr, size_t length, int executable);
// size is the size given to zmt_serv_jit_alloc.
void zmt_serv_jit_free(void* ptr, size_t size);
}
