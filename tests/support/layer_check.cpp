// The layer check: reads every #include line of the tree's sources, finds
// the file each one names, and fails on an edge the layer table does not
// allow and on a cycle between engine folders other than the one between
// the type system and the runtime (chip/types <-> chip/vm, which share a
// library).
//
// Usage: layer_check <source root>.
//
// What is read: every source file (.h .hpp .c .cc .cpp .y .lex .l .inc)
// below the root, but in hidden folders, in build trees (a folder holding a
// CMakeCache.txt) and in tests/support/fixtures (the check's own broken
// trees, read only when one of them is the root). A source in a folder that
// no room of the table holds is reported, so a new folder needs a row.
//
// Rooms: each file belongs to the room of its folder (the longest folder of
// kRooms that holds it; a room holds the folders below its own but for the
// front door, chip/ itself). A room may include itself, the rooms it lists and
// the system's headers; the engine may not include SDL, GL or EGL. Outside
// the engine, the one engine header a host may include is the front door,
// chip/chip.h.
//
// Which file an include names, whatever its spelling ("../vm/x.h",
// "a/./b.h", <chip/vm/x.h>, a folder reached through a symbolic link): the
// file the compiler opens. A quoted include is looked for beside the
// including file, then below the include roots (kIncludeRoots, the folders
// the build adds to the search); one in angle brackets below the include
// roots only, and else it is a system header. The edge is checked against
// the room of the real folder of that file. Also reported: a quoted include
// that names no file of the tree (the generated headers of kGenerated
// aside), one that names a file outside the tree, and one that names
// different files below two include roots.
//
// Prints each bad edge as "<file>:<line>: <room> may not include <spelling>"
// (with the file it names in brackets when the spelling is not that file's
// path) and exits 1; 0 when the sources keep to the table.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Room {
  const char* name;              // its folder ("chip" is the front door)
  std::vector<const char*> may;  // the rooms it may include
  bool deep = true;              // it also holds the folders below its own
};

// The engine, in the libraries' link order: util < front < core (types and
// vm) < emit | lib | syn < otf < driver and shell (one library, the driver
// starting the shell) < the front door.
#define CHIP_CORE "chip/util", "chip/front", "chip/types", "chip/vm"
#define CHIP_ALL CHIP_CORE, "chip/emit", "chip/lib", "chip/syn", "chip/otf"
#define CHIP_ENGINE CHIP_ALL, "chip/shell", "chip/driver", "chip"
// Every host library, below the programs.
#define HOST_ALL                                                                           \
  "platform", "platform/gfx", "platform/ui", "vxu", "vxu/ui", "VexelGraphics", "recorder", \
      "Classes"
