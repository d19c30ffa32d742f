// Instruction-level check of the kernel sets: no object of a set may hold an
// instruction above that set's level (an inline function or template
// instantiation shared with a higher set would crash older processors). The
// objects of each set are disassembled with objdump and every instruction
// is classified. Beside it, the avx512 register tiles are held to their
// registers: no accumulator goes through the stack, and no loop of a tile
// touches the stack at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"

namespace {

// kAvxFma4 ranks AVX with the other vendor's FMA4 between AVX and AVX2: only
// the objects built for it may hold FMA4, and none of them AVX2.
enum Level { kSse2, kSse3, kSsse3, kSse41, kSse42, kAvx, kAvxFma4, kAvx2, kAvx512 };
const char* const kLevelNames[] = {"SSE2",    "SSE3",      "SSSE3", "SSE4.1", "SSE4.2",
                                   "AVX",     "AVX+FMA4",  "AVX2",  "AVX-512"};

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool any_prefix(const std::string& m, std::initializer_list<const char*> list) {
  for (const char* p : list)
    if (starts(m, p)) return true;
  return false;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `ops` names a register `prefix`N with lo <= N <= hi (N ends at a
// non-word character), e.g. %k0-%k7 or %xmm16-%xmm31. Hand-made rather
// than a regular expression: the 32-bit scans run under the emulator.
bool names_register(const std::string& ops, const char* prefix, int lo, int hi) {
  const std::size_t len = std::char_traits<char>::length(prefix);
  for (std::size_t at = ops.find(prefix); at != std::string::npos; at = ops.find(prefix, at + 1)) {
    std::size_t e = at + len;
    int n = 0, digits = 0;
    while (e < ops.size() && std::isdigit(static_cast<unsigned char>(ops[e])) && digits < 4) {
      n = n * 10 + (ops[e++] - '0');
      ++digits;
    }
    if (digits > 0 && n >= lo && n <= hi && (e == ops.size() || !word_char(ops[e]))) return true;
  }
  return false;
}

// FMA4's four-operand forms: vf[n]m{add,sub}[{sub,add}]{p,s}{s,d}.
bool fma4_form(const std::string& m) {
  std::size_t i = 0;
  auto take = [&](const char* w) {
    const std::size_t n = std::char_traits<char>::length(w);
    if (m.compare(i, n, w) != 0) return false;
    i += n;
    return true;
  };
  if (!take("vf")) return false;
  take("n");
  if (!take("m") || !(take("add") || take("sub"))) return false;
  if (!take("sub")) take("add");
  return m.size() == i + 2 && (m[i] == 'p' || m[i] == 's') && (m[i + 1] == 's' || m[i + 1] == 'd');
}

// Level of one disassembled instruction (AT&T syntax: mnemonic, operands).
Level classify(const std::string& mnemonic, const std::string& operands) {
  const std::string& m = mnemonic;
  if (operands.find("%zmm") != std::string::npos || names_register(operands, "%k", 0, 7) ||
      names_register(operands, "%xmm", 16, 31) || names_register(operands, "%ymm", 16, 31) ||
      operands.find('{') != std::string::npos ||
      starts(m, "k"))
    return kAvx512;
  // FMA4's four-operand forms (no 132/213/231 in the name) are that
  // vendor's extension of AVX; files compiled for it are held to kAvxFma4.
  if (fma4_form(m)) return kAvxFma4;
  if (any_prefix(m, {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub", "vpbroadcast", "vbroadcasti128",
                     "vperm2i128", "vpermq", "vpermd", "vpermpd", "vpermps", "vinserti128",
                     "vextracti128", "vpgather", "vgather", "vpmaskmov", "vpsllv", "vpsrlv",
                     "vpsrav", "vpblendd", "vcvtph2ps", "vcvtps2ph"}))
    return kAvx2;
  // The bit-manipulation group of the same processors; compared whole (with
  // an optional size suffix), since "andnpd" and "pextrw" are SSE2.
  for (const char* bmi : {"andn", "bextr", "blsi", "blsmsk", "blsr", "lzcnt", "bzhi", "mulx", "pdep",
                          "pext", "rorx", "sarx", "shlx", "shrx", "movbe"}) {
    const std::string b = bmi;
    if (m == b || m == b + "l" || m == b + "q") return kAvx2;
  }
  if (starts(m, "vp") && operands.find("%ymm") != std::string::npos &&
      !any_prefix(m, {"vptest", "vpermil", "vperm2f128"}))
    return kAvx2;
  if (starts(m, "v") || operands.find("%ymm") != std::string::npos) return kAvx;
  if (any_prefix(m, {"crc32", "pcmpestr", "pcmpistr", "pcmpgtq", "popcnt"})) return kSse42;
  if (any_prefix(m, {"blendpd", "blendps", "blendvpd", "blendvps", "dppd", "dpps", "extractps",
                     "insertps", "movntdqa", "mpsadbw", "packusdw", "pblendvb", "pblendw",
                     "pcmpeqq", "pextrb", "pextrd", "pextrq", "phminposuw", "pinsrb", "pinsrd",
                     "pinsrq", "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw", "pminsb", "pminsd",
                     "pminud", "pminuw", "pmovsx", "pmovzx", "pmuldq", "pmulld", "ptest",
                     "roundpd", "roundps", "roundsd", "roundss"}))
    return kSse41;
  if (any_prefix(m, {"pabsb", "pabsw", "pabsd", "palignr", "phaddw", "phaddd", "phaddsw", "phsubw",
                     "phsubd", "phsubsw", "pmaddubsw", "pmulhrsw", "pshufb", "psignb", "psignw",
                     "psignd"}))
    return kSsse3;
  if (any_prefix(m, {"addsubpd", "addsubps", "haddpd", "haddps", "hsubpd", "hsubps", "lddqu",
                     "movddup", "movshdup", "movsldup", "monitor", "mwait", "fisttp", "prefetchw"}))
    return kSse3;
  // tzcnt is how objdump shows "rep bsf", which older processors run as bsf.
  return kSse2;
}

// One line of objdump's disassembly: a function label ("0000000000000040
// <name>:") or an instruction ("  4a:\tvmovupd (%rax),%ymm0"). Parsed by hand:
// the 32-bit scans run under the emulator, where a regular expression per
// line costs most of the test.
bool parse_label(const std::string& line, std::string* name) {
  std::size_t i = 0;
  while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0 || line.compare(i, 2, " <") != 0 || line.size() < i + 4 ||
      line.compare(line.size() - 2, 2, ">:") != 0)
    return false;
  *name = line.substr(i + 2, line.size() - 2 - (i + 2));
  return true;
}

bool parse_insn(const std::string& line, std::uint64_t* addr, std::string* mnemonic,
                std::string* operands) {
  auto space = [&](std::size_t i) { return i < line.size() && std::isspace(static_cast<unsigned char>(line[i])); };
  std::size_t i = 0;
  while (space(i)) ++i;
  const std::size_t hex = i;
  while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == hex || i >= line.size() || line[i] != ':' || !space(i + 1)) return false;
  const std::uint64_t a = std::strtoull(line.c_str() + hex, nullptr, 16);
  ++i;
  while (space(i)) ++i;
  const std::size_t m = i;
  while (i < line.size() && !space(i)) ++i;
  if (i == m) return false;
  *addr = a;
  *mnemonic = line.substr(m, i - m);
  while (space(i)) ++i;
  *operands = line.substr(i);
  return true;
}

// Drops a prefix objdump shows as the mnemonic ("rep stos", "notrack jmp").
void drop_prefix(std::string* mnemonic, std::string* operands) {
  const auto sp = operands->find_first_of(" \t");
  *mnemonic = operands->substr(0, sp);
  const auto rest = sp == std::string::npos ? std::string::npos : operands->find_first_not_of(" \t", sp);
  *operands = rest == std::string::npos ? "" : operands->substr(rest);
}

struct Finding {
  std::string where;
  std::string text;
  Level level;
};

// Disassembles one object and returns the instructions above `limit`;
// `fma4` counts the FMA4 instructions among all of them.
std::vector<Finding> scan_object(const std::filesystem::path& obj, Level limit, bool* ok,
                                 int* fma4) {
  *fma4 = 0;
  std::vector<Finding> out;
  const std::string cmd = "objdump -d --no-show-raw-insn '" + obj.string() + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return out;
  }
  static const std::set<std::string> prefixes = {"rep",  "repz", "repnz", "repe",   "repne", "lock",
                                                  "notrack", "bnd", "data16", "cs", "ds"};
  std::string current = "?", line, mnemonic, operands;
  std::uint64_t addr = 0;
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe)) {
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (parse_label(line, &current)) continue;
    if (!parse_insn(line, &addr, &mnemonic, &operands)) continue;
    while (prefixes.count(mnemonic) && !operands.empty()) drop_prefix(&mnemonic, &operands);
    const Level lv = classify(mnemonic, operands);
    if (lv == kAvxFma4) ++*fma4;
    if (lv > limit) out.push_back({obj.filename().string() + " <" + current + ">", line, lv});
  }
  *ok = pclose(pipe) == 0;
  return out;
}

