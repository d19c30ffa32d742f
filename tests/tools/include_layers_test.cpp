// Include layers of the source tree. Every #include "..." line under
// service/, blas/, lapack/ and linpack/ is read, and
//  - no file may include a file of a room above its own (kRooms, bottom up);
//  - the units of service/ (x.cpp with x.h and x_internal.h in one folder)
//    may not include each other in a circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The rooms, bottom up: a file may include files of its own rank or below.
// A path (from the source root) is in the first room whose pattern it
// matches whole.
struct Room {
  const char* pattern;
  int rank;
  const char* name;
};
const Room kRooms[] = {
    {R"(service/.*)", 0, "service"},
    {R"(blas/(level3|kernel)/.*)", 1, "blas/level3 and blas/kernel"},
    {R"(blas/(dispatch|threading)/.*)", 2, "blas/dispatch and blas/threading"},
    {R"(blas/[^/]+)", 3, "the blas entries (blas/*.cpp, blas/*.h)"},
    {R"(lapack/.*)", 4, "lapack"},
    {R"(linpack/.*)", 5, "linpack"},
};
const char* const kTops[] = {"service", "blas", "lapack", "linpack"};

const Room* room_of(const std::string& path) {
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> v;
    for (const Room& r : kRooms) v.emplace_back(r.pattern);
    return v;
  }();
  for (size_t i = 0; i < patterns.size(); ++i)
    if (std::regex_match(path, patterns[i])) return &kRooms[i];
  return nullptr;
}

struct Include {
  std::string file;  // the including file, from the source root
  int line;
  std::string text;  // the include line as written
  std::string target;
};

// Every quoted include of the tree's source files.
std::vector<Include> read_includes() {
  const fs::path root = ZMT_SOURCE_DIR;
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)".*)re");
  std::vector<Include> out;
  for (const char* top : kTops) {
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(e.path());
      std::string text;
      std::smatch m;
      for (int n = 1; std::getline(in, text); ++n)
        if (std::regex_match(text, m, include))
          out.push_back({fs::relative(e.path(), root).generic_string(), n, text, m[1]});
    }
  }
  return out;
}

// The unit of a file: its folder and name without "_internal" and extension
// (service/cpu/cbwr.cpp, cbwr.h and cbwr_internal.h are service/cpu/cbwr).
std::string unit_of(const std::string& path) {
  static const std::regex suffix(R"((_internal)?\.(cpp|h)$)");
  return std::regex_replace(path, suffix, "");
}

using Graph = std::map<std::string, std::set<std::string>>;

// Depth-first walk that records each circle it closes, as "a -> b -> a".
void find_circles(const Graph& g, const std::string& u, std::vector<std::string>& path,
                  std::map<std::string, int>& state, std::vector<std::string>& circles) {
  state[u] = 1;  // on the path
  path.push_back(u);
  const auto it = g.find(u);
  if (it != g.end()) {
    for (const std::string& v : it->second) {
      if (state[v] == 1) {
        std::string c;
        for (auto p = std::find(path.begin(), path.end(), v); p != path.end(); ++p) c += *p + " -> ";
        circles.push_back(c + v);
      } else if (state[v] == 0) {
        find_circles(g, v, path, state, circles);
      }
    }
  }
  path.pop_back();
  state[u] = 2;  // done
}

TEST(IncludeLayers, NoRoomIncludesARoomAboveIt) {
  const std::vector<Include> includes = read_includes();
  ASSERT_FALSE(includes.empty()) << "no include lines found under " << ZMT_SOURCE_DIR;
  for (const Include& inc : includes) {
    const Room* from = room_of(inc.file);
    const Room* to = room_of(inc.target);
    if (from == nullptr) {
      ADD_FAILURE() << inc.file << " is in no room of kRooms";
      continue;
    }
    if (to != nullptr && to->rank > from->rank)
      ADD_FAILURE() << inc.file << ":" << inc.line << ": " << inc.text << "\n  " << from->name
                    << " may not include " << to->name << ", which is above it";
  }
}

TEST(IncludeLayers, ServiceUnitsIncludeEachOtherWithoutCircles) {
  Graph g;
  for (const Include& inc : read_includes()) {
    if (inc.file.rfind("service/", 0) != 0 || inc.target.rfind("service/", 0) != 0) continue;
    const std::string from = unit_of(inc.file), to = unit_of(inc.target);
    if (from != to) g[from].insert(to);
  }
  std::vector<std::string> path, circles;
  std::map<std::string, int> state;
  for (const auto& [unit, targets] : g)
    if (state[unit] == 0) find_circles(g, unit, path, state, circles);
  for (const std::string& c : circles) ADD_FAILURE() << "service units include each other: " << c;
}

}  // namespace
