// Every type a script can name once the engine has loaded its modules:
// declaring one, declaring an array of them and `new` of one either make
// objects the program goes on with, or are refused by the compiler at the
// line; none stops the engine. The names come from the global namespace,
// so a type added later is covered as soon as it is registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chip/front/chip_symbol.h"
#include "chip/types/chip_type.h"
#include "engine_support.h"
#include "log_capture.h"

namespace {

// The names of the global namespace's types that a script can write (the
// hidden ones begin with '@').
std::vector<std::string> nameable_types(Chip_Env* env) {
  std::vector<std::string> names;
  const Chip_Scope<Chip_Type*>& types = env->global()->type;
  auto add = [&](const Chip_Scope<Chip_Type*>::Level& level) {
    for (const auto& entry : level) {
      const char* name = S_name(entry.first);
      if (name[0] != '@') names.push_back(name);
    }
  };
  for (const Chip_Scope<Chip_Type*>::Level* level : types.scope) add(*level);
  add(types.commit_map);
  return names;
}

class BuiltinTypesTest : public EngineTest {};

}  // namespace

TEST_F(BuiltinTypesTest, EveryNameableTypeDeclaresOrIsRefusedAtItsLine) {
  const std::vector<std::string> names = nameable_types(compiler->env);
  // The base classes and those of every module.
  ASSERT_GT(names.size(), 100u);
  for (const std::string& name : names) {
    for (const std::string& form : {name + " x;", name + " xs[2];", "new " + name + ";"}) {
      SCOPED_TRACE(form);
      const std::string source = "// " + name + "\n" + form + "\n<<< \"made\" >>>;\n";
      t_CPBOOL compiled = FALSE;
      const std::vector<std::string> lines = printed_lines([&] {
        compiled = compiler->go("types.chip", nullptr, source.c_str());
        if (!compiled) return;
        vm->spork(compiler->output(), nullptr);
        vm->run(16);
      });
      if (compiled) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), "\"made\" : (string)"), lines.end());
        EXPECT_EQ(vm->num_shreds(), 0u);
      } else {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("[types.chip]:line(2): ", 0), 0u) << lines[0];
      }
    }
  }
}