TEST(KernelIsa, ReadsObjdumpLines) {
  std::string name = "unset", mnemonic, operands;
  std::uint64_t addr = 0;
  EXPECT_TRUE(parse_label("0000000000000040 <zmt_f(int) [clone .cold]>:", &name));
  EXPECT_EQ(name, "zmt_f(int) [clone .cold]");
  EXPECT_FALSE(parse_label("Disassembly of section .text:", &name));
  EXPECT_FALSE(parse_label("  4a:\tret", &name));
  EXPECT_EQ(name, "zmt_f(int) [clone .cold]");
  ASSERT_TRUE(parse_insn("    1f4a:\tvfmadd231pd 0x20(%rax),%ymm1,%ymm0", &addr, &mnemonic, &operands));
  EXPECT_EQ(addr, 0x1f4au);
  EXPECT_EQ(mnemonic, "vfmadd231pd");
  EXPECT_EQ(operands, "0x20(%rax),%ymm1,%ymm0");
  ASSERT_TRUE(parse_insn("  8:\tret    ", &addr, &mnemonic, &operands));
  EXPECT_EQ(mnemonic, "ret");
  EXPECT_EQ(operands, "");
  ASSERT_TRUE(parse_insn("  c:\trep stos %rax,%es:(%rdi)", &addr, &mnemonic, &operands));
  drop_prefix(&mnemonic, &operands);
  EXPECT_EQ(mnemonic, "stos");
  EXPECT_EQ(operands, "%rax,%es:(%rdi)");
  for (const char* not_insn : {"", "  4a:", "  4a:\t", "  zz:\tret", "x.o:     file format elf64-x86-64"})
    EXPECT_FALSE(parse_insn(not_insn, &addr, &mnemonic, &operands)) << not_insn;
}

TEST(KernelIsa, ClassifierKnowsTheLevels) {
  struct Case {
    const char* mnemonic;
    const char* operands;
    Level want;
  };
  const Case cases[] = {
      {"mulpd", "%xmm15,%xmm14", kSse2},
      {"movapd", "0x10(%rax),%xmm3", kSse2},
      {"unpcklpd", "%xmm0,%xmm0", kSse2},
      {"prefetchnta", "0x80(%rdi)", kSse2},
      {"tzcnt", "%eax,%eax", kSse2},
      {"andnpd", "%xmm1,%xmm0", kSse2},
      {"pextrw", "$0x1,%xmm0,%eax", kSse2},
      {"pextrq", "$0x1,%xmm0,%rax", kSse41},
      {"andn", "%eax,%ebx,%ecx", kAvx2},
      {"pextq", "%rax,%rbx,%rcx", kAvx2},
      {"movddup", "(%rax),%xmm1", kSse3},
      {"haddpd", "%xmm1,%xmm0", kSse3},
      {"pshufb", "%xmm1,%xmm0", kSsse3},
      {"roundsd", "$0x9,%xmm1,%xmm0", kSse41},
      {"pmovzxbw", "%xmm1,%xmm0", kSse41},
      {"popcnt", "%rax,%rax", kSse42},
      {"crc32q", "%rax,%rbx", kSse42},
      {"vaddpd", "%xmm1,%xmm2,%xmm3", kAvx},
      {"vmovupd", "(%rax),%ymm0", kAvx},
      {"vpermilpd", "$0x5,%ymm0,%ymm1", kAvx},
      {"vfmadd231pd", "%xmm1,%xmm2,%xmm3", kAvx2},
      {"vfmaddpd", "%ymm3,%ymm2,%ymm1,%ymm0", kAvxFma4},
      {"vfnmsubsd", "%xmm3,%xmm2,%xmm1,%xmm0", kAvxFma4},
      {"vfmaddsubpd", "%ymm3,%ymm2,%ymm1,%ymm0", kAvxFma4},
      {"vfmadd132sd", "%xmm1,%xmm2,%xmm3", kAvx2},
      {"prefetchw", "(%rax)", kSse3},
      {"vpaddd", "%ymm1,%ymm2,%ymm3", kAvx2},
      {"shlx", "%rax,%rbx,%rcx", kAvx2},
      {"vaddpd", "%zmm1,%zmm2,%zmm3", kAvx512},
      {"vmovapd", "%xmm17,%xmm1", kAvx512},
      {"vmovapd", "%ymm1,%ymm31", kAvx512},
      {"vmovapd", "%xmm1,%xmm15", kAvx},
      {"vaddpd", "(%rax){1to2},%xmm1,%xmm2", kAvx512},
      {"kmovw", "%k1,%eax", kAvx512},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify(c.mnemonic, c.operands), c.want) << c.mnemonic << " " << c.operands;
}

TEST(KernelIsa, NoSetHoldsInstructionsAboveItsLevel) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::map<std::string, Level> sets = {
      {"def", kSse2},   {"cnr_def", kSse2}, {"tx", kSse3},   {"sx", kSsse3},       {"sx3", kSse42},
      {"avx", kAvx},    {"avx2", kAvx2},    {"avx512", kAvx512}, {"avx512_hc", kAvx512}};
  // Objects held to another level than their set's: the avx2 set's panel
  // packers need AVX only; the other vendor's GEMM kernels are compiled one
  // group above the baseline (SSE3 with PREFETCHW, AVX with FMA4) and run
  // only on processors that have it. FMA4 code is the baseline sets' bdz
  // kernel alone: the other sets that carry the bdz strategy call that
  // kernel, and a set above AVX would not be held to it by its level.
  const std::map<std::string, Level> own_level = {{"avx2/pack_panels.cpp.o", kAvx},
                                                  {"vendor_gemm/brc_kernels.cpp.o", kSse3},
                                                  {"vendor_gemm/bdz_kernel.cpp.o", kAvxFma4}};
  const std::filesystem::path root = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles";
  int scanned_sets = 0;
  for (const auto& [set, limit] : sets) {
    const auto dir = root / ("zmt_kset_" + set + ".dir");
    if (!std::filesystem::exists(dir)) continue;
    std::vector<std::filesystem::path> objects;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".o") objects.push_back(e.path());
    if (objects.empty()) continue;
    ++scanned_sets;
    for (const auto& obj : objects) {
      Level obj_limit = limit;
      for (const auto& [tail, level] : own_level)
        if (obj.generic_string().ends_with("/" + tail)) obj_limit = level;
      const bool fma4_kernel = (set == "def" || set == "cnr_def") &&
                               obj.generic_string().ends_with("/vendor_gemm/bdz_kernel.cpp.o");
      bool ok = false;
      int fma4 = 0;
      const auto findings = scan_object(obj, obj_limit, &ok, &fma4);
      EXPECT_TRUE(ok) << "could not disassemble " << obj;
      if (fma4_kernel) {
        // The 32-bit programs compile the file empty.
        if (ZMT_BITS == 64) {
          EXPECT_GT(fma4, 0) << obj << ": the bdz kernel holds no FMA4 instruction";
        }
      } else {
        EXPECT_EQ(fma4, 0) << "set " << set << ": FMA4 instructions in " << obj;
      }
      for (std::size_t i = 0; i < findings.size() && i < 5; ++i)
        ADD_FAILURE() << "set " << set << " (" << kLevelNames[obj_limit] << "): "
                      << kLevelNames[findings[i].level] << " instruction in " << findings[i].where
                      << ": " << findings[i].text;
    }
  }
  EXPECT_GT(scanned_sets, 0) << "no kernel-set objects under " << root;
}

#if ZMT_PREV_RELEASE && ZMT_BITS == 64  // the family is in the earlier 64-bit program only
// The earlier 64-bit program's sx3 and avx sets replace the shared
// transposing copies and mixed sums with their own sources: the scan above
// holds those objects to the set's level (sx3 nothing above SSE4.2, avx no
// AVX2 or FMA) only when they are built.
TEST(KernelIsa, OwnTranspositionSourcesAreAmongTheScannedObjects) {
  const std::filesystem::path root = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles";
  for (const char* set : {"sx3", "avx"}) {
    const auto dir = root / (std::string("zmt_kset_") + set + ".dir") / "__" / "trans" / "kernel";
    for (const char* p : {"s", "d", "c", "z"})
      for (const char* op : {"omatcopy2_t", "omatadd_nt"}) {
        const std::string src = std::string(p) + op + ".cpp.o";
        EXPECT_TRUE(std::filesystem::exists(dir / set / src)) << set << ": " << src << " is not built";
      }
  }
}
#endif

