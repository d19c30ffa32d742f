// The processor feature word: one 64-bit word of CPUID and XGETBV facts,
// filled on first use, that the processor services test bit by bit.
//
// Bit 0 is always set once the word is filled, so a reader that finds 0
// knows it has to be filled first; zmt_serv_cpu_features does that.
// "with OS" below means the operating system has enabled the register state
// (XGETBV(0) bits 1 and 2; for the AVX-512 bits also 5, 6 and 7; for MPX
// bits 3 and 4).
#pragma once
#include <cstdint>

inline constexpr uint64_t ZMT_FEATURE_FILLED = 1ull << 0;
inline constexpr uint64_t ZMT_FEATURE_FPU = 1ull << 1;
inline constexpr uint64_t ZMT_FEATURE_CMOV = 1ull << 2;
inline constexpr uint64_t ZMT_FEATURE_MMX = 1ull << 3;
inline constexpr uint64_t ZMT_FEATURE_FXSR = 1ull << 4;
inline constexpr uint64_t ZMT_FEATURE_SSE = 1ull << 5;
inline constexpr uint64_t ZMT_FEATURE_SSE2 = 1ull << 6;
inline constexpr uint64_t ZMT_FEATURE_SSE3 = 1ull << 7;
inline constexpr uint64_t ZMT_FEATURE_SSSE3 = 1ull << 8;
inline constexpr uint64_t ZMT_FEATURE_SSE4_1 = 1ull << 9;
inline constexpr uint64_t ZMT_FEATURE_SSE4_2 = 1ull << 10;
inline constexpr uint64_t ZMT_FEATURE_MOVBE = 1ull << 11;
inline constexpr uint64_t ZMT_FEATURE_POPCNT = 1ull << 12;
inline constexpr uint64_t ZMT_FEATURE_PCLMULQDQ = 1ull << 13;
inline constexpr uint64_t ZMT_FEATURE_AES = 1ull << 14;
inline constexpr uint64_t ZMT_FEATURE_F16C = 1ull << 15;
inline constexpr uint64_t ZMT_FEATURE_AVX = 1ull << 16;       // with OSXSAVE and OS
inline constexpr uint64_t ZMT_FEATURE_RDRAND = 1ull << 17;
inline constexpr uint64_t ZMT_FEATURE_FMA = 1ull << 18;       // with OS
inline constexpr uint64_t ZMT_FEATURE_BMI = 1ull << 19;       // BMI1 and BMI2 together
inline constexpr uint64_t ZMT_FEATURE_LZCNT = 1ull << 20;
inline constexpr uint64_t ZMT_FEATURE_HLE = 1ull << 21;
inline constexpr uint64_t ZMT_FEATURE_RTM = 1ull << 22;
inline constexpr uint64_t ZMT_FEATURE_AVX2 = 1ull << 23;      // with OS
inline constexpr uint64_t ZMT_FEATURE_AVX512DQ = 1ull << 24;  // with OS (all AVX-512 bits)
inline constexpr uint64_t ZMT_FEATURE_ADX = 1ull << 25;
inline constexpr uint64_t ZMT_FEATURE_RDSEED = 1ull << 26;
inline constexpr uint64_t ZMT_FEATURE_AVX512F = 1ull << 27;
inline constexpr uint64_t ZMT_FEATURE_AVX512IFMA = 1ull << 28;
inline constexpr uint64_t ZMT_FEATURE_SHA = 1ull << 29;
inline constexpr uint64_t ZMT_FEATURE_AVX512VBMI = 1ull << 30;
inline constexpr uint64_t ZMT_FEATURE_AVX512ER = 1ull << 32;
inline constexpr uint64_t ZMT_FEATURE_AVX512PF = 1ull << 33;
inline constexpr uint64_t ZMT_FEATURE_AVX512CD = 1ull << 34;
inline constexpr uint64_t ZMT_FEATURE_MPX = 1ull << 36;       // with OS (XCR0 bits 3, 4)
inline constexpr uint64_t ZMT_FEATURE_AVX512BW = 1ull << 37;
inline constexpr uint64_t ZMT_FEATURE_AVX512VL = 1ull << 38;
inline constexpr uint64_t ZMT_FEATURE_AVX512_4FMAPS = 1ull << 40;
inline constexpr uint64_t ZMT_FEATURE_AVX512_4VNNIW = 1ull << 41;

// Groups the processor detection tests as a whole.
inline constexpr uint64_t ZMT_FEATURES_AVX2_GROUP = 0x9c2000;        // PCLMULQDQ FMA BMI LZCNT AVX2
inline constexpr uint64_t ZMT_FEATURES_AVX512_HC_GROUP = 0x708000000;  // F ER PF CD
inline constexpr uint64_t ZMT_FEATURES_AVX512_GROUP = 0x6009000000;    // DQ F BW VL
inline constexpr uint64_t ZMT_FEATURES_AVX512_HC_E1 = 0x30000000000;   // 4FMAPS 4VNNIW

extern "C" {

// Fills the word from the processor (through the platform CPUID layer).
void zmt_serv_cpu_features_init(void);

// The word; fills it first when it is still 0. Never returns 0.
uint64_t zmt_serv_cpu_features(void);

// True when every bit of `mask` is set in the word.
int zmt_serv_cpu_has_features(uint64_t mask);

// 1 when the processor has the CPUID instruction (bit 21 of EFLAGS can be
// toggled); always 1 on 64-bit processors.
int zmt_serv_cpuid_instruction_present(void);
}
