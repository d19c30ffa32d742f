// Card selection, start-up failures and card memory of the device layer,
// against the stand-in card library.
#include "offload_fixture.h"

namespace {
using offload_test::OffloadTest;

class Device : public OffloadTest {};

// Each case gives the three cards 10, 11 and 12 threads, so the reported thread count tells which
// physical card a device number stands for. The expected count includes the host: "2,0" gives 3,
// and device 1 is card 0 while device 2 is card 2, so the list selects cards without ordering
// them. A repeated number counts once, "5" names no existing card and leaves the host alone, and a
// malformed or empty list selects all cards.
TEST_F(Device, OffloadDevicesSelection) {
  const struct {
    const char* value;
    int count;
    int physical_of_device1;  // threads of the card behind device 1 tell it
    int physical_of_device2;
  } cases[] = {
      {nullptr, 4, 0, 1}, {"2,0", 3, 0, 2}, {"5", 1, -1, -1},  {"0,x", 4, 0, 1},
      {"1;2", 4, 0, 1},   {"0,0", 2, 0, -1}, {"1", 2, 1, -1},   {"", 4, 0, 1},
  };
  for (const auto& c : cases) {
    zmt_aa_fw::reset_for_tests();
    qvb_fixture_state* s = state();
    reset_card_state(s);
    s->card_count = 3;
    for (int p = 0; p < 3; ++p) s->cards[p].hw_threads = 10 + static_cast<uint32_t>(p);
    if (c.value) {
      setenv("OFFLOAD_DEVICES", c.value, 1);
    } else {
      unsetenv("OFFLOAD_DEVICES");
    }
    EXPECT_EQ(zmt_ueaa_get_device_count(), c.count) << (c.value ? c.value : "(unset)");
    ueaa_device_info info;
    for (int d = 1; d <= 2; ++d) {
      const int want = d == 1 ? c.physical_of_device1 : c.physical_of_device2;
      // A want of -1 marks a device number beyond the selected cards, for which the query has to
      // fail.
      if (want < 0) {
        EXPECT_EQ(zmt_ueaa_get_device_info(&info, d), -1);
      } else {
        ASSERT_EQ(zmt_ueaa_get_device_info(&info, d), 0);
        EXPECT_EQ(info.hw_threads, 10 + want) << c.value << " device " << d;
      }
    }
  }
}

TEST_F(Device, DescriptionFields) {
  state()->cards[0] = qvb_fixture_card{244, 1238, uint64_t{6} << 30, uint64_t{5} << 30};
  ueaa_device_info info;
  ASSERT_EQ(zmt_ueaa_get_device_info(&info, 1), 0);
  EXPECT_EQ(info.kind, 2);
  // The card record holds 1238 and the description 1238e6, so the clock is converted from MHz to
  // Hz.
  EXPECT_EQ(info.clock_hz, 1238e6);
  EXPECT_EQ(info.hw_threads, 244);
  EXPECT_EQ(info.phys_mem, uint64_t{6} << 30);
  EXPECT_EQ(info.free_mem, uint64_t{5} << 30);
  // Device 0 is the host, which has no card description, and 3 lies past the last card.
  EXPECT_EQ(zmt_ueaa_get_device_info(&info, 0), -1);
  EXPECT_EQ(zmt_ueaa_get_device_info(&info, 3), -1);
  EXPECT_EQ(zmt_ueaa_get_device_info(nullptr, 1), -1);
  // No limit: three quarters of the physical memory.
  uint64_t usable = 0;
  ASSERT_EQ(zmt_ueaa_get_device_mem(1, &usable), 0);
  // Three quarters of 6 GiB is 4.5 GiB, or 9 << 29 bytes; the 5 GiB of free memory plays no part
  // in it.
  EXPECT_EQ(usable, uint64_t{9} << 29);
}

TEST_F(Device, StartFailuresAreFinal) {
  const qvb_fixture_entry entries[] = {qvb_entry_QVBEngineGetInfo,
                                       qvb_entry_QVBProcessCreateFromFile,
                                       qvb_entry_QVBProcessGetFunctionHandles,
                                       qvb_entry_QVBPipelineCreate, qvb_entry_QVBEngineGetHandle};
  for (qvb_fixture_entry e : entries) {
    zmt_aa_fw::reset_for_tests();
    qvb_fixture_state* s = state();
    reset_card_state(s);
    s->fail_entry = e;
    // Card 0 keeps working, so the zero counts of processes and pipelines below also require that
    // anything started on it is taken down again.
    s->fail_card = 1;  // the second card fails
    s->fail_call = 1;
    s->fail_always = 1;
    setenv("ZMT_HC_ENABLE", "1", 1);
    ao_call_context ctx;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1) << e;
    EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1) << e;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Status 4 is the failed state: both enters get -1 and neither prints anything.
    EXPECT_EQ(zmt_aa_fw_get_status(), 4) << e;
    EXPECT_EQ(s->live_processes, 0) << e;
    EXPECT_EQ(s->live_pipelines, 0) << e;
  }
}