const Room kRooms[] = {
    {"chip/util", {}},
    {"chip/front", {"chip/util"}},
    {"chip/types", {CHIP_CORE}},
    {"chip/vm", {CHIP_CORE}},
    {"chip/emit", {CHIP_CORE}},
    {"chip/lib", {CHIP_CORE}},
    {"chip/syn", {CHIP_CORE}},
    {"chip/otf", {CHIP_CORE, "chip/lib"}},
    {"chip/shell", {CHIP_ALL}},
    {"chip/driver", {CHIP_ALL, "chip/shell"}},
    // The front door holds the files of chip/ itself: a new engine folder
    // needs a row of its own.
    {"chip", {CHIP_ALL, "chip/shell", "chip/driver"}, false},
    // The hosts, through the front door ("chip").
    {"platform", {}},
    {"platform/gfx", {"platform"}},
    {"platform/ui", {"platform", "platform/gfx"}},
    {"vxu", {"chip", "platform"}},
    // The embedder of files into programs is built and run before any
    // library: it includes none.
    {"vxu/tools", {}},
    {"vxu/ui", {"chip", "vxu", "platform", "platform/gfx", "platform/ui"}},
    {"VexelGraphics", {"platform", "platform/gfx"}},
    {"recorder", {"chip", "vxu", "platform"}},
    {"Classes", {"chip", "recorder", "vxu", "vxu/ui", "VexelGraphics", "platform",
                 "platform/gfx", "platform/ui"}},
    {"programs", {"chip", HOST_ALL}},
    {"tools", {"Classes", "recorder", "vxu", "VexelGraphics", "platform", "platform/gfx",
               "platform/ui"}},
    // The generator of the toolkit's wave tables runs before the engine is
    // built, from the toolkit's own data.
    {"tools/syn_tablegen", {"chip/syn"}},

    // The leaves: nothing of the product includes a benchmark, a test or a
    // test's helper (no product room lists them), and each of them reaches
    // only what it measures or tests.
    //
    // Benchmarks measure the product's parts from inside (the scanner, a
    // toolkit class, a buffer, an engine under load), with the tests'
    // helpers (loopback ports, /proc).
    {"bench", {CHIP_ENGINE, HOST_ALL, "tests/support", "tests/chip/support"}},
    // What every test shares (the service's stand-in, the script runner, the
    // GL helpers, this check): any part of the product, and the engine
    // tests' fixtures (a free loopback port).
    {"tests/support", {CHIP_ENGINE, HOST_ALL, "tests/chip/support"}},
    // Fuzz targets drive a decoder of any part from inside.
    {"tests/fuzz", {CHIP_ENGINE, HOST_ALL, "tests/support"}},
    // The engine's tests are white-box tests of the pipeline: any engine
    // folder, their own fixtures and the toolkit's table formulas (the
    // toolkit's tests compute the tables again); never a host.
    {"tests/chip", {CHIP_ENGINE, "tests/chip/support", "tests/support", "tools/syn_tablegen"}},
    // Their fixtures: the engine, and what every test shares (the one way
    // to wait for another thread or process).
    {"tests/chip/support", {CHIP_ENGINE, "tests/support"}},
    // A whole host in one file, written against the front door alone.
    {"tests/chip/host", {"chip"}},
    // A host's tests include what their folder may include, the helpers of
    // the tests below it, the shared support and the build-time tools whose
    // output they check.
    {"tests/platform", {"platform", "tests/support"}},
    {"tests/platform/ui", {"platform", "platform/gfx", "platform/ui", "tests/support"}},
    {"tests/gfx", {"platform", "platform/gfx", "tools", "tests/support"}},
    // The script classes' tests call the module's functions on objects of
    // an engine of their own, as the engine's module tests do: past the
    // front door, with the engine tests' fixtures.
    {"tests/vxu", {"chip", "vxu", "platform", CHIP_ENGINE, "tests/chip/support", "tests/support"}},
    {"tests/vxu/ui",
     {"chip", "vxu", "vxu/ui", "platform", "platform/gfx", "platform/ui", "tests/vxu",
      "tests/support"}},
    // The graphics library logs through the sink its host installs: its
    // tests install the framework's log, as the instrument does.
    {"tests/VexelGraphics", {"VexelGraphics", "platform", "platform/gfx", "vxu", "tests/support"}},
    {"tests/Classes",
     {"chip", HOST_ALL, "tools", "tests/vxu", "tests/vxu/ui", "tests/support"}},
    {"tests/Classes/ui",
     {"chip", HOST_ALL, "tools", "tests/Classes", "tests/vxu", "tests/vxu/ui", "tests/support"}},
};

// The folders (below the root) the build adds to the include search, as
// the CMake files give them: the root for every library and program, the
// tests' folder and their two support folders for the tests and benchmarks,
// the table formulas' folder for the toolkit's tests.
const char* const kIncludeRoots[] = {".", "tests", "tests/support", "tests/chip/support",
                                     "tools/syn_tablegen"};

// Headers the build writes into its own tree, in the folder of the sources
// they are made from: the grammar's header, by bison.
const char* const kGenerated[] = {"chip/front/chip_tab.h"};

// Folders below the root that hold no sources of the product: the check's
// own broken trees.
const char* const kNotSources[] = {"tests/support/fixtures"};

const char* const kExtensions[] = {".h", ".hpp", ".c", ".cc", ".cpp", ".y", ".lex", ".l", ".inc"};

const Room* room_of(const std::string& folder) {
  const Room* best = nullptr;
  size_t best_len = 0;
  for (const Room& room : kRooms) {
    const std::string name = room.name;
    bool inside = folder == name || (room.deep && folder.rfind(name + "/", 0) == 0);
    if (inside && name.size() >= best_len) {
      best = &room;
      best_len = name.size();
    }
  }
  return best;
}

