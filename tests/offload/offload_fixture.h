// Shared set-up of the offload tests: the device layer loads the stand-in
// card library of tests/fixtures/offload (or a variant), the worker is found
// through HC_LD_LIBRARY_PATH, and every test starts and ends with the
// offload state as at load and no offload variable set.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fixtures/offload/qvb_fixture.h"
#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"

#include "build_paths.h"

namespace offload_test {

inline std::string fixture_path(const char* variant, const char* file) {
  return std::string(ZMT_FIXTURE_DIR) + "/" + variant + "/" + file;
}

inline const char* const kVariables[] = {
    "ZMT_HC_ENABLE", "ZMT_HC_DISABLE_HOST_FALLBACK", "ZMT_HOST_WORKDIVISION",
    "ZMT_HC_WORKDIVISION", "ZMT_HC_0_WORKDIVISION", "ZMT_HC_1_WORKDIVISION",
    "ZMT_HC_MAX_MEMORY", "ZMT_HC_0_MAX_MEMORY", "ZMT_HC_1_MAX_MEMORY", "HC_OMP_NUM_THREADS",
    "HC_0_OMP_NUM_THREADS", "HC_1_OMP_NUM_THREADS", "HC_KMP_AFFINITY", "HC_0_KMP_AFFINITY",
    "HC_1_KMP_AFFINITY", "OFFLOAD_REPORT", "OFFLOAD_ENABLE_TAVN", "OFFLOAD_DEVICES",
    "ZMT_HC_UEAA_PRV_X_SET_STATE", "ZMTROOT", "SINK_LD_LIBRARY_PATH"};

class OffloadTest : public ::testing::Test {
 protected:
  // The stand-in variant the device layer loads ("offload" is the full one).
  void use_library(const char* variant) {
    lib_path_ = fixture_path(variant, "libqvb_host.so.0");
    zmt_ueaa::backend_lib_name = lib_path_.c_str();
  }

  void SetUp() override {
    zmt_aa_fw::reset_for_tests();
    for (const char* v : kVariables) unsetenv(v);
    setenv("HC_LD_LIBRARY_PATH", (std::string(ZMT_FIXTURE_DIR) + "/offload").c_str(), 1);
    tavn_path_ = fixture_path("offload", "liboffload.so.5");
    zmt_aa_fw::tavn_lib_name = tavn_path_.c_str();
    use_library("offload");
    reset_card_state(state());
  }

  void TearDown() override {
    zmt_aa_fw::reset_for_tests();
    if (qvb_fixture_state* s = state(); s != nullptr) {
      EXPECT_EQ(s->live_buffers, 0) << "card buffers left behind";
      EXPECT_EQ(s->conflicts, 0) << "a transfer touched a running call's data";
      EXPECT_EQ(s->live_pipelines, 0);
      EXPECT_EQ(s->live_processes, 0);
    }
    for (const char* v : kVariables) unsetenv(v);
    zmt_ueaa::backend_lib_name = "libqvb_host.so.0";
    zmt_aa_fw::tavn_lib_name = "liboffload.so.5";
  }

  // The control record of the stand-in the layer loads (loaded here first
  // when needed, so tests can set it before the layer starts).
  qvb_fixture_state* state() {
    void* h = dlopen(lib_path_.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (h == nullptr) return nullptr;
    auto get = reinterpret_cast<qvb_fixture_state* (*)()>(dlsym(h, "qvb_fixture_state_record"));
    return get ? get() : nullptr;
  }

  static void reset_card_state(qvb_fixture_state* s) {
    if (s == nullptr) return;
    *s = qvb_fixture_state{};
    s->card_count = 2;
    for (auto& c : s->cards) c = qvb_fixture_card{64, 1100, uint64_t{8} << 30, uint64_t{7} << 30};
    s->fail_entry = -1;
    s->fail_card = -1;
  }

  // Enables offload and starts the cards through a first granted call.
  void start_cards() {
    setenv("ZMT_HC_ENABLE", "1", 1);
    ao_call_context ctx;
    ASSERT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), 0);
    ASSERT_EQ(zmt_aa_fw_leave(&ctx), 0);
    ASSERT_EQ(zmt_aa_fw_get_status(), 2);
  }

  std::string lib_path_;
  std::string tavn_path_;
};

}  // namespace offload_test