#if !ZMT_PREV_RELEASE  // the earlier release's avx2 set has no level-3 framework
// The avx2 set's level-3 framework (its DGEMM and DTRSM entries, blocked
// drivers, team GEMM, panel packers and vector routines) is built in both
// current-release programs, so the scan above holds all of it to AVX2 and
// the packers to AVX; a source left out of a program would pass unexamined.
TEST(KernelIsa, Avx2FrameworkIsAmongTheScannedObjects) {
  const std::filesystem::path dir =
      std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles" / "zmt_kset_avx2.dir";
  for (const char* obj : {"level3/gemm_drivers.l3.cpp.o", "level3/trsm_drivers.l3.cpp.o",
                          "level3/team_gemm.l3.cpp.o", "level3/trsm_entry.l3.cpp.o",
                          "kernel/avx2/xgemm.cpp.o", "kernel/avx2/trsm_small.cpp.o",
                          "kernel/avx2/pack_panels.cpp.o", "kernel/avx2/level1.cpp.o",
                          "kernel/avx2/empty_entries.cpp.o"})
    EXPECT_TRUE(std::filesystem::exists(dir / obj)) << obj << " is not built";
}
#endif

// ---- Stack traffic of the register tiles ----

struct Insn {
  std::uint64_t addr;
  std::string mnemonic, operands;
};

// Demangled functions of one object whose names match `name`, in order.
std::map<std::string, std::vector<Insn>> disassemble(
    const std::filesystem::path& obj, const std::regex& name, bool* ok) {
  std::map<std::string, std::vector<Insn>> out;
  const std::string cmd = "objdump -d -C --no-show-raw-insn '" + obj.string() + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return out;
  }
  std::vector<Insn>* current = nullptr;
  std::string line, fn, mnemonic, operands;
  std::uint64_t addr = 0;
  char buf[8192];
  while (fgets(buf, sizeof buf, pipe)) {
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (parse_label(line, &fn)) {
      current = std::regex_search(fn, name) ? &out[fn] : nullptr;
      continue;
    }
    if (current && parse_insn(line, &addr, &mnemonic, &operands)) {
      if ((mnemonic == "notrack" || mnemonic == "bnd") && !operands.empty())
        drop_prefix(&mnemonic, &operands);
      current->push_back({addr, mnemonic, operands});
    }
  }
  *ok = pclose(pipe) == 0;
  return out;
}

[[maybe_unused]] bool stack_operand(const Insn& i) {
  return (i.operands.find("(%rsp") != std::string::npos ||
          i.operands.find("(%rbp") != std::string::npos) &&
         !starts(i.mnemonic, "lea") && !starts(i.mnemonic, "prefetch");
}

// Instructions of a function that sit in a loop: the blocks on a cycle of
// its control-flow graph, so that a block laid out behind a backward jump
// does not count. A jump through a table (jmp *reg) is taken to reach every
// block that no direct edge reaches (where its targets must lie), so the
// cases of a switch inside a loop belong to the loop.
std::vector<bool> in_loops(const std::vector<Insn>& f) {
  const std::size_t n = f.size();
  std::map<std::uint64_t, std::size_t> at;
  for (std::size_t i = 0; i < n; ++i) at[f[i].addr] = i;
  static const std::regex target(R"(^([0-9a-f]+) <)");
  std::vector<long> jump_to(n, -1);
  std::vector<bool> indirect(n, false);
  std::set<std::size_t> leaders = {0};
  for (std::size_t i = 0; i < n; ++i) {
    if (!starts(f[i].mnemonic, "j") && !starts(f[i].mnemonic, "ret")) continue;
    std::smatch mt;
    if (std::regex_search(f[i].operands, mt, target)) {
      const auto t = at.find(std::stoull(mt[1].str(), nullptr, 16));
      if (t != at.end()) {
        jump_to[i] = static_cast<long>(t->second);
        leaders.insert(t->second);
      }
    } else if (starts(f[i].mnemonic, "jmp") && starts(f[i].operands, "*")) {
      indirect[i] = true;
    }
    if (i + 1 < n) leaders.insert(i + 1);
  }
  const std::vector<std::size_t> start(leaders.begin(), leaders.end());
  const std::size_t blocks = start.size();
  std::vector<std::size_t> block_of(n);
  for (std::size_t b = 0; b < blocks; ++b)
    for (std::size_t i = start[b]; i < (b + 1 < blocks ? start[b + 1] : n); ++i) block_of[i] = b;
  std::vector<std::vector<std::size_t>> succ(blocks);
  std::vector<bool> reached(blocks, false), table_jump(blocks, false);
  reached[0] = true;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t last = (b + 1 < blocks ? start[b + 1] : n) - 1;
    const std::string& m = f[last].mnemonic;
    if (jump_to[last] >= 0) succ[b].push_back(block_of[static_cast<std::size_t>(jump_to[last])]);
    if (m != "jmp" && !starts(m, "ret") && m != "ud2" && b + 1 < blocks) succ[b].push_back(b + 1);
    table_jump[b] = indirect[last];
    for (std::size_t s : succ[b]) reached[s] = true;
  }
  for (std::size_t b = 0; b < blocks; ++b)
    if (table_jump[b])
      for (std::size_t t = 0; t < blocks; ++t)
        if (!reached[t]) succ[b].push_back(t);
  // A block is on a cycle when it can reach itself.
  std::vector<bool> looped(blocks, false);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<bool> seen(blocks, false);
    std::vector<std::size_t> work(succ[b].begin(), succ[b].end());
    while (!work.empty() && !looped[b]) {
      const std::size_t x = work.back();
      work.pop_back();
      if (x == b) looped[b] = true;
      if (seen[x]) continue;
      seen[x] = true;
      for (std::size_t y : succ[x]) work.push_back(y);
    }
  }
  std::vector<bool> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = looped[block_of[i]];
  return out;
}

// The backward jumps of a function, each with the index of its target:
// the code from the target to the jump is a loop's body as laid out.
std::vector<std::pair<std::size_t, std::size_t>> back_jumps(const std::vector<Insn>& f) {
  std::map<std::uint64_t, std::size_t> at;
  for (std::size_t i = 0; i < f.size(); ++i) at[f[i].addr] = i;
  static const std::regex target(R"(^([0-9a-f]+) <)");
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    std::smatch mt;
    if (!starts(f[i].mnemonic, "j") || !std::regex_search(f[i].operands, mt, target)) continue;
    const auto t = at.find(std::stoull(mt[1].str(), nullptr, 16));
    if (t != at.end() && t->second <= i) out.push_back({i, t->second});
  }
  return out;
}

