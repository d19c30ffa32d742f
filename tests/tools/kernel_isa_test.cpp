// Instruction-level check of the kernel sets: no object of a set may hold an
// instruction above that set's level (an inline function or template
// instantiation shared with a higher set would crash older processors). The
// objects of each set are disassembled with objdump and every instruction
// is classified.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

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

// Level of one disassembled instruction (AT&T syntax: mnemonic, operands).
Level classify(const std::string& mnemonic, const std::string& operands) {
  static const std::regex high_vector(R"(%[xy]mm(1[6-9]|2[0-9]|3[01])\b)");
  static const std::regex mask_reg(R"(%k[0-7]\b)");
  const std::string& m = mnemonic;
  if (operands.find("%zmm") != std::string::npos || std::regex_search(operands, mask_reg) ||
      std::regex_search(operands, high_vector) || operands.find('{') != std::string::npos ||
      starts(m, "k"))
    return kAvx512;
  // FMA4's four-operand forms (no 132/213/231 in the name) are that
  // vendor's extension of AVX; files compiled for it are held to kAvxFma4.
  static const std::regex fma4(R"(^vfn?m(add|sub)(sub|add)?[ps][sd]$)");
  if (std::regex_match(m, fma4)) return kAvxFma4;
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

struct Finding {
  std::string where;
  std::string text;
  Level level;
};

// Disassembles one object and returns the instructions above `limit`.
std::vector<Finding> scan_object(const std::filesystem::path& obj, Level limit, bool* ok) {
  std::vector<Finding> out;
  const std::string cmd = "objdump -d --no-show-raw-insn '" + obj.string() + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return out;
  }
  static const std::regex insn(R"(^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$)");
  static const std::regex symbol(R"(^[0-9a-f]+ <(.*)>:$)");
  std::string current = "?", line;
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe)) {
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::smatch mt;
    if (std::regex_match(line, mt, symbol)) {
      current = mt[1];
      continue;
    }
    if (!std::regex_match(line, mt, insn)) continue;
    std::string mnemonic = mt[1], operands = mt[2];
    // Prefixes ("rep", "lock", ...) are shown before the mnemonic.
    static const std::regex prefix(R"(^(rep|repz|repnz|repe|repne|lock|notrack|bnd|data16|cs|ds)$)");
    while (std::regex_match(mnemonic, prefix) && !operands.empty()) {
      const auto sp = operands.find_first_of(" \t");
      mnemonic = operands.substr(0, sp);
      const auto rest = sp == std::string::npos ? std::string::npos : operands.find_first_not_of(" \t", sp);
      operands = rest == std::string::npos ? "" : operands.substr(rest);
    }
    const Level lv = classify(mnemonic, operands);
    if (lv > limit) out.push_back({obj.filename().string() + " <" + current + ">", line, lv});
  }
  *ok = pclose(pipe) == 0;
  return out;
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
      {"prefetchw", "(%rax)", kSse3},
      {"vpaddd", "%ymm1,%ymm2,%ymm3", kAvx2},
      {"shlx", "%rax,%rbx,%rcx", kAvx2},
      {"vaddpd", "%zmm1,%zmm2,%zmm3", kAvx512},
      {"vmovapd", "%xmm17,%xmm1", kAvx512},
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
  // only on processors that have it.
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
      if (obj_limit == kAvx512) continue;  // nothing above it to look for
      bool ok = false;
      const auto findings = scan_object(obj, obj_limit, &ok);
      EXPECT_TRUE(ok) << "could not disassemble " << obj;
      for (std::size_t i = 0; i < findings.size() && i < 5; ++i)
        ADD_FAILURE() << "set " << set << " (" << kLevelNames[obj_limit] << "): "
                      << kLevelNames[findings[i].level] << " instruction in " << findings[i].where
                      << ": " << findings[i].text;
    }
  }
  if (scanned_sets == 0) GTEST_SKIP() << "no kernel-set objects under " << root;
}

// The update kernels of the four-row triangular solve keep their partial
// sums in vector registers: no vector load or store relative to the stack
// pointer inside a kernel's column loop (the code between a backward jump
// and its target). 32-bit mode has only eight vector registers for the four
// sums, the pair of X, the strip value and the reduction. Scans the 32-bit
// program's baseline sets and the 64-bit tests' instances of the design.
TEST(KernelIsa, TrsmUpdateKernelLoopsKeepTheirSumsInRegisters) {
  if (std::system("objdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not found";
  std::vector<std::filesystem::path> objects;
  const std::filesystem::path build(ZMT_BUILD_DIR);
  for (const char* dir : {"blas/CMakeFiles/zmt_kset_def.dir", "blas/CMakeFiles/zmt_kset_cnr_def.dir",
                          "tests/CMakeFiles"}) {
    if (!std::filesystem::exists(build / dir)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(build / dir)) {
      const std::string name = e.path().filename().string();
      if (name == "trsm_four_row.cpp.o" || name == "trsm4_instance.cpp.o") objects.push_back(e.path());
    }
  }
  int loops = 0;
  static const std::regex insn(R"(^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$)");
  static const std::regex symbol(R"(^[0-9a-f]+ <(.*)>:$)");
  static const std::regex back_jump(R"(^j\w+$)");
  static const std::regex stack_vector(R"(%xmm.*\(%[er]sp\)|\(%[er]sp\).*%xmm)");
  for (const auto& obj : objects) {
    const std::string cmd = "objdump -d -C --no-show-raw-insn '" + obj.string() + "' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    struct line_t {
      unsigned long at;
      std::string mnemonic, operands;
    };
    std::map<std::string, std::vector<line_t>> kernels;
    std::string current, line;
    char buf[4096];
    while (fgets(buf, sizeof buf, pipe)) {
      line = buf;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      std::smatch mt;
      // Cheap tests first: the regular expressions are slow in the
      // sanitizer build, and only the kernels' own lines need them.
      const bool label = line.size() > 2 && line.compare(line.size() - 2, 2, ">:") == 0;
      if (label && std::regex_match(line, mt, symbol)) {
        current = mt[1].str().find("update_kernel<") != std::string::npos ? mt[1].str() : "";
        continue;
      }
      if (current.empty() || !std::regex_match(line, mt, insn)) continue;
      kernels[current].push_back({std::stoul(mt[1], nullptr, 16), mt[2], mt[3]});
    }
    pclose(pipe);
    for (const auto& [name, code] : kernels) {
      for (const auto& j : code) {
        if (!std::regex_match(j.mnemonic, back_jump) ||
            !std::isxdigit(static_cast<unsigned char>(j.operands.c_str()[0])))
          continue;  // not a jump, or an indirect one
        const unsigned long target = std::stoul(j.operands, nullptr, 16);
        if (target >= j.at) continue;
        ++loops;
        for (const auto& l : code)
          if (l.at >= target && l.at <= j.at && l.operands.find("sp)") != std::string::npos &&
              std::regex_search(l.operands, stack_vector))
            ADD_FAILURE() << obj.filename() << " <" << name << ">: " << l.mnemonic << " "
                          << l.operands << " inside the column loop";
      }
    }
  }
  if (objects.empty()) GTEST_SKIP() << "no four-row update kernels built in this flavour";
  EXPECT_GE(loops, 16) << "no column loops found";
}

}  // namespace