bool is_engine(const Room* room) {
  const std::string name = room->name;
  return name == "chip" || name.rfind("chip/", 0) == 0;
}

bool may_include(const Room* from, const Room* to) {
  if (from == to) return true;
  return std::any_of(from->may.begin(), from->may.end(),
                     [&](const char* name) { return name == std::string(to->name); });
}

// A system header the engine may not include: a part of its path that is
// SDL's, GL's or EGL's.
bool forbidden_in_engine(const std::string& spelling) {
  for (const fs::path& part : fs::path(spelling)) {
    const std::string s = part.string();
    if (s.rfind("SDL", 0) == 0 || s.rfind("GLES", 0) == 0 || s.rfind("EGL", 0) == 0 ||
        s == "GL") {
      return true;
    }
  }
  return false;
}

// The file an include names.
struct Named {
  enum class Kind { File, System, Missing, Outside, Ambiguous } kind = Kind::System;
  std::string path;  // File: below the root; Outside: absolute; Ambiguous: the files
};

class Tree {
 public:
  explicit Tree(const fs::path& root) : root_(fs::canonical(root)) {}

  const fs::path& root() const { return root_; }

  // The path below the root of a real path, or none when it lies outside.
  std::optional<std::string> below_root(const fs::path& real) const {
    const fs::path rel = real.lexically_relative(root_);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return rel.generic_string();
  }

  // The include `spelling` (open: '"' or '<') of a file in folder.
  Named resolve(const fs::path& folder, char open, const std::string& spelling) const {
    if (open == '"') {
      if (std::optional<fs::path> real = existing(folder / spelling)) return named(*real);
    }
    std::set<fs::path> hits;
    for (const char* r : kIncludeRoots) {
      if (std::optional<fs::path> real = existing(root_ / r / spelling)) hits.insert(*real);
    }
    if (hits.size() > 1) {
      Named n{Named::Kind::Ambiguous, ""};
      for (const fs::path& hit : hits) {
        n.path += (n.path.empty() ? "" : " and ") + below_root(hit).value_or(hit.string());
      }
      return n;
    }
    if (hits.size() == 1) return named(*hits.begin());
    const std::string normal = fs::path(spelling).lexically_normal().generic_string();
    for (const char* generated : kGenerated) {
      if (normal == generated) return Named{Named::Kind::File, normal};
    }
    return Named{open == '"' ? Named::Kind::Missing : Named::Kind::System, ""};
  }

 private:
  static std::optional<fs::path> existing(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    fs::path real = fs::canonical(path, error);
    if (error) return std::nullopt;
    return real;
  }

  Named named(const fs::path& real) const {
    if (std::optional<std::string> rel = below_root(real)) return Named{Named::Kind::File, *rel};
    return Named{Named::Kind::Outside, real.string()};
  }

  fs::path root_;
};

// The include of a line: its opening mark ('"' or '<') and what stands
// between the marks, or none when the line is no include.
struct Include {
  char open = 0;
  std::string spelling;
};

std::optional<Include> include_of(const std::string& line) {
  const char* const space = " \t";
  size_t at = line.find_first_not_of(space);
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(space, at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  at = line.find_first_not_of(space, at + 7);
  if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) return std::nullopt;
  const size_t end = line.find_first_of("\">", at + 1);
  if (end == std::string::npos || end == at + 1) return std::nullopt;
  return Include{line[at], line.substr(at + 1, end - at - 1)};
}