TEST(KernelIsa, LoopsAreFoundAlongTheControlFlow) {
  struct Case {
    const char* what;
    std::vector<Insn> f;
    std::vector<bool> want;
  };
  const Case cases[] = {
      // 0: entry, 1-2: a one-block loop closed by a backward branch, 3: a
      // block laid out after the function's return and jumped back from,
      // which is no loop.
      {"one-block loop and a block behind the return",
       {{0x10, "test", "%rdi,%rdi"},
        {0x13, "je", "40 <f+0x30>"},
        {0x15, "vaddpd", "%zmm1,%zmm0,%zmm0"},
        {0x1b, "dec", "%rdi"},
        {0x1e, "jne", "15 <f+0x5>"},
        {0x20, "mov", "-0x8(%rsp),%rax"},
        {0x25, "ret", ""},
        {0x40, "mov", "%rax,-0x8(%rsp)"},
        {0x45, "jmp", "20 <f+0x10>"}},
       {false, false, true, true, true, false, false, false, false}},
      // A loop of three blocks: its header, a body block the header may
      // jump over, and the latch that branches back; entry and exit outside.
      {"three-block loop",
       {{0x10, "xor", "%eax,%eax"},
        {0x12, "vmovapd", "%zmm0,-0x40(%rsp)"},
        {0x18, "add", "$0x1,%rax"},
        {0x1c, "test", "$0x1,%al"},
        {0x1e, "je", "26 <f+0x16>"},
        {0x20, "mov", "%rax,-0x8(%rsp)"},
        {0x26, "cmp", "%rdi,%rax"},
        {0x29, "jb", "18 <f+0x8>"},
        {0x2b, "ret", ""}},
       {false, false, true, true, true, true, true, true, false}},
      // A switch inside a loop: its cases are reached only through the
      // table and jump back to the loop's head, so they are in the loop.
      {"switch through a table inside a loop",
       {{0x10, "mov", "%rdi,-0x8(%rsp)"},
        {0x15, "cmp", "$0x2,%rsi"},
        {0x19, "ja", "40 <f+0x30>"},
        {0x1b, "jmp", "*%rax"},
        {0x1d, "mov", "-0x8(%rsp),%rax"},
        {0x22, "jmp", "15 <f+0x5>"},
        {0x24, "vaddpd", "%zmm1,%zmm0,%zmm0"},
        {0x2a, "jmp", "15 <f+0x5>"},
        {0x40, "ret", ""}},
       {false, true, true, true, true, true, true, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(in_loops(c.f), c.want) << c.what;
}

// The 24x8 and 8x28 tiles belong to the current 64-bit program.
#if ZMT_BITS == 64 && !ZMT_PREV_RELEASE
TEST(KernelIsa, Avx512TilesKeepTheirValuesInRegisters) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path root = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles";
  // The TRMM tiles of 24 and 16 rows by 8 columns (every one of the four
  // triangle kinds runs through them), held to what the packed GEMM's full
  // tile does: its accumulators live in zmm0-23 from the first step to C.
  // The many-core set's packed GEMM tiles of 28 and 16 columns (every row
  // form, both kernels): 28 accumulators and 4 A vectors fill the register
  // file, and a 28-column group of 8 steps is one loop body of 224 fused
  // multiply-adds with B as broadcast operands.
  // A tile the compiler inlined into every caller has no function of its
  // own: the kernel that calls it is checked instead, for wide registers on
  // the stack only (its own loops over the tiles keep counters there).
  // Either must be there, so that a renamed or reshaped tile cannot pass
  // unexamined.
  const std::string ns = R"((?:\w+::|\(anonymous namespace\)::)*)";
  const std::string config = ns + "trx_config<24, 8, long>";
  const struct {
    const char* set;
    const char* object;
    const char* what;
    std::string functions, enclosing;
    std::size_t count;  // forms the pattern must find when not inlined
    int group_fmas;     // broadcast FMAs of the widest loop body, when given
  } tiles[] = {
      {"avx512", "trxm_kernels.cpp.o", "24x8 TRMM tile", "trmm_tile<" + config + ", 24, 8(, void)?>\\(",
       "trx_kernel<" + config + " ?>\\(", 1, 0},
      {"avx512", "trxm_kernels.cpp.o", "16x8 TRMM tile", "trmm_tile<" + config + ", 16, 8(, void)?>\\(",
       "trx_kernel<" + config + " ?>\\(", 1, 0},
      {"avx512_hc", "packed_kernel.cpp.o", "8x28 GEMM tile", ns + "tile<[1248], 28, (true|false)>\\(",
       "packed_walk_strip<" + ns + "hc_tiles", 8, 224},
      {"avx512_hc", "packed_kernel.cpp.o", "8x16 GEMM tile", ns + "tile<[1248], 16, (true|false)>\\(",
       "packed_walk_strip<" + ns + "hc_tiles", 8, 128},
  };
  static const std::regex wide_register(R"(%[yz]mm)");
  for (const auto& t : tiles) {
    const auto obj = root / (std::string("zmt_kset_") + t.set + ".dir") / "kernel" / t.set / t.object;
    ASSERT_TRUE(std::filesystem::exists(obj)) << "no " << t.set << " objects: " << obj;
    bool ok = false;
    auto functions = disassemble(obj, std::regex(t.functions), &ok);
    ASSERT_TRUE(ok) << "could not disassemble " << obj;
    const bool inlined = functions.empty();
    if (inlined) functions = disassemble(obj, std::regex(t.enclosing), &ok);
    ASSERT_TRUE(ok) << "could not disassemble " << obj;
    ASSERT_FALSE(functions.empty())
        << t.what << ": neither its own function (" << t.functions << ") nor its caller ("
        << t.enclosing << ") is in " << obj;
    if (!inlined) {
      EXPECT_GE(functions.size(), t.count) << t.what << ": forms found in " << obj;
    }
    for (const auto& [name, f] : functions) {
      std::vector<bool> looped = in_loops(f);
      if (inlined) looped.assign(f.size(), false);
      int stack_vectors = 0, stack_in_loops = 0;
      for (std::size_t i = 0; i < f.size(); ++i) {
        if (!stack_operand(f[i])) continue;
        if (std::regex_search(f[i].operands, wide_register)) ++stack_vectors;
        if (looped[i]) ++stack_in_loops;
        if (std::regex_search(f[i].operands, wide_register) || looped[i])
          ADD_FAILURE() << t.what << " in " << name.substr(0, 160) << ": " << std::hex
                        << f[i].addr << " " << f[i].mnemonic << " " << f[i].operands;
        if (stack_vectors + stack_in_loops > 8) break;
      }
      EXPECT_EQ(stack_vectors, 0) << t.what << " in " << name.substr(0, 160);
      EXPECT_EQ(stack_in_loops, 0) << t.what << " in " << name.substr(0, 160);
      if (t.group_fmas == 0 || inlined) continue;
      // The group loop: the backward jump whose body holds the most
      // broadcast FMAs.
      int most = 0;
      for (const auto& [e, to] : back_jumps(f)) {
        int fmas = 0;
        for (std::size_t b = to; b <= e; ++b)
          if (starts(f[b].mnemonic, "vfmadd") && f[b].operands.find("{1to8}") != std::string::npos)
            ++fmas;
        most = std::max(most, fmas);
      }
      EXPECT_EQ(most, t.group_fmas) << t.what << " in " << name.substr(0, 160)
                                    << ": broadcast FMAs of the group loop";
    }
  }
}
#endif

// ---- The many-core set: AVX-512F and CD only ----

// The AVX-512 group above F and CD an instruction needs, by the forms g++
// emits: "VL" (128- and 256-bit EVEX forms: masks, embedded broadcasts,
// xmm16-31/ymm16-31 in packed operations, EVEX-only operations), "DQ",
// "BW", "ER", "PF", or "" for F, CD and everything below AVX-512. Scalar
// operations on xmm16-31 are F.
std::string avx512_group(const std::string& m, const std::string& shown) {
  // Branch and call targets are shown with their symbols ("<f()::{lambda...}>").
  const std::string ops = shown.substr(0, shown.find('<'));
  static const std::regex high(R"(%[xy]mm(1[6-9]|2[0-9]|3[01])\b)");
  static const std::regex narrow(R"(%[xy]mm)");
  static const std::regex mask(R"(%k[0-7]\b)");
  static const std::regex bw_op(R"(^vp\w*[bw]$|^vpunpck[lh]wd$|^vpmaddwd$)");
  static const std::regex narrowing_move(R"(^vpmov[su]?[dq][bw]$)");
  static const std::regex qword_convert(R"(^vcvtt?(pd|ps)2u?qq|^vcvtu?qq2)");
  const bool zmm = ops.find("%zmm") != std::string::npos;
  if (any_prefix(m, {"vrcp28", "vrsqrt28", "vexp2"})) return "ER";
  if (any_prefix(m, {"vgatherpf", "vscatterpf"})) return "PF";
  if (starts(m, "k") && m.size() > 1) {
    const char last = m.back();
    if (last == 'b') return "DQ";
    if (last == 'd' || last == 'q') return "BW";
  }
  if (any_prefix(m, {"vpmovm2b", "vpmovm2w", "vpmovb2m", "vpmovw2m"})) return "BW";
  if (((m.find("64x2") != std::string::npos || m.find("32x8") != std::string::npos) &&
       !starts(m, "vshuf")) ||
      any_prefix(m, {"vfpclass", "vpmullq", "vrange", "vreduce", "vpmovm2d", "vpmovm2q",
                     "vpmovd2m", "vpmovq2m", "vbroadcastf32x2", "vbroadcasti32x2"}) ||
      std::regex_search(m, qword_convert))
    return "DQ";
  if (zmm && any_prefix(m, {"vandp", "vandnp", "vorp", "vxorp"})) return "DQ";
  if (zmm && std::regex_search(m, bw_op) && !std::regex_search(m, narrowing_move)) return "BW";
  const bool scalar = m.size() > 2 && (m.ends_with("ss") || m.ends_with("sd")) &&
                      !starts(m, "vbroadcast") && !starts(m, "vpbroadcast");
  if (!zmm && !scalar && m != "vmovq" && m != "vmovd" &&
      (ops.find('{') != std::string::npos || std::regex_search(ops, high) ||
       (std::regex_search(ops, narrow) &&
        (std::regex_search(ops, mask) || any_prefix(m, {"vpternlog", "vpermt2", "vpermi2", "valign", "vprol", "vpror", "vpsraq",
                       "vpabsq", "vpmaxsq", "vpmaxuq", "vpminsq", "vpminuq", "vpcompress",
                       "vpexpand", "vcompress", "vexpand", "vrndscale", "vscalef", "vgetexp",
                       "vgetmant", "vfixupimm", "vrcp14", "vrsqrt14", "vpconflict", "vplzcnt",
                       "vextractf32x4", "vextracti32x4", "vinsertf32x4", "vinserti32x4"})))))
    return "VL";
  return "";
}

TEST(KernelIsa, Avx512GroupsAreTold) {
  const struct {
    const char *mnemonic, *operands, *want;
  } cases[] = {
      {"vfmadd231pd", "0x8(%rax){1to8},%zmm1,%zmm2", ""},
      {"vbroadcastsd", "%xmm5,%zmm2{%k2}{z}", ""},
      {"vmovsd", "%xmm17,(%rax)", ""},
      {"vaddsd", "%xmm20,%xmm21,%xmm22", ""},
      {"vshuff64x2", "$0x44,%zmm1,%zmm1,%zmm1", ""},
      {"vextractf32x4", "$0x0,%zmm24,(%rax)", ""},
      {"vpxorq", "%zmm1,%zmm1,%zmm1", ""},
      {"kmovw", "%k1,%eax", ""},
      {"vpmovqb", "%zmm1,%xmm2", ""},
      {"vmovapd", "%xmm17,%xmm1", "VL"},
      {"vmovupd", "(%rax),%ymm1{%k1}", "VL"},
      {"vpcmpgtd", "%ymm1,%ymm2,%k1", "VL"},
      {"vpternlogq", "$0x96,%xmm1,%xmm2,%xmm3", "VL"},
      {"call", "10 <f()::{lambda(long)#1}::operator()(long) const>", ""},
      {"kmovb", "%k1,%eax", "DQ"},
      {"vxorpd", "%zmm1,%zmm2,%zmm3", "DQ"},
      {"vextractf64x2", "$0x1,%zmm1,%xmm2", "DQ"},
      {"vbroadcastf64x2", "(%rax),%zmm1", "DQ"},
      {"vpmullq", "%zmm1,%zmm2,%zmm3", "DQ"},
      {"vfpclasspd", "$0x22,%zmm1,%k1", "DQ"},
      {"kmovd", "%k1,%eax", "BW"},
      {"vpaddw", "%zmm1,%zmm2,%zmm3", "BW"},
      {"vrcp28sd", "%xmm0,%xmm0,%xmm0", "ER"},
      {"vgatherpf0dpd", "(%rax,%ymm1,8){%k1}", "PF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(avx512_group(c.mnemonic, c.operands), c.want) << c.mnemonic << " " << c.operands;
}

// The many-core set on the level-3 framework: the current 64-bit program's
// (the earlier release's set is of another design).
#if ZMT_BITS == 64 && !ZMT_PREV_RELEASE
// The many-core set runs on processors with AVX-512F and CD (and ER, PF):
// none of its objects may hold a VL, DQ or BW form (a template shared with
// the avx512 set compiled with its flags, an intrinsic that needs more).
// ER and PF belong to the triangle copies and the small-matrix LU only, and
// the avx512 set holds neither; the reciprocal estimate vrcp28sd is there
// (the TRSM drivers' packed diagonal, the small LU's quotients).
TEST(KernelIsa, ManyCoreSetStaysWithinAvx512FAndCd) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path root = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles";
  const auto hc = root / "zmt_kset_avx512_hc.dir";
  ASSERT_TRUE(std::filesystem::exists(hc)) << "no many-core objects under " << hc;
  static const std::regex every_function(".");
  int objects = 0, rcp28_in_copies = 0, rcp28_in_small_lu = 0;
  for (const char* set : {"avx512_hc", "avx512"}) {
    const auto dir = root / (std::string("zmt_kset_") + set + ".dir");
    if (!std::filesystem::exists(dir)) continue;
    const bool many_core = std::string(set) == "avx512_hc";
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file() || e.path().extension() != ".o") continue;
      ++objects;
      const std::string path = e.path().generic_string();
      const bool er_pf_here = many_core && (path.ends_with("/trxm_copies.l3.cpp.o") ||
                                            path.find("/lapack/small/") != std::string::npos);
      bool ok = false;
      const auto functions = disassemble(e.path(), every_function, &ok);
      EXPECT_TRUE(ok) << "could not disassemble " << e.path();
      int reported = 0;
      for (const auto& [name, f] : functions)
        for (const Insn& i : f) {
          const std::string g = avx512_group(i.mnemonic, i.operands);
          if (er_pf_here && i.mnemonic.rfind("vrcp28sd", 0) == 0)
            ++(path.ends_with("/trxm_copies.l3.cpp.o") ? rcp28_in_copies : rcp28_in_small_lu);
          const bool bad = (many_core && (g == "VL" || g == "DQ" || g == "BW")) ||
                           ((g == "ER" || g == "PF") && !er_pf_here);
          if (bad && reported++ < 5)
            ADD_FAILURE() << set << ": " << g << " in " << e.path().filename() << " <"
                          << name.substr(0, 120) << ">: " << i.mnemonic << " " << i.operands;
        }
    }
  }
  EXPECT_GT(objects, 20) << "kernel-set objects under " << root;
  EXPECT_GT(rcp28_in_copies, 0) << "no vrcp28sd in the many-core set's diagonal scalings";
  EXPECT_GT(rcp28_in_small_lu, 0) << "no vrcp28sd in the many-core small-matrix LU";
}
#endif

#if ZMT_PREV_RELEASE && ZMT_BITS == 64  // the earlier 64-bit program's set
// The earlier release's many-core set: its flags allow ER and PF, yet its
// objects (the transposition family among them) use AVX-512 F and CD only:
// no 128/256-bit EVEX forms, no DQ or BW, no ER or PF.
TEST(KernelIsa, EarlierManyCoreSetUsesFAndCdOnly) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const auto dir = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles" / "zmt_kset_avx512_hc.dir";
  ASSERT_TRUE(std::filesystem::exists(dir)) << "no many-core objects under " << dir;
  static const std::regex every_function(".");
  int objects = 0, trans_objects = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".o") continue;
    ++objects;
    trans_objects += e.path().generic_string().find("/trans/") != std::string::npos;
    bool ok = false;
    const auto functions = disassemble(e.path(), every_function, &ok);
    EXPECT_TRUE(ok) << "could not disassemble " << e.path();
    int reported = 0;
    for (const auto& [name, f] : functions)
      for (const Insn& i : f) {
        const std::string g = avx512_group(i.mnemonic, i.operands);
        if (!g.empty() && reported++ < 5)
          ADD_FAILURE() << g << " in " << e.path().filename() << " <" << name.substr(0, 120)
                        << ">: " << i.mnemonic << " " << i.operands;
      }
  }
  EXPECT_GT(objects, 0);
  EXPECT_GT(trans_objects, 5) << "the transposition family's many-core objects were not scanned";
}
#endif

