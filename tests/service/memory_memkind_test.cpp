// High-bandwidth memory through memkind: when it is loaded, how blocks are
// placed and released, and the budget. Many-core processors are presented
// through the CPUID table; stand-in libraries cover the failure paths.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "service/cpu/cpu_features_internal.h"
#include "service/memory/memory.h"
#include "service/memory/memory_internal.h"
#include "service/messages/verbose.h"
#include "support/cpuid_table.h"

#include "build_paths.h"

namespace {

using zmt_mm::block_header;

// What the stand-in library records (tests/fixtures/memkind_fixture.c).
struct memkind_fixture_state {
  int refuse_huge;
  int refuse_small;
  int calls;
  int last_kind;
  size_t last_alignment;
  size_t last_size;
  int live;
  int frees;
};

std::string fixture(const char* variant) {
  return std::string(ZMT_FIXTURE_DIR) + "/memkind_" + variant + "/libmemkind.so";
}

bool is_loaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

memkind_fixture_state* state_of(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  auto get = reinterpret_cast<memkind_fixture_state* (*)()>(dlsym(h, "memkind_fixture_state"));
  dlclose(h);  // still loaded: the memory manager keeps its own handle
  return get != nullptr ? get() : nullptr;
}

zmt_test::CpuidTable processor(bool many_core) {
  zmt_test::CpuidTable t;
  t.vendor("GenuineZolta").with_xcr0(0xe7);
  t.set(1, 0, 0, 0, 1u << 27, 1u << 26);  // OSXSAVE, SSE2
  // AVX512F, CD and, on many-core parts, ER and PF; otherwise DQ, BW, VL.
  const uint32_t common = (1u << 16) | (1u << 28);
  const uint32_t ebx = many_core ? common | (1u << 26) | (1u << 27) : common | (1u << 17) | (1u << 30) | (1u << 31);
  t.set(7, 0, 0, ebx, 0, 0);
  return t;
}

const block_header* sys_header_of_aligned(void* p) {
  auto* h = reinterpret_cast<const zmt_mm::aligned_block_header*>(static_cast<char*>(p) - zmt_mm::kAlignedHeader);
  return reinterpret_cast<const block_header*>(h->block - zmt_mm::kSysHeader);
}

class Memkind : public ::testing::Test {
 protected:
  // Starts the memory manager on the presented processor with the library
  // found under `path`.
  void start(const std::string& path, bool many_core = true) {
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    path_ = path;
    zmt_mm::dll_memkind_name = path_.c_str();
    cpu_.emplace(processor(many_core));
    zmt_serv_cpu_features_reset();
    zmt_serv_free(zmt_serv_malloc(1, 64));  // runs the initialisation
    cpu_.reset();
    zmt_serv_cpu_features_reset();
  }
  void TearDown() override {
    unsetenv("ZMT_FAST_MEMORY_LIMIT");
    if (auto* s = state_of(fixture("good"))) *s = memkind_fixture_state{};
    ASSERT_TRUE(zmt_mm::reset_for_tests());
    zmt_mm::dll_memkind_name = "libmemkind.so";
    zmt_serv_verbose(0);
  }
  std::string path_;
  std::optional<zmt_test::ScopedCpuid> cpu_;
};

TEST_F(Memkind, LoadedOnlyWhenUsable) {
  struct Case {
    const char* variant;
    bool many_core;
    int used;
    bool version_message;
  };
  const Case cases[] = {
      {"good", true, 1, false},
      {"old", true, 0, true},        // 1.0.999: not above the minimum
      {"noversion", true, 0, true},  // no version entry
      {"nofree", true, 0, false},    // no release entry
      {"absent", true, 0, false},    // no such file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    zmt_serv_verbose(1);
    ::testing::internal::CaptureStdout();
    start(fixture(c.variant), c.many_core);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(zmt_mm::mm_fast_memory_initialized, c.used);
    EXPECT_EQ(out, c.version_message ? "Minimal supported version of the memkind library is 1.1.0\n" : "");
    // Without the verbose mode nothing is printed.
    zmt_serv_verbose(0);
    ::testing::internal::CaptureStdout();
    start(fixture(c.variant), c.many_core);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST_F(Memkind, NeverOpenedWithoutTheManyCoreGroup) {
  start(fixture("unopened"), false);
  EXPECT_EQ(zmt_mm::mm_fast_memory_initialized, 0);
  EXPECT_FALSE(is_loaded(fixture("unopened")));
}

TEST_F(Memkind, BlocksArePlacedOnLargePagesThenSmallPagesThenOrdinaryMemory) {
  struct Case {
    int refuse_huge, refuse_small;
    int hbw;
    size_t page;
    int last_kind;
    size_t last_alignment;
  };
  const Case cases[] = {
      {0, 0, 1, 0x200000, 2, 0x200000},
      {1, 0, 1, 4096, 1, 4096},
      {1, 1, 0, 4096, 1, 4096},
  };
  start(fixture("good"));
  ASSERT_EQ(zmt_mm::mm_fast_memory_initialized, 1);
  memkind_fixture_state* s = state_of(fixture("good"));
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse_huge * 2 + c.refuse_small);
    s->refuse_huge = c.refuse_huge;
    s->refuse_small = c.refuse_small;
    const int live = s->live, frees = s->frees;
    void* p = zmt_serv_malloc(100, 64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 100);
    const block_header* h = sys_header_of_aligned(p);
    EXPECT_EQ(h->hbw, c.hbw);
    EXPECT_EQ(h->page_size, c.page);
    EXPECT_EQ(h->total, 100u + 64 + zmt_mm::kAlignedHeader + zmt_mm::kSysHeader);
    EXPECT_EQ(s->last_kind, c.last_kind);
    EXPECT_EQ(s->last_alignment, c.last_alignment);
    EXPECT_EQ(s->last_size, h->total);
    EXPECT_EQ(s->live, live + c.hbw);
    zmt_serv_free(p);
    EXPECT_EQ(s->live, live);
    EXPECT_EQ(s->frees, frees + c.hbw) << "the flag decides the allocator";
  }
  // Cached buffers come from the same system layer.
  s->refuse_huge = s->refuse_small = 0;
  void* a = zmt_serv_allocate(1000, 64);
  zmt_mm::cache_view v{};
  ASSERT_TRUE(zmt_mm::view_own_cache(&v));
  EXPECT_EQ(reinterpret_cast<const block_header*>(v.raw[0] - zmt_mm::kSysHeader)->hbw, 1);
  zmt_serv_deallocate(a);
  zmt_serv_free_buffers();
  EXPECT_EQ(s->live, 0);
}

TEST_F(Memkind, BudgetIsStrictAndReturnedOnRelease) {
  start(fixture("good"));
  ASSERT_EQ(zmt_mm::mm_fast_memory_initialized, 1);
  memkind_fixture_state* s = state_of(fixture("good"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(zmt_serv_set_memory_limit(2, 1), 0);
  EXPECT_EQ(zmt_serv_set_memory_limit(1, 1), 1);
  const intptr_t budget = intptr_t{1} << 20;
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), static_cast<size_t>(budget));
  EXPECT_EQ(zmt_serv_set_memory_limit(1, 5), 1) << "the first value wins";
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), static_cast<size_t>(budget));

  // System-layer total = request + alignment + both headers.
  const intptr_t overhead = 64 + zmt_mm::kAlignedHeader + zmt_mm::kSysHeader;
  void* exact = zmt_serv_malloc(budget - overhead, 64);  // total == budget
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(sys_header_of_aligned(exact)->hbw, 0);
  void* below = zmt_serv_malloc(budget - overhead - 1, 64);  // total == budget - 1
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(sys_header_of_aligned(below)->hbw, 1);
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), 1u) << "the strict test keeps the budget positive";
  void* more = zmt_serv_malloc(1, 64);
  EXPECT_EQ(sys_header_of_aligned(more)->hbw, 0);
  zmt_serv_free(below);
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), static_cast<size_t>(budget));
  zmt_serv_free(exact);
  zmt_serv_free(more);
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), static_cast<size_t>(budget));
}

