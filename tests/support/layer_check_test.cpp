// The layer check run, as CTest runs it, on small trees of the test's own:
// an include is judged by the file it names, however it is spelled (a path
// through "..", an angle-bracket include of a project header, a folder
// reached through a symbolic link), and every folder of the tree is read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct CheckRun {
  int status = -1;
  std::string output;
};

CheckRun runCheck(const fs::path& root) {
  const std::string command = std::string("'") + LAYER_CHECK_PROGRAM + "' '" + root.string() + "'";
  CheckRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A small tree: a few headers of the engine, a host and the tests' helpers,
// each including nothing; case number n gets a folder of its own, with a
// file beside the tree (outside it).
fs::path baseTree(int n) {
  const fs::path folder = fs::path(testing::TempDir()) / ("layers-" + std::to_string(n));
  fs::remove_all(folder);
  const fs::path root = folder / "tree";
  for (const char* header :
       {"chip/chip.h", "chip/util/util.h", "chip/types/chip_type.h", "chip/vm/chip_vm.h",
        "vxu/VXLog.h", "tests/support/common.h", "tests/chip/support/common.h",
        "tests/vxu/vx_helper.h", "tools/syn_tablegen/formulas.h"}) {
    write(root / header, "// a header\n");
  }
  write(folder / "outside.h", "// not of the tree\n");
  return root;
}

struct Case {
  const char* file;     // the including file
  const char* include;  // its first line
  const char* report;   // the line the check prints; "" when the edge is good
};

}  // namespace