// The many-core set on the level-3 framework: the current 64-bit program's.
#if ZMT_BITS == 64 && !ZMT_PREV_RELEASE
// The many-core set's eight packed triangular kernels (four objects, one
// per triangle kind): every tile runs its product part in the set's update
// loop, a function of its own (update_tile), which keeps all its vectors in
// registers; no loop of the kernels touches the stack with a vector
// register; nothing divides. The full strip's 28-wide group is one loop
// body of 224 fused multiply-adds with B as a broadcast operand and 8 A
// loads.
TEST(KernelIsa, ManyCoreTriangularKernelsAreCycleFree) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path dir = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles" /
                                    "zmt_kset_avx512_hc.dir" / "kernel" / "avx512_hc";
  static const std::regex every_function("."), vector_register(R"(%[xyz]mm)");
  static const std::regex full_update(R"(update_tile<8, 28, (true|false), (true|false)>\()");
  static const std::regex zmm_load(R"(^-?(0x[0-9a-f]+)?\(%r(?!sp|bp)\w+\),%zmm\d+$)");
  for (const char* kind : {"ll", "lu", "rl", "ru"}) {
    const auto obj = dir / (std::string("trxm_kernels_") + kind + ".cpp.o");
    ASSERT_TRUE(std::filesystem::exists(obj)) << obj << " is not built";
    bool ok = false;
    const auto functions = disassemble(obj, every_function, &ok);
    ASSERT_TRUE(ok) << "could not disassemble " << obj;
    int updates = 0, full = 0, reported = 0;
    for (const auto& [name, f] : functions) {
      const bool update = name.find("update_tile<") != std::string::npos;
      updates += update ? 1 : 0;
      const std::vector<bool> looped = in_loops(f);
      for (std::size_t i = 0; i < f.size(); ++i) {
        const Insn& in = f[i];
        const bool divide = any_prefix(in.mnemonic, {"div", "idiv", "vdiv"});
        const bool stack_vector = stack_operand(in) &&
                                  std::regex_search(in.operands, vector_register) &&
                                  (update || looped[i]);
        if ((divide || stack_vector) && reported++ < 8)
          ADD_FAILURE() << kind << " <" << name.substr(0, 160) << ">: " << std::hex << in.addr
                        << " " << in.mnemonic << " " << in.operands;
      }
      if (!std::regex_search(name, full_update)) continue;
      ++full;
      // The group loop: the backward jump whose body holds the most
      // broadcast FMAs, and its A loads.
      int fmas = 0, loads = 0;
      for (const auto& [e, to] : back_jumps(f)) {
        int n_fma = 0, n_load = 0;
        for (std::size_t b = to; b <= e; ++b) {
          if (starts(f[b].mnemonic, "vfmadd") && f[b].operands.find("{1to8}") != std::string::npos)
            ++n_fma;
          if (f[b].mnemonic == "vmovupd" && std::regex_match(f[b].operands, zmm_load)) ++n_load;
        }
        if (n_fma > fmas) {
          fmas = n_fma;
          loads = n_load;
        }
      }
      EXPECT_EQ(fmas, 224) << kind << " <" << name.substr(0, 160) << ">: FMAs of the group loop";
      EXPECT_EQ(loads, 8) << kind << " <" << name.substr(0, 160) << ">: A loads of the group loop";
    }
    EXPECT_GT(updates, 0) << kind << ": no update_tile in " << obj;
    EXPECT_GT(full, 0) << kind << ": no 8x28 update_tile in " << obj;
  }
}
#endif