TEST_F(Device, WorkerNotFound) {
  setenv("HC_LD_LIBRARY_PATH", "/nonexistent:/tmp", 1);
  setenv("ZMT_HC_ENABLE", "1", 1);
  ao_call_context ctx;
  EXPECT_EQ(zmt_aa_fw_enter(&ctx, "DGEMM"), -1);
  EXPECT_EQ(zmt_aa_fw_get_status(), 4);
  // An absolute name is taken as it is, found or not.
  EXPECT_EQ(zmt_ueaa_init("/nonexistent/libzmt_ao_worker.so"), -1);
  // The count covers the whole test. The enter above gave up when its search found no file, before
  // creating a process, so the single call belongs to the absolute name, and start-up stopped at
  // the first card that refused it.
  EXPECT_EQ(state()->calls[qvb_entry_QVBProcessCreateFromFile], 1);
  // The other search lists, in their own forms.
  const std::string dir = std::string(ZMT_FIXTURE_DIR) + "/offload";
  // The list is split at colons and tried in turn: "/x" does not match, then dir does. The caller
  // owns the returned string and releases it with free().
  char* found = search_x_lib_path("libzmt_ao_worker.so", ("/x:" + dir).c_str(), nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir + "/libzmt_ao_worker.so");
  free(found);
  // The third argument changes where a listed directory is searched: dir matched with nullptr but
  // yields nothing with "lib/hc".
  EXPECT_EQ(search_x_lib_path("libzmt_ao_worker.so", dir.c_str(), "lib/hc"), nullptr);
  EXPECT_EQ(search_x_lib_path("libzmt_ao_worker.so", nullptr, nullptr), nullptr);
}

TEST_F(Device, SinkPathIsSearched) {
  setenv("SINK_LD_LIBRARY_PATH", (std::string(ZMT_FIXTURE_DIR) + "/offload").c_str(), 1);
  // With this list gone, the bare worker name can only be found through the sink list set above.
  unsetenv("HC_LD_LIBRARY_PATH");
  ASSERT_EQ(zmt_ueaa_init("libzmt_ao_worker.so"), 0);
  // A repeated init succeeds without starting anything more, so the process count stays at one for
  // each of the two cards.
  EXPECT_EQ(zmt_ueaa_init("libzmt_ao_worker.so"), 0);  // already started
  EXPECT_EQ(state()->live_processes, 2);
  EXPECT_EQ(zmt_ueaa_finalize(), 0);
  // Unlike init, finalize is not repeatable: with nothing running it answers -1.
  EXPECT_EQ(zmt_ueaa_finalize(), -1);
}

// --- card memory --------------------------------------------------------------

class CardMemory : public OffloadTest {
 protected:
  void SetUp() override {
    OffloadTest::SetUp();
  }
};