TEST(LayerCheck, EachIncludeIsJudgedByTheFileItNames) {
  const Case cases[] = {
      // Good edges, however spelled.
      {"chip/vm/x.cpp", "#include \"chip_vm.h\"", ""},
      {"chip/vm/x.cpp", "#include \"../types/chip_type.h\"", ""},
      {"chip/vm/x.cpp", "#include <chip/util/util.h>", ""},
      {"vxu/host.cpp", "#include <chip/chip.h>", ""},
      {"vxu/host.cpp", "#include \"../chip/chip.h\"", ""},
      // The grammar's header, which the build writes.
      {"chip/front/parse.cpp", "#include \"chip/front/chip_tab.h\"", ""},
      // The toolkit's tests find the table formulas below their include root.
      {"tests/chip/syn/x_test.cpp", "#include \"formulas.h\"", ""},
      // Benchmarks and the script classes' tests measure and test from inside.
      {"bench/x_bench.cpp", "#include \"chip/vm/chip_vm.h\"", ""},
      {"tests/vxu/x_test.cpp", "#include \"chip/vm/chip_vm.h\"", ""},
      {"tests/Classes/x_test.cpp", "#include \"vxu/vx_helper.h\"", ""},
      {"chip/emit/e.cpp", "#include <vector>", ""},
      // The engine's utilities reaching up into the runtime.
      {"chip/util/up.h", "#include \"chip/vm/chip_vm.h\"",
       "chip/util/up.h:1: chip/util may not include chip/vm/chip_vm.h"},
      {"chip/util/up.h", "#include \"../vm/chip_vm.h\"",
       "chip/util/up.h:1: chip/util may not include ../vm/chip_vm.h (chip/vm/chip_vm.h)"},
      {"chip/util/up.h", "#include \"./.././vm/chip_vm.h\"",
       "chip/util/up.h:1: chip/util may not include ./.././vm/chip_vm.h (chip/vm/chip_vm.h)"},
      {"chip/util/up.h", "#include \"chip/util/../vm/chip_vm.h\"",
       "chip/util/up.h:1: chip/util may not include chip/util/../vm/chip_vm.h "
       "(chip/vm/chip_vm.h)"},
      {"chip/util/up.h", "#include \"chip//vm/chip_vm.h\"",
       "chip/util/up.h:1: chip/util may not include chip//vm/chip_vm.h (chip/vm/chip_vm.h)"},
      {"chip/util/up.h", "#include <chip/vm/chip_vm.h>",
       "chip/util/up.h:1: chip/util may not include chip/vm/chip_vm.h"},
      {"chip/util/up.h", "  #  include   <chip/vm/chip_vm.h>",
       "chip/util/up.h:1: chip/util may not include chip/vm/chip_vm.h"},
      // A host past the front door.
      {"vxu/host.cpp", "#include <chip/vm/chip_vm.h>",
       "vxu/host.cpp:1: vxu may not include chip/vm/chip_vm.h (hosts include the front door, "
       "chip/chip.h)"},
      {"vxu/host.cpp", "#include \"../chip/vm/chip_vm.h\"",
       "vxu/host.cpp:1: vxu may not include ../chip/vm/chip_vm.h (chip/vm/chip_vm.h) (hosts "
       "include the front door, chip/chip.h)"},
      // Folders the old list left out: a benchmark reaching into a host's
      // tests, a test of the engine reaching into a host, the engine's test
      // fixtures reaching into a host's tests.
      {"bench/x_bench.cpp", "#include \"tests/vxu/vx_helper.h\"",
       "bench/x_bench.cpp:1: bench may not include tests/vxu/vx_helper.h"},
      {"tests/chip/vm/x_test.cpp", "#include \"vxu/VXLog.h\"",
       "tests/chip/vm/x_test.cpp:1: tests/chip may not include vxu/VXLog.h"},
      {"tests/chip/support/fixture.h", "#include \"../../vxu/vx_helper.h\"",
       "tests/chip/support/fixture.h:1: tests/chip/support may not include "
       "../../vxu/vx_helper.h (tests/vxu/vx_helper.h)"},
      {"tests/chip/host/host_test.cpp", "#include <chip/types/chip_type.h>",
       "tests/chip/host/host_test.cpp:1: tests/chip/host may not include chip/types/chip_type.h "
       "(hosts include the front door, chip/chip.h)"},
      // Sources in a folder no row holds, a new engine folder among them.
      {"extra/thing.cpp", "#include <vector>", "extra/thing.cpp: in no room of the layer table"},
      {"chip/newpart/part.cpp", "#include \"chip/util/util.h\"",
       "chip/newpart/part.cpp: in no room of the layer table"},
      // Includes that name no file, a file outside the tree, or two files.
      {"chip/vm/x.cpp", "#include \"nothing.h\"",
       "chip/vm/x.cpp:1: \"nothing.h\" names no file of the tree"},
      {"chip/vm/x.cpp", "#include \"../../../outside.h\"",
       "chip/vm/x.cpp:1: ../../../outside.h names {outside}, outside the tree"},
      {"tests/Classes/x_test.cpp", "#include \"common.h\"",
       "tests/Classes/x_test.cpp:1: common.h names both tests/chip/support/common.h and "
       "tests/support/common.h"},
      // SDL in the engine.
      {"chip/emit/e.cpp", "#include <SDL2/SDL.h>",
       "chip/emit/e.cpp:1: the engine may not include <SDL2/SDL.h>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.include);
    const fs::path root = baseTree(n++);
    write(root / c.file, std::string(c.include) + "\n");
    std::string report = c.report;
    const std::size_t at = report.find("{outside}");
    if (at != std::string::npos) {
      report.replace(at, 9, fs::canonical(root / ".." / "outside.h").string());
    }
    const CheckRun run = runCheck(root);
    if (report.empty()) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_NE(run.output.find(" 0 bad edge(s)\n"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(("\n" + run.output).find("\n" + report + "\n"), std::string::npos) << run.output;
    }
  }
}

TEST(LayerCheck, AFolderReachedThroughALinkIsJudgedByItsRealFolder) {
  const fs::path root = baseTree(100);
  fs::create_directory_symlink("../vm", root / "chip/util/runtime");
  write(root / "chip/util/up.h", "#include \"runtime/chip_vm.h\"\n");
  const CheckRun run = runCheck(root);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("chip/util/up.h:1: chip/util may not include runtime/chip_vm.h "
                            "(chip/vm/chip_vm.h)\n"),
            std::string::npos)
      << run.output;
}