#if ZMT_BITS == 64 && ZMT_PREV_RELEASE  // the earlier 64-bit program's set
// The earlier program's many-core set (the descriptor design) is held to
// AVX-512F and CD in every object, borrowed ones included: no reciprocal
// or exponential estimate (ER), no gather or scatter prefetch (PF), and no
// VL, DQ or BW form. Its packed 8x30 micro-kernels keep the tile in
// registers: no vector register through the stack, and each 8-step group
// is one loop body of 240 {1to8} fused multiply-adds with 8 A loads.
TEST(KernelIsa, EarlierManyCoreSetIsAvx512FOnly) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path dir =
      std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles" / "zmt_kset_avx512_hc.dir";
  ASSERT_TRUE(std::filesystem::exists(dir)) << "no many-core objects under " << dir;
  static const std::regex every_function("."), vector_register(R"(%[xyz]mm)");
  static const std::regex zmm_load(R"(^-?(0x[0-9a-f]+)?\(%r(?!sp|bp)\w+\),%zmm\d+$)");
  int objects = 0, tiles = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".o") continue;
    ++objects;
    bool ok = false;
    const auto functions = disassemble(e.path(), every_function, &ok);
    EXPECT_TRUE(ok) << "could not disassemble " << e.path();
    const bool kernels = e.path().filename() == "dgemm_kernel.cpp.o";
    int reported = 0;
    for (const auto& [name, f] : functions) {
      for (const Insn& i : f) {
        const std::string g = avx512_group(i.mnemonic, i.operands);
        if (!g.empty() && reported++ < 5)
          ADD_FAILURE() << g << " in " << e.path().filename() << " <" << name.substr(0, 120)
                        << ">: " << i.mnemonic << " " << i.operands;
      }
      if (!kernels || name.find("tile<") == std::string::npos) continue;
      ++tiles;
      for (const Insn& i : f)
        if (stack_operand(i) && std::regex_search(i.operands, vector_register) &&
            reported++ < 5)
          ADD_FAILURE() << "<" << name.substr(0, 120) << ">: " << i.mnemonic << " " << i.operands;
      int fmas = 0, loads = 0;
      for (const auto& [end, to] : back_jumps(f)) {
        int n_fma = 0, n_load = 0;
        for (std::size_t b = to; b <= end; ++b) {
          if (starts(f[b].mnemonic, "vfmadd") && f[b].operands.find("{1to8}") != std::string::npos)
            ++n_fma;
          if ((f[b].mnemonic == "vmovapd" || f[b].mnemonic == "vmovupd") &&
              std::regex_match(f[b].operands, zmm_load))
            ++n_load;
        }
        if (n_fma > fmas) fmas = n_fma, loads = n_load;
      }
      EXPECT_EQ(fmas, 240) << "<" << name.substr(0, 120) << ">: FMAs of the group loop";
      EXPECT_EQ(loads, 8) << "<" << name.substr(0, 120) << ">: A loads of the group loop";
    }
  }
  EXPECT_GT(objects, 8) << "objects under " << dir;
  EXPECT_EQ(tiles, 4) << "the four micro-kernel bodies (general and _b0, with and without the "
                         "stream) in dgemm_kernel.cpp.o";
}
#endif

// The current 64-bit program's kernels (the earlier release's many-core set is
// of another design).
#if ZMT_BITS == 64 && !ZMT_PREV_RELEASE
// The many-core set's no-copy kernels (the tile template on its 24x8
// configuration): no ER or PF instruction and no PREFETCHW (the processor
// has none), no vector register through the stack, B as a {1to8} operand
// of the blocks' fmas; the next row tile's panel streamed with the
// outer-level hint (NN, NT), a transposed A gathered under a mask and no
// such stream (TN, TT). The widest block loop of the full 24x8 tile holds
// 192 broadcast fmas (3 groups, 8 columns, 8 steps), its remainder step
// one vbroadcastsd per column.
TEST(KernelIsa, ManyCoreNocopyKernelsKeepTheirForms) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path dir = std::filesystem::path(ZMT_BUILD_DIR) / "blas" /
                                    "CMakeFiles" / "zmt_kset_avx512_hc.dir" / "kernel" /
                                    "avx512_hc";
  static const std::regex every_function(".");
  static const std::regex full_tile(R"(::piece<3, 8, \()");
  int objects = 0;
  for (const char* letters : {"nn", "nt", "tn", "tt"}) {
    const auto obj = dir / (std::string("nocopy_") + letters + ".cpp.o");
    if (!std::filesystem::exists(obj)) continue;
    ++objects;
    const bool gathered = letters[0] == 't';
    bool ok = false;
    const auto functions = disassemble(obj, every_function, &ok);
    ASSERT_TRUE(ok) << "could not disassemble " << obj;
    int bcast_fmas = 0, outer = 0, masked_gathers = 0, full_tiles = 0;
    for (const auto& [name, f] : functions) {
      for (const Insn& i : f) {
        const std::string where = std::string(letters) + " <" + name.substr(0, 120) + ">: ";
        EXPECT_FALSE(any_prefix(i.mnemonic, {"vrcp28", "vrsqrt28", "vexp2", "vgatherpf",
                                             "vscatterpf", "prefetchw"}))
            << where << i.mnemonic << " " << i.operands;
        EXPECT_FALSE(stack_operand(i) && i.operands.find("%zmm") != std::string::npos)
            << where << i.mnemonic << " " << i.operands;
        if (starts(i.mnemonic, "vfmadd") && i.operands.find("{1to8}") != std::string::npos)
          ++bcast_fmas;
        if (i.mnemonic == "prefetcht2") ++outer;
        if (i.mnemonic == "vgatherqpd" && i.operands.find("{%k") != std::string::npos)
          ++masked_gathers;
      }
      if (!std::regex_search(name, full_tile)) continue;
      ++full_tiles;
      // The block loop: the backward jump whose body holds the most
      // broadcast fmas; the remainder loop: the one without them whose body
      // broadcasts B from memory (alpha and beta come from registers).
      int most = 0, step_broadcasts = -1;
      for (const auto& [e, to] : back_jumps(f)) {
        int fmas = 0, broadcasts = 0;
        for (std::size_t b = to; b <= e; ++b) {
          if (starts(f[b].mnemonic, "vfmadd") && f[b].operands.find("{1to8}") != std::string::npos)
            ++fmas;
          if (f[b].mnemonic == "vbroadcastsd" && f[b].operands.find('(') != std::string::npos)
            ++broadcasts;
        }
        most = std::max(most, fmas);
        if (fmas == 0) step_broadcasts = std::max(step_broadcasts, broadcasts);
      }
      EXPECT_EQ(most, 192) << letters << " <" << name.substr(0, 160) << ">: block loop";
      EXPECT_EQ(step_broadcasts, 8) << letters << " <" << name.substr(0, 160)
                                    << ">: remainder step";
    }
    EXPECT_GT(full_tiles, 0) << letters << ": no 24x8 piece found";
    EXPECT_GT(bcast_fmas, 0) << letters << ": no {1to8} fma";
    if (gathered) {
      EXPECT_EQ(outer, 0) << letters << ": prefetcht2 without a next-panel stream";
      EXPECT_GT(masked_gathers, 0) << letters << ": no masked vgatherqpd";
    } else {
      EXPECT_GT(outer, 0) << letters << ": no next-panel prefetcht2";
    }
  }
  EXPECT_GT(objects, 0) << "no many-core no-copy objects under " << dir;
}
#endif