bool is_source(const fs::path& path) {
  const std::string ext = path.extension().string();
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

// The sources below the root, in a fixed order.
std::vector<fs::path> sources(const Tree& tree) {
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(tree.root()), end;
  for (; it != end; ++it) {
    const fs::path& path = it->path();
    if (it->is_directory()) {
      const std::string rel = fs::relative(path, tree.root()).generic_string();
      const bool skipped =
          path.filename().string().rfind('.', 0) == 0 || fs::exists(path / "CMakeCache.txt") ||
          std::any_of(std::begin(kNotSources), std::end(kNotSources),
                      [&](const char* folder) { return rel == folder; });
      if (skipped) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && is_source(path)) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Strongly connected components of the engine's folder graph with more than
// one folder (Tarjan).
struct Cycles {
  std::map<std::string, std::set<std::string>> edges;
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> on_stack;
  int next = 0;
  std::vector<std::set<std::string>> found;

  void visit(const std::string& v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    on_stack.insert(v);
    for (const std::string& w : edges[v]) {
      if (!index.count(w)) {
        visit(w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack.count(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] != index[v]) return;
    std::set<std::string> component;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      on_stack.erase(w);
      component.insert(w);
    } while (w != v);
    if (component.size() > 1) found.push_back(component);
  }

  std::vector<std::set<std::string>> run() {
    std::vector<std::string> nodes;
    for (const auto& [v, _] : edges) nodes.push_back(v);
    for (const std::string& v : nodes) {
      if (!index.count(v)) visit(v);
    }
    return found;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: layer_check <source root>\n");
    return 2;
  }
  std::error_code error;
  if (!fs::is_directory(argv[1], error)) {
    std::printf("no sources under %s\n", argv[1]);
    return 1;
  }
  const Tree tree(argv[1]);
  int bad = 0;
  size_t files = 0;
  Cycles cycles;
  for (const fs::path& source : sources(tree)) {
    const std::string rel = fs::relative(source, tree.root()).generic_string();
    const std::string folder = fs::path(rel).parent_path().generic_string();
    const Room* from = room_of(folder);
    if (!from) {
      std::printf("%s: in no room of the layer table\n", rel.c_str());
      bad++;
      continue;
    }
    files++;
    std::ifstream in(source);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
      const std::optional<Include> include = include_of(line);
      if (!include) continue;
      const char open = include->open;
      const std::string& spelling = include->spelling;
      const std::string where = rel + ":" + std::to_string(number) + ": ";
      const Named named = tree.resolve(source.parent_path(), open, spelling);
      switch (named.kind) {
        case Named::Kind::System:
          if (is_engine(from) && forbidden_in_engine(spelling)) {
            std::printf("%sthe engine may not include <%s>\n", where.c_str(), spelling.c_str());
            bad++;
          }
          continue;
        case Named::Kind::Missing:
          std::printf("%s\"%s\" names no file of the tree\n", where.c_str(), spelling.c_str());
          bad++;
          continue;
        case Named::Kind::Outside:
          std::printf("%s%s names %s, outside the tree\n", where.c_str(), spelling.c_str(),
                      named.path.c_str());
          bad++;
          continue;
        case Named::Kind::Ambiguous:
          std::printf("%s%s names both %s\n", where.c_str(), spelling.c_str(),
                      named.path.c_str());
          bad++;
          continue;
        case Named::Kind::File:
          break;
      }
      const std::string target_folder = fs::path(named.path).parent_path().generic_string();
      const Room* to = room_of(target_folder);
      const std::string shown =
          spelling == named.path ? spelling : spelling + " (" + named.path + ")";
      if (!to) {
        std::printf("%s%s is in no room of the layer table\n", where.c_str(), shown.c_str());
        bad++;
        continue;
      }
      const bool door = named.path == "chip/chip.h";
      if (!is_engine(from) && is_engine(to) && !door && !may_include(from, to)) {
        std::printf("%s%s may not include %s (hosts include the front door, chip/chip.h)\n",
                    where.c_str(), from->name, shown.c_str());
        bad++;
      } else if (!may_include(from, to)) {
        std::printf("%s%s may not include %s\n", where.c_str(), from->name, shown.c_str());
        bad++;
      }
      if (is_engine(from) && is_engine(to) && from != to) {
        cycles.edges[from->name].insert(to->name);
        cycles.edges[to->name];
      }
    }
  }
  for (const std::set<std::string>& component : cycles.run()) {
    if (component == std::set<std::string>{"chip/types", "chip/vm"}) continue;
    std::string names;
    for (const std::string& name : component) names += " " + name;
    std::printf("a cycle between engine folders:%s\n", names.c_str());
    bad++;
  }
  if (files == 0) {
    std::printf("no sources under %s\n", tree.root().c_str());
    return 1;
  }
  std::printf("%zu files, %d bad edge(s)\n", files, bad);
  return bad ? 1 : 0;
}
