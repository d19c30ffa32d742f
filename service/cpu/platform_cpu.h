// The one door to the processor's identification instructions.
//
// Every CPUID and XGETBV read of the library goes through these functions.
// By default they pass through to the processor, except that leaf 0 presents
// the vendor string "GenuineZolta": the library gates its tuned paths on that
// maker, and no real processor reports it. Tests install a table of leaves
// (any vendor, any features) to cover every detection branch.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// One CPUID answer. A table entry with subleaf_any set answers every subleaf.
struct zmt_cpuid_leaf {
  uint32_t leaf;
  uint32_t subleaf;
  int subleaf_any;
  uint32_t eax, ebx, ecx, edx;
};

// regs receives eax, ebx, ecx, edx in that order.
void zmt_platform_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
// XGETBV of extended control register `index` (0 = XCR0); 0 when the
// processor (or the installed table) has no OSXSAVE.
uint64_t zmt_platform_xgetbv(uint32_t index);

// The 12-character vendor string of leaf 0 (EBX, EDX, ECX, each register's
// bytes lowest first) and a terminating null.
void zmt_platform_vendor(char vendor[13]);

// Test seams. Install a table of leaves that replaces the processor; leaves
// not in the table read as zeros. `xcr0` is what XGETBV(0) returns. A null
// table restores the processor (with the default vendor).
void zmt_platform_set_cpuid_table(const zmt_cpuid_leaf* table, size_t count, uint64_t xcr0);
// Keep the real processor but present another 12-character vendor string at
// leaf 0 (null restores "GenuineZolta").
void zmt_platform_set_vendor(const char* vendor);
}