TEST_F(CardMemory, RangesAndMerging) {
  start_cards();
  uint64_t a = 0, b = 0, c = 0;
  // Without a memory limit each allocation gets its own library buffer and an address range in
  // steps of 2 MiB. One byte therefore moves the next address by 2097152, and 8 * 262145 = 2097160
  // bytes are rounded up to 4194304.
  ASSERT_EQ(zmt_ueaa_alloc(&a, 1, 1, 1), 0);
  ASSERT_EQ(zmt_ueaa_alloc(&b, 1, 1, 1), 0);
  ASSERT_EQ(zmt_ueaa_alloc(&c, 8, 262145, 1), 0);  // just over 2 MiB
  EXPECT_EQ(a, uint64_t{1} << 40);
  EXPECT_EQ(b, (uint64_t{1} << 40) + 2097152);
  EXPECT_EQ(c, (uint64_t{1} << 40) + 2 * 2097152);
  EXPECT_EQ(state()->live_buffers, 3);
  void* payload = nullptr;
  // The last byte of the range still resolves to its base address; one byte further belongs to no
  // range and gives 0.
  EXPECT_EQ(zmt_ueaa_virt_lookup(1, c + 4194303, &payload), c);
  EXPECT_EQ(static_cast<card_buffer*>(payload)->size, 4194304u);
  EXPECT_EQ(zmt_ueaa_virt_lookup(1, c + 4194304, &payload), 0u);
  EXPECT_EQ(zmt_ueaa_free(a, 1), 0);
  EXPECT_EQ(zmt_ueaa_free(c + 100, 1), 0);  // any address inside
  // b lies between two ranges that are already free, so giving it back last has to merge on both
  // sides.
  EXPECT_EQ(zmt_ueaa_free(b, 1), 0);
  EXPECT_EQ(zmt_ueaa_free(b, 1), -1);
  EXPECT_EQ(zmt_ueaa_free(0, 1), 0);
  EXPECT_EQ(state()->live_buffers, 0);
  // Everything merged back: one range covers the whole space again.
  EXPECT_EQ(zmt_ueaa_virt_allocate(1, uint64_t{1} << 40, nullptr), uint64_t{1} << 40);
  // This range was taken straight from the address layer with no payload, so it goes back there
  // and not through zmt_ueaa_free.
  zmt_ueaa_virt_free(1, uint64_t{1} << 40);
}

TEST_F(CardMemory, Refusals) {
  setenv("ZMT_HC_ENABLE", "1", 1);  // read once, by the first query
  uint64_t a = 7;
  EXPECT_EQ(zmt_ueaa_alloc(&a, 8, 1, 1), -1);  // not started
  start_cards();
  // The second argument is the element size; 3 is refused, while 1 and 8 are accepted elsewhere in
  // these tests.
  EXPECT_EQ(zmt_ueaa_alloc(&a, 3, 1, 1), -1);
  EXPECT_EQ(a, 0u);
  // Set to a nonzero value again, so that the next check proves this refusal cleared the address
  // and does not see the zero left by the one before.
  a = 7;
  EXPECT_EQ(zmt_ueaa_alloc(&a, 8, 0, 1), -1);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(zmt_ueaa_alloc(&a, 8, 1, 0), -1);  // the host
  EXPECT_EQ(zmt_ueaa_alloc(&a, 8, 1, 3), -1);
  EXPECT_EQ(zmt_ueaa_alloc(nullptr, 8, 1, 1), -1);
  // Beyond the card's free memory: the library refuses, nothing is left.
  EXPECT_EQ(zmt_ueaa_alloc(&a, 1, uint64_t{8} << 30, 1), -1);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(zmt_ueaa_alloc(&a, 1, 1, 1), 0);
  // Getting the very first address shows that the refused 8 GiB request gave its address range
  // back.
  EXPECT_EQ(a, uint64_t{1} << 40);
  EXPECT_EQ(zmt_ueaa_free(a, 1), 0);
  EXPECT_EQ(zmt_ueaa_free(12345, 1), -1);
}