#if ZMT_BITS == 32 && !ZMT_PREV_RELEASE  // the current 32-bit program's objects
// The 32-bit program's matrix-vector products keep their running sums in
// the eight vector registers of 32-bit mode: no loop of them stores a
// vector register to the stack (a spill inside a column step would cost a
// store and a reload every row step). Loops are found as backward branches
// inside one routine.
TEST(KernelIsa, Gemv32LoopsStoreNoVectorToTheStack) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path root = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles";
  static const std::regex every_function(".");
  static const std::regex spill(R"(%[xyz]mm[0-9]+,.*\(%esp\)$)");
  static const std::regex packed_move(R"(^v?mov(ap|up)[sd]|^v?movdq)");
  int scanned = 0;
  for (const char* set : {"avx2", "avx", "sx3", "sx", "avx512"}) {
    const auto obj = root / (std::string("zmt_kset_") + set + ".dir") / "kernel" / set / "gemv32.cpp.o";
    if (!std::filesystem::exists(obj)) {
      ADD_FAILURE() << "missing " << obj;
      continue;
    }
    ++scanned;
    bool ok = false;
    const auto functions = disassemble(obj, every_function, &ok);
    EXPECT_TRUE(ok) << "could not disassemble " << obj;
    // Innermost loops (no other backward jump and no call inside): the
    // row steps. Outer loops store a block's column scalars, which is fine.
    int loops = 0;
    for (const auto& [where, f] : functions) {
      const auto back = back_jumps(f);
      for (const auto& [e, to] : back) {
        auto inside = [&, e = e, to = to](std::size_t b) { return b >= to && b < e; };
        bool innermost = true;
        for (const auto& [e2, to2] : back) innermost = innermost && !inside(e2);
        for (std::size_t b = to; b < e; ++b)
          if (starts(f[b].mnemonic, "call")) innermost = false;
        if (!innermost) continue;
        ++loops;
        for (std::size_t b = to; b < e; ++b)
          if (std::regex_search(f[b].mnemonic, packed_move) &&
              std::regex_search(f[b].operands, spill))
            ADD_FAILURE() << set << " <" << where << ">: vector store to the stack inside the loop "
                          << std::hex << f[to].addr << "-" << f[e].addr << ": " << f[b].mnemonic
                          << " " << f[b].operands;
      }
    }
    EXPECT_GT(loops, 10) << obj << ": no loops found";
  }
  EXPECT_EQ(scanned, 5);
}
#endif

// The 32-bit program's descriptor tiles (the avx 4x4 tile, the two-row
// tile of sx3 and of sx's second descriptor, the 2x2 tile of sx's plain
// descriptor) keep their accumulators in the
// eight vector registers: no innermost loop (the depth loop) moves a vector
// register to or from the stack. Scans the 32-bit program's sets and the
// 64-bit tests' native copies.
TEST(KernelIsa, DescriptorTiles32KeepTheirAccumulatorsInRegisters) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path build(ZMT_BUILD_DIR);
  const char* const objects[] = {
      "blas/CMakeFiles/zmt_kset_avx.dir/kernel/avx/gemm32_tile.cpp.o",
      "blas/CMakeFiles/zmt_kset_sx3.dir/kernel/sx3/gemm32_kernels.cpp.o",
      "blas/CMakeFiles/zmt_kset_sx.dir/kernel/sx3/gemm32_kernels.cpp.o",
      "tests/CMakeFiles/zmt_test32_avx.dir/__/blas/kernel/avx/gemm32_tile.cpp.o",
      "tests/CMakeFiles/zmt_test32_sx3.dir/__/blas/kernel/sx3/gemm32_kernels.cpp.o",
      "blas/CMakeFiles/zmt_kset_sx.dir/kernel/sx/plain32.cpp.o",
      "tests/CMakeFiles/zmt_test_sx_plain32.dir/blas/kernel/sx/sx_plain32_instance.cpp.o"};
  // The tiles may be inlined into the exported kernels.
  static const std::regex tile_name(
      R"(tiles<|sweep<|micro_walk<|_dgemm_kernel_0|_dgemm_qtw_ker0_0)");
  static const std::regex stack_vector(R"(%[xy]mm.*\(%[er]sp\)|\(%[er]sp\).*%[xy]mm)");
  int scanned = 0;
  for (const char* rel : objects) {
    const auto obj = build / rel;
    // The sets compile the tiles in the 32-bit programs only (their objects
    // are empty elsewhere); the native copies exist where their tests are
    // built. Each object scanned must hold tiles with depth loops.
    const bool set_object = std::string(rel).rfind("blas/", 0) == 0;
    if (set_object && ZMT_BITS != 32) continue;
    if (!std::filesystem::exists(obj)) continue;
    ++scanned;
    bool ok = false;
    const auto tiles = disassemble(obj, tile_name, &ok);
    EXPECT_TRUE(ok) << "could not disassemble " << obj;
    EXPECT_FALSE(tiles.empty()) << "no tile routines in " << obj;
    int loops = 0;
    for (const auto& [name, code] : tiles) {
      const auto back = back_jumps(code);
      for (const auto& [e, to] : back) {
        auto inside = [&, e = e, to = to](std::size_t b) { return b >= to && b < e; };
        bool innermost = true;
        for (const auto& [e2, to2] : back) innermost = innermost && !inside(e2);
        if (!innermost) continue;
        ++loops;
        for (std::size_t b = to; b <= e; ++b)
          if (code[b].operands.find("sp)") != std::string::npos &&
              std::regex_search(code[b].operands, stack_vector))
            ADD_FAILURE() << obj.filename() << " <" << name.substr(0, 120) << ">: "
                          << code[b].mnemonic << " " << code[b].operands << " inside the depth loop";
      }
    }
    EXPECT_GT(loops, 0) << obj << ": no depth loops found";
  }
  EXPECT_GT(scanned, 0) << "no 32-bit descriptor tiles found under " << build;
}

#if ZMT_BITS == 32 && ZMT_PREV_RELEASE  // the earlier 32-bit program's kernels
// The earlier 32-bit program's tx inner kernels keep their eight running
// sums' registers: no vector register goes to or from the stack anywhere in
// dinner (its 128 steps written out: at least 512 multiplies, no loop
// around them) nor inside the depth loops of the rolled kernels; its avx2
// set's 4x4 tiles (the avx set's, under avx2 names) likewise in their depth
// loops.
TEST(KernelIsa, EarlierTx32InnerKernelsKeepTheirSumsInRegisters) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path build(ZMT_BUILD_DIR);
  static const std::regex stack_vector(R"(%[xy]mm.*\(%esp\)|\(%esp\).*%[xy]mm)");
  const auto tx = build / "blas/CMakeFiles/zmt_kset_tx.dir/kernel/tx/level3/32/inner_kernels.cpp.o";
  ASSERT_TRUE(std::filesystem::exists(tx)) << "missing " << tx;
  bool ok = false;
  const auto kernels = disassemble(tx, std::regex(R"(^zmt_blas_tx_dinner)"), &ok);
  EXPECT_TRUE(ok) << "could not disassemble " << tx;
  ASSERT_EQ(kernels.size(), 4u);
  for (const auto& [name, code] : kernels) {
    const bool fixed = name == "zmt_blas_tx_dinner";
    int multiplies = 0;
    for (const Insn& i : code) {
      if (starts(i.mnemonic, "mulpd")) ++multiplies;
      if (fixed && std::regex_search(i.operands, stack_vector))
        ADD_FAILURE() << name << ": " << i.mnemonic << " " << i.operands;
    }
    if (fixed) {
      EXPECT_GE(multiplies, 512) << name << ": the 128 steps are not written out";
    }
    int loops = 0;
    const auto back = back_jumps(code);
    for (const auto& [e, to] : back) {
      auto inside = [&, e = e, to = to](std::size_t b) { return b >= to && b < e; };
      bool innermost = true;
      for (const auto& [e2, to2] : back) innermost = innermost && !inside(e2);
      if (!innermost) continue;
      int loop_multiplies = 0;
      for (std::size_t b = to; b <= e; ++b) {
        if (starts(code[b].mnemonic, "mulpd")) ++loop_multiplies;
        if (std::regex_search(code[b].operands, stack_vector))
          ADD_FAILURE() << name << ": " << code[b].mnemonic << " " << code[b].operands
                        << " inside a loop";
      }
      if (loop_multiplies >= 16) ++loops;
      if (fixed) {
        EXPECT_LT(loop_multiplies, 16) << name << ": its depth steps sit in a loop";
      }
    }
    if (!fixed) {
      EXPECT_GT(loops, 0) << name << ": no depth loop found";
    }
  }
  const auto tiles = build / "blas/CMakeFiles/zmt_kset_avx2.dir/kernel/avx/gemm32_tile.cpp.o";
  ASSERT_TRUE(std::filesystem::exists(tiles)) << "missing " << tiles;
  const auto fns = disassemble(tiles, std::regex(R"(tiles<|_dgemm_kernel_0)"), &ok);
  EXPECT_FALSE(fns.empty());
  for (const auto& [name, code] : fns) {
    const auto back = back_jumps(code);
    for (const auto& [e, to] : back) {
      auto inside = [&, e = e, to = to](std::size_t b) { return b >= to && b < e; };
      bool innermost = true;
      for (const auto& [e2, to2] : back) innermost = innermost && !inside(e2);
      if (!innermost) continue;
      for (std::size_t b = to; b <= e; ++b)
        if (std::regex_search(code[b].operands, stack_vector))
          ADD_FAILURE() << name.substr(0, 120) << ": " << code[b].mnemonic << " "
                        << code[b].operands << " inside the depth loop";
    }
  }
}
#endif