TEST_F(Memkind, BlockReleasedAfterBudgetBecameZeroStillGoesToMemkind) {
  start(fixture("good"));
  memkind_fixture_state* s = state_of(fixture("good"));
  ASSERT_NE(s, nullptr);
  void* p = zmt_serv_malloc(100, 64);  // unlimited: from memkind
  ASSERT_EQ(sys_header_of_aligned(p)->hbw, 1);
  EXPECT_EQ(zmt_serv_set_memory_limit(1, 0), 1);
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), 0u);
  void* q = zmt_serv_malloc(100, 64);
  EXPECT_EQ(sys_header_of_aligned(q)->hbw, 0);
  const int frees = s->frees;
  zmt_serv_free(p);
  EXPECT_EQ(s->frees, frees + 1);
  EXPECT_EQ(zmt_serv_check_fast_memory_size(), 0u);
  zmt_serv_free(q);
}

TEST_F(Memkind, EnvironmentBudgetWinsOverTheSetter) {
  struct Case {
    const char* env;
    size_t mib;
    size_t budget;
  };
  const Case cases[] = {
      {"512", 256, size_t{512} << 20},
      {"0", 256, 0},
      {nullptr, 256, size_t{256} << 20},
      {nullptr, ~size_t{0}, static_cast<size_t>(INTPTR_MAX)},  // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env)
      setenv("ZMT_FAST_MEMORY_LIMIT", c.env, 1);
    else
      unsetenv("ZMT_FAST_MEMORY_LIMIT");
    start(fixture("good"));
    // The registry and cache record of this thread already took a little of
    // a budget set by the environment.
    const size_t before = zmt_serv_check_fast_memory_size();
    EXPECT_EQ(zmt_serv_set_memory_limit(1, c.mib), 1);
    if (c.env) {
      EXPECT_LE(before, c.budget);
      EXPECT_GE(before + (size_t{1} << 20), c.budget);
      EXPECT_EQ(zmt_serv_check_fast_memory_size(), before);
    } else {
      EXPECT_EQ(zmt_serv_check_fast_memory_size(), c.budget);
    }
  }
}

// Debian ships the memkind library for 64-bit x86 only: the 32-bit programs
// find none by that name (their loading is tested with the stand-in above).
#if ZMT_BITS == 64
TEST_F(Memkind, InstalledLibraryIsUsedByItsPlainName) {
  // The library found by the name "libmemkind.so" on this system.
  void* probe = dlopen("libmemkind.so", RTLD_LAZY);
  ASSERT_NE(probe, nullptr) << "libmemkind.so is not installed (scripts/install-deps.sh installs it)";
  dlclose(probe);
  start("libmemkind.so");
  EXPECT_EQ(zmt_mm::mm_fast_memory_initialized, 1);
  auto* p = static_cast<unsigned char*>(zmt_serv_malloc(1 << 16, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  std::memset(p, 3, 1 << 16);
  const block_header* h = sys_header_of_aligned(p);
  // Without high-bandwidth nodes memkind may still serve the block from
  // ordinary memory on small pages, or refuse it (then malloc serves it).
  if (h->hbw == 1) {
    EXPECT_TRUE(h->page_size == 4096 || h->page_size == 0x200000);
  }
  zmt_serv_free(p);
  zmt_serv_deallocate(zmt_serv_allocate(5000, 64));
}
#endif

}  // namespace