TEST_F(CardMemory, PoolWithLimit) {
  setenv("ZMT_HC_MAX_MEMORY", "1G", 1);
  start_cards();
  uint64_t usable = 0;
  ASSERT_EQ(zmt_ueaa_get_device_mem(1, &usable), 0);
  EXPECT_EQ(usable, uint64_t{1} << 30);
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(zmt_ueaa_alloc(&a, 1, 1, 1), 0);
  ASSERT_EQ(zmt_ueaa_alloc(&b, 1, 5000, 1), 0);
  // Inside the pool, blocks are placed in steps of 4096 bytes instead of 2 MiB, so the one-byte
  // block a takes 4096.
  EXPECT_EQ(b, a + 4096);
  EXPECT_EQ(state()->live_buffers, 1) << "one pool buffer per card";
  // The limit is 1 GiB for the whole pool, so a request of that size cannot fit beside a and b.
  EXPECT_EQ(zmt_ueaa_alloc(&c, 1, uint64_t{1} << 30, 1), -1);
  zmt_ueaa_free(a, 1);
  zmt_ueaa_free(b, 1);
  // The pool is no longer dirty once both blocks are back; destroying it must then leave no
  // library buffer.
  EXPECT_EQ(zmt_ueaa_buff_is_dirty(1), 0);
  EXPECT_EQ(zmt_ueaa_destroy_buffers(1), 0);
  EXPECT_EQ(state()->live_buffers, 0);
}

TEST_F(CardMemory, SetStateSwitch) {
  setenv("ZMT_HC_UEAA_PRV_X_SET_STATE", "1", 1);
  start_cards();
  uint64_t a = 0;
  ASSERT_EQ(zmt_ueaa_alloc(&a, 8, 10, 1), 0);
  // With the switch on, a single allocation makes two set-state calls.
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferSetState], 2);
  EXPECT_EQ(zmt_ueaa_free(a, 1), 0);
  // A failed set-state refuses the allocation; its library buffer stays.
  state()->fail_entry = qvb_entry_QVBBufferSetState;
  state()->fail_call = 2;
  EXPECT_EQ(zmt_ueaa_alloc(&a, 8, 10, 1), -1);
  EXPECT_EQ(state()->live_buffers, 1);
  // The stand-in forgets that buffer, the test's check at the end stays honest.
  --state()->live_buffers;
}

TEST_F(CardMemory, StagingSlotsGrow) {
  start_cards();
  void *w = nullptr, *r = nullptr, *w2 = nullptr;
  qvb_handle hw = 0, hr = 0, hw2 = 0;
  // The fourth argument picks the slot: 1 and 0 give separate staging buffers on the same card, so
  // w and r must differ.
  ASSERT_EQ(zmt_ueaa_prv_get_temp_buffer(&w, &hw, 100, 1, 1), 0);
  ASSERT_EQ(zmt_ueaa_prv_get_temp_buffer(&r, &hr, 100, 0, 1), 0);
  EXPECT_NE(w, r);
  // 4096 bytes still fit the buffer made for the 100-byte request, so the same address comes back.
  // One byte more, below, registers a new buffer and destroys the old one.
  ASSERT_EQ(zmt_ueaa_prv_get_temp_buffer(&w2, &hw2, 4096, 1, 1), 0);
  EXPECT_EQ(w2, w);
  const int registered = state()->calls[qvb_entry_QVBBufferCreateFromMemory];
  ASSERT_EQ(zmt_ueaa_prv_get_temp_buffer(&w2, &hw2, 4097, 1, 1), 0);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferCreateFromMemory], registered + 1);
  EXPECT_EQ(state()->calls[qvb_entry_QVBBufferDestroy], 1) << "the smaller one is released";
  EXPECT_EQ(zmt_ueaa_prv_get_temp_buffer(&w2, &hw2, 1, 1, 33), -1);
  // One buffer remains in each of the two slots; the refused request for device 33 added none.
  EXPECT_EQ(state()->live_buffers, 2);
}

}  // namespace