// The 32-bit baseline GEMM's 104-deep strip (the general kernels' full
// strip of four rows by two columns) is one straight-line sequence: 416
// multiplies and as many adds into the accumulators (and four to add C),
// no branch, no vector register on the stack. Scans the 32-bit programs'
// baseline sets (the earlier one has the same GEMM) and the 64-bit tests'
// native copy.
TEST(KernelIsa, BaselineGemm32StripIsStraightLine) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path build(ZMT_BUILD_DIR);
  std::vector<std::filesystem::path> objects;
  if (ZMT_BITS == 32)
    for (const char* set : {"def", "cnr_def"})
      objects.push_back(build / "blas/CMakeFiles" / (std::string("zmt_kset_") + set + ".dir") /
                        "kernel/def/gemm32_inner.cpp.o");
  const auto native = build / "tests/CMakeFiles/zmt_test32_def.dir/__/blas/kernel/def/gemm32_inner.cpp.o";
  if (std::filesystem::exists(native)) objects.push_back(native);
  ASSERT_FALSE(objects.empty()) << "no 32-bit baseline GEMM kernels built";
  // full_strip<stop, update, aligned C, general>: the general ones.
  static const std::regex strip_name(R"(full_strip<4, [^>]*, (true|false), true>)");
  static const std::regex stack_vector(R"(%xmm.*\(%[er]sp\)|\(%[er]sp\).*%xmm)");
  for (const auto& obj : objects) {
    ASSERT_TRUE(std::filesystem::exists(obj)) << "missing " << obj;
    bool ok = false;
    const auto strips = disassemble(obj, strip_name, &ok);
    ASSERT_TRUE(ok) << "could not disassemble " << obj;
    EXPECT_EQ(strips.size(), 2u) << obj << ": the aligned and unaligned general strips";
    for (const auto& [name, code] : strips) {
      int mul = 0, add = 0;
      for (const auto& in : code) {
        mul += in.mnemonic == "mulpd";
        add += in.mnemonic == "addpd";
        EXPECT_FALSE(starts(in.mnemonic, "j") || starts(in.mnemonic, "call"))
            << obj.filename() << " <" << name.substr(0, 100) << ">: " << in.mnemonic << " "
            << in.operands;
        EXPECT_FALSE(std::regex_search(in.operands, stack_vector))
            << obj.filename() << " <" << name.substr(0, 100) << ">: " << in.mnemonic << " "
            << in.operands;
      }
      EXPECT_EQ(mul, 416) << obj.filename() << " <" << name.substr(0, 100) << ">";
      EXPECT_EQ(add, 420) << obj.filename() << " <" << name.substr(0, 100) << ">";
    }
  }
}

// The update kernels of the four-row triangular solve keep their partial
// sums in vector registers: no vector load or store relative to the stack
// pointer inside a kernel's column loop (the code between a backward jump
// and its target). 32-bit mode has only eight vector registers for the four
// sums, the pair of X, the strip value and the reduction. Scans the 32-bit
// program's sets that build the solve and the 64-bit tests' instances of
// the design.
TEST(KernelIsa, TrsmUpdateKernelLoopsKeepTheirSumsInRegisters) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  std::vector<std::filesystem::path> objects;
  const std::filesystem::path build(ZMT_BUILD_DIR);
  for (const char* dir : {"blas/CMakeFiles/zmt_kset_def.dir", "blas/CMakeFiles/zmt_kset_cnr_def.dir",
                          "blas/CMakeFiles/zmt_kset_sx.dir", "blas/CMakeFiles/zmt_kset_sx3.dir",
                          "blas/CMakeFiles/zmt_kset_avx.dir", "blas/CMakeFiles/zmt_kset_avx2.dir",
                          "tests/CMakeFiles"}) {
    if (!std::filesystem::exists(build / dir)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(build / dir)) {
      const std::string name = e.path().filename().string();
      // (The earlier 32-bit program's avx2 set instantiates the design in
      // its xdtrsm source.)
      if (name == "trsm_four_row.cpp.o" || name == "trsm4_instance.cpp.o" ||
          (name == "xdtrsm.cpp.o" && e.path().string().find("zmt_kset_avx2") != std::string::npos))
        objects.push_back(e.path());
    }
  }
  int loops = 0, found = 0;
  static const std::regex kernel_name("update_kernel<");
  static const std::regex stack_vector(R"(%xmm.*\(%[er]sp\)|\(%[er]sp\).*%xmm)");
  for (const auto& obj : objects) {
    bool ok = false;
    const auto kernels = disassemble(obj, kernel_name, &ok);
    EXPECT_TRUE(ok) << "could not disassemble " << obj;
    found += static_cast<int>(kernels.size());
    for (const auto& [name, code] : kernels)
      for (const auto& [e, to] : back_jumps(code)) {
        ++loops;
        for (std::size_t b = to; b <= e; ++b)
          if (code[b].operands.find("sp)") != std::string::npos &&
              std::regex_search(code[b].operands, stack_vector))
            ADD_FAILURE() << obj.filename() << " <" << name << ">: " << code[b].mnemonic << " "
                          << code[b].operands << " inside the column loop";
      }
  }
  if (objects.empty()) GTEST_SKIP() << "no four-row update kernels built in this flavour";
  // The earlier 32-bit program compiles the baseline source empty; its avx2
  // set holds the sixteen kernels, as every other flavour does.
  EXPECT_GE(found, 16) << "the sixteen update kernels were not all found";
  EXPECT_GE(loops, 16) << "no column loops found";
}

}  // namespace

namespace {

#if ZMT_PREV_RELEASE && ZMT_BITS == 64  // the tx set's packed GEMM is the 64-bit earlier program's
// The tx set's 4x4 depth chain (earlier 64-bit program), in each of its
// inner kernels that has one: a loop of four steps with 8 multiplies and
// 8 additions a step (32 each), all in registers: no vector access to the
// stack anywhere inside a loop of the kernels.
TEST(KernelIsa, TxChainKeepsItsTileInRegisters) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  const std::filesystem::path obj = std::filesystem::path(ZMT_BUILD_DIR) / "blas" / "CMakeFiles" /
                                    "zmt_kset_tx.dir" / "kernel" / "tx" / "inner_kernels.cpp.o";
  ASSERT_TRUE(std::filesystem::exists(obj)) << "no tx objects: " << obj;
  bool ok = false;
  const auto functions = disassemble(obj, std::regex("."), &ok);
  ASSERT_TRUE(ok) << "could not disassemble " << obj;
  static const std::regex stack_vector(R"(%xmm.*\(%[er]sp\)|\(%[er]sp\).*%xmm)");
  int chains = 0;
  for (const auto& [name, f] : functions)
    for (const auto& [e, to] : back_jumps(f)) {
      int mul = 0, add = 0;
      for (std::size_t b = to; b <= e; ++b) {
        mul += f[b].mnemonic == "mulpd";
        add += f[b].mnemonic == "addpd";
        if (std::regex_search(f[b].operands, stack_vector))
          ADD_FAILURE() << name.substr(0, 120) << ": " << f[b].mnemonic << " " << f[b].operands
                        << " inside a loop";
      }
      if (mul == 32 && add == 32) ++chains;
    }
  // The packed, in-place and transposed in-place chains, inlined into the
  // kernels (and their shared row walks).
  EXPECT_GE(chains, 3) << "4x4 chains of 32 multiplies and 32 additions found";
}
#endif

}  // namespace
