// Operator typing rules: the result table, the implicit conversions, the
// chip operators, the protected assignment targets and the cast rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/front/chip_absyn.h"
#include "chip/types/chip_import.h"
#include "chip/types/chip_type.h"
#include "chip/types/chip_type_op.h"
#include "log_capture.h"
#include "type_check_support.h"
#include "xxx_module_support.h"

// Fixture that calls the operator checker directly on hand-built operands and reads the verdict
// back as one comparable string.
class TypeOpTest : public TypeCheckTest {
 protected:
  // The base setup runs first, then a new pool is made current for the whole test;
  // set_current_pool returns the pool it replaces, which is kept in `previous`.
  void SetUp() override {
    TypeCheckTest::SetUp();
    pool = new_pool();
    previous = set_current_pool(pool);
  }
  // Undoes SetUp in reverse order: the earlier pool is made current again before this one is
  // deleted, so the current pool never refers to a deleted one, and the base teardown runs last.
  void TearDown() override {
    set_current_pool(previous);
    delete_pool(pool);
    TypeCheckTest::TearDown();
  }

  // A type by name; each trailing "[]" adds an array dimension.
  Chip_Type* type(std::string name) {
    // Strips "[]" suffixes from the end and counts them: "int[][]" gives depth 2 and base name
    // "int". The size > 2 test leaves a bare "[]" as a name instead of emptying it.
    unsigned long depth = 0;
    while (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
      depth++;
      name.resize(name.size() - 2);
    }
    // "null" is not looked up by name; it maps straight to t_null.
    Chip_Type* base = name == "null" ? &t_null : env->global()->lookup_type(name, 1);
    // A missing name is recorded as a failure but the test goes on; nullptr is then returned and
    // no array is built.
    EXPECT_NE(base, nullptr) << name;
    if (!base || depth == 0) return base;
    // All dimensions are given in one call: for "float[][]" the depth is 2 and the base is float.
    return new_array_type(env, &t_array, depth, base, env->global());
  }

  // An operand of the given type: a variable `x` (kind ""), a literal value
  // ("#"), or the named keyword or global value (its value recorded as the
  // checker records it).
  a_Exp operand(const std::string& type_name, const std::string& kind = "") {
    a_Exp e;
    if (kind == "#") {
      e = new_exp_from_int(0, 1);
    } else {
      // Any other kind is the identifier itself, e.g. "now" or "pi", and carries that name's
      // global value, which the protected-target cases depend on; a plain "x" gets no value
      // assigned here.
      e = new_exp_from_id(kind.empty() ? "x" : kind.c_str(), 1);
      if (!kind.empty()) e->primary.value = env->global()->lookup_value(kind, 1);
    }
    // The type always comes from type_name, whatever the kind, so `pi` can be given type int as
    // well as float.
    e->type = type(type_name);
    return e;
  }

  // Runs one operator and describes the outcome: the result's name, then
  // " L>t" / " R>t" for an operand converted to t and " R@" for a right
  // operand marked as an address; or "!" and the messages (without their
  // position), joined by " / ".
  std::string outcome(int op, a_Exp lhs, a_Exp rhs) {
    a_Exp_Binary_ binary{};
    binary.lhs = lhs;
    binary.op = op;
    binary.rhs = rhs;
    binary.line_no = 1;
    Chip_Type* result = nullptr;
    // Everything the checker prints during the call is captured as lines; a null result means the
    // operator was refused.
    std::vector<std::string> lines =
        printed_lines([&] { result = type_engine_check_op(env, op, lhs, rhs, &binary); });
    std::string text;
    if (result) {
      // An accepted operator must print nothing; the streamed lines[0] is only evaluated when the
      // expectation fails, that is when lines is non-empty.
      EXPECT_TRUE(lines.empty()) << lines[0];
      text = result->display_name();
      // Marks are read from the operand nodes after the call: int + float gives result float with
      // lhs->cast_to float, so "float L>float".
      if (lhs->cast_to) text += " L>" + lhs->cast_to->display_name();
      if (rhs->cast_to) text += " R>" + rhs->cast_to->display_name();
      // emit_var set on the right operand shows as " R@", which accepted assigning operators and
      // => into a variable produce.
      if (rhs->emit_var) text += " R@";
      return text;
    }
    text = "!";
    for (size_t i = 0; i < lines.size(); i++) {
      // Cuts each message after "line(1): ", whose length is 9, so "...line(1): cannot resolve
      // ..." becomes "cannot resolve ..."; a line without it fails the expectation and is kept
      // whole.
      size_t at = lines[i].find("line(1): ");
      EXPECT_NE(at, std::string::npos) << lines[i];
      // Messages follow the "!" with no separator before the first and " / " between the rest,
      // e.g. "!first / second".
      text += (i ? " / " : "") + lines[i].substr(at == std::string::npos ? 0 : at + 9);
    }
    return text;
  }

  // The pool made current in SetUp; `previous` is the one it replaced, restored in TearDown.
  a_Pool pool = nullptr;
  a_Pool previous = nullptr;
};

namespace {

// One operator check: op applied to operands of types left and right, with the string outcome() is
// expected to return.
struct OpCase {
  int op;
  const char* left;
  const char* right;
  std::string expected;
  // Kinds are the strings operand() takes; right_kind comes before left_kind, so a case that sets
  // only left_kind must still spell right_kind as "".
  const char* right_kind = "";  // see operand()
  const char* left_kind = "";
};

}  // namespace

// Cases named by operand types alone; the kinds stay "" except in the IO case, whose left operand
// is a literal.
TEST_F(TypeOpTest, ArithmeticComparisonAndBitwiseOperators) {
  // Patterns the table pins: mixed int and float convert the int side, int * dur converts the int
  // to float rather than dur, '+' with a string converts an Object or Event side to string but
  // refuses a dur, and << on an array converts the appended value to the element type, e.g.
  // float[] << int gives "float[] R>float".
  const std::vector<OpCase> cases = {
      // + (with the string rules and conversions)
      {ae_op_plus, "int", "int", "int"},
      {ae_op_plus, "float", "float", "float"},
      {ae_op_plus, "int", "float", "float L>float"},
      {ae_op_plus, "float", "int", "float R>float"},
      {ae_op_plus, "dur", "dur", "dur"},
      {ae_op_plus, "dur", "time", "time"},
      {ae_op_plus, "time", "dur", "time"},
      {ae_op_plus, "complex", "complex", "complex"},
      {ae_op_plus, "int", "complex", "complex L>complex"},
      {ae_op_plus, "float", "polar", "polar L>polar"},
      {ae_op_plus, "polar", "int", "polar R>polar"},
      {ae_op_plus, "string", "int", "string"},
      {ae_op_plus, "int", "string", "string"},
      {ae_op_plus, "string", "float", "string"},
      {ae_op_plus, "string", "string", "string"},
      {ae_op_plus, "Object", "string", "string L>string"},
      {ae_op_plus, "string", "Event", "string R>string"},
      {ae_op_plus, "time", "time", "!cannot resolve operator '+' on types 'time' and 'time'"},
      {ae_op_plus, "complex", "polar",
       "!cannot resolve operator '+' on types 'complex' and 'polar'"},
      {ae_op_plus, "Object", "Object", "!cannot perform '+' on object references..."},
      {ae_op_plus, "string", "dur", "!cannot perform '+' on object references..."},
      {ae_op_plus, "int[]", "int", "!cannot perform '+' on object references..."},
      // -
      {ae_op_minus, "time", "time", "dur"},
      {ae_op_minus, "time", "dur", "time"},
      {ae_op_minus, "int", "float", "float L>float"},
      {ae_op_minus, "dur", "time", "!cannot resolve operator '-' on types 'dur' and 'time'"},
      {ae_op_minus, "Object", "Object", "!cannot perform '-' on object references..."},
      {ae_op_minus, "int", "string", "!cannot perform '-' on object references..."},
      // * and /
      {ae_op_times, "int", "dur", "dur L>float"},
      {ae_op_times, "dur", "int", "dur R>float"},
      {ae_op_times, "float", "dur", "dur"},
      {ae_op_times, "dur", "float", "dur"},
      {ae_op_times, "dur", "dur", "!cannot resolve operator '*' on types 'dur' and 'dur'"},
      {ae_op_divide, "dur", "dur", "float"},
      {ae_op_divide, "time", "dur", "float"},
      {ae_op_divide, "dur", "int", "dur R>float"},
      {ae_op_divide, "dur", "float", "dur"},
      {ae_op_divide, "int", "dur", "!cannot resolve operator '/' on types 'int' and 'dur'"},
      {ae_op_divide, "polar", "polar", "polar"},
      // %
      {ae_op_percent, "float", "int", "float R>float"},
      {ae_op_percent, "int", "int", "int"},
      {ae_op_percent, "time", "dur", "dur"},
      {ae_op_percent, "dur", "time", "!cannot resolve operator '%' on types 'dur' and 'time'"},
      // comparisons
      {ae_op_eq, "int", "int", "int"},
      {ae_op_eq, "int", "float", "int L>float"},
      {ae_op_lt, "dur", "dur", "int"},
      {ae_op_ge, "complex", "complex",
       "!cannot resolve operator '>=' on types 'complex' and 'complex'"},
      {ae_op_eq, "polar", "polar", "!cannot resolve operator '==' on types 'polar' and 'polar'"},
      {ae_op_neq, "int", "complex", "!cannot resolve operator '!=' on types 'int' and 'complex'"},
      {ae_op_lt, "string", "string", "int"},
      {ae_op_le, "string", "null", "int"},
      {ae_op_gt, "Object", "Object", "!cannot resolve operator '>' on types 'Object' and 'Object'"},
      {ae_op_lt, "Event", "string", "!cannot resolve operator '<' on types 'Event' and 'string'"},
      {ae_op_neq, "Object", "string", "int"},
      {ae_op_eq, "null", "Event", "int"},
      {ae_op_eq, "int", "string", "!cannot resolve operator '==' on types 'int' and 'string'"},
      {ae_op_lt, "time", "dur", "!cannot resolve operator '<' on types 'time' and 'dur'"},
      // logical and bitwise
      {ae_op_and, "int", "int", "int"},
      {ae_op_s_xor, "int", "int", "int"},
      {ae_op_s_or, "int[]", "int", "!cannot resolve operator '|' on types 'int[]' and 'int'"},
      {ae_op_or, "int[]", "int", "!cannot resolve operator '||' on types 'int[]' and 'int'"},
      {ae_op_or, "float", "int", "!cannot resolve operator '||' on types 'float' and 'int'"},
      {ae_op_shift_right, "int", "int", "int"},
      {ae_op_shift_right, "int[]", "int",
       "!cannot resolve operator '>>' on types 'int[]' and 'int'"},
      // << appends to arrays
      {ae_op_shift_left, "int", "int", "int"},
      {ae_op_shift_left, "float[]", "int", "float[] R>float"},
      {ae_op_shift_left, "complex[]", "polar", "complex[] R>complex"},
      {ae_op_shift_left, "polar[]", "float", "polar[] R>polar"},
      {ae_op_shift_left, "Object[]", "string", "Object[]"},
      {ae_op_shift_left, "int[][]", "int[]", "int[][]"},
      {ae_op_shift_left, "int[][]", "int",
       "!cannot resolve operator '<<' on types 'int[][]' and 'int'"},
      {ae_op_shift_left, "int[]", "float",
       "!cannot resolve operator '<<' on types 'int[]' and 'float'"},
      // stream operators on IO
      {ae_op_arrow_left, "IO", "int", "IO"},
      {ae_op_arrow_right, "FileIO", "string", "FileIO"},
      {ae_op_arrow_right, "IO", "float", "!cannot perform I/O assignment via '->' to non-mutable value",
       "", "#"},
  };
  // Each case builds new operand nodes, so cast_to and emit_var marks set while checking one case
  // cannot carry into the next.
  for (const OpCase& c : cases) {
    EXPECT_EQ(outcome(c.op, operand(c.left, c.left_kind), operand(c.right, c.right_kind)),
              c.expected)
        << op2str(c.op) << " " << c.left << ", " << c.right;
  }
}

// Accepted assigning operators mark the right operand as an address (R@); a literal on the right
// ("#") is refused as not mutable.
TEST_F(TypeOpTest, AssigningOperators) {
  // The table is not symmetric: int +=> string gives string but string +=> int is refused, and
  // float +=> int is refused though int +=> float converts the left side.
  const std::vector<OpCase> cases = {
      {ae_op_plus_chip, "int", "int", "int R@"},
      {ae_op_plus_chip, "int", "float", "float L>float R@"},
      {ae_op_plus_chip, "int", "complex", "complex L>complex R@"},
      {ae_op_plus_chip, "float", "polar", "polar L>polar R@"},
      {ae_op_plus_chip, "dur", "time", "time R@"},
      {ae_op_plus_chip, "Object", "string", "string L>string R@"},
      {ae_op_plus_chip, "int", "string", "string R@"},
      {ae_op_plus_chip, "string", "string", "string R@"},
      {ae_op_plus_chip, "string", "int", "!cannot resolve operator '+=>' on types 'string' and 'int'"},
      {ae_op_plus_chip, "string", "float",
       "!cannot resolve operator '+=>' on types 'string' and 'float'"},
      {ae_op_times_chip, "dur", "float", "!cannot resolve operator '*=>' on types 'dur' and 'float'"},
      {ae_op_times_chip, "float", "float", "float R@"},
      {ae_op_shift_left_chip, "int[]", "int",
       "!cannot resolve operator '<<=>' on types 'int[]' and 'int'"},
      {ae_op_s_xor_chip, "int[]", "int", "!cannot resolve operator '^=>' on types 'int[]' and 'int'"},
      {ae_op_plus_chip, "float", "int",
       "!cannot resolve operator '+=>' on types 'float' and 'int'"},
      {ae_op_minus_chip, "dur", "time", "time R@"},
      {ae_op_minus_chip, "time", "time",
       "!cannot resolve operator '-=>' on types 'time' and 'time'"},
      {ae_op_minus_chip, "Event", "Event", "!cannot perform '-=>' on object references..."},
      {ae_op_times_chip, "float", "dur", "dur R@"},
      {ae_op_divide_chip, "float", "dur", "dur R@"},
      {ae_op_divide_chip, "dur", "float",
       "!cannot resolve operator '/=>' on types 'dur' and 'float'"},
      {ae_op_percent_chip, "dur", "dur", "dur R@"},
      {ae_op_percent_chip, "time", "dur",
       "!cannot resolve operator '%=>' on types 'time' and 'dur'"},
      {ae_op_s_and_chip, "int", "int", "int R@"},
      {ae_op_shift_left_chip, "int", "int", "int R@"},
      {ae_op_plus_chip, "int", "int",
       "!cannot assign '+=>' on types 'int' +=> 'int'... / "
       "...(reason: --- right-side operand is not mutable)",
       "#"},
  };
  for (const OpCase& c : cases) {
    EXPECT_EQ(outcome(c.op, operand(c.left, c.left_kind), operand(c.right, c.right_kind)),
              c.expected)
        << op2str(c.op) << " " << c.left << ", " << c.right;
  }
}

// `=>` between unit generators asks the classes' registered input and
// output counts, inherited through parents: the multichannel classes of the
// xxx module (UGen_Multi takes no input, nor does ADC), and two classes
// registered here, one without outputs and its subclass that keeps them.
TEST_F(TypeOpTest, UnitGeneratorLinksNeedAnOutputAndAnInput) {
  // The module must load before any case runs, since several cases name its classes; ASSERT ends
  // the test if loading fails.
  ASSERT_TRUE(load_xxx_module(env, 16000));
  // Sink takes one input and gives no output; QuietSink passes CHIP_IMPORT_KEEP for both counts
  // and keeps Sink's, which is why "QuietSink => DAC" reports no output. Sink comes first because
  // QuietSink names it as parent.
  const struct {
    const char* name;
    const char* parent;
    unsigned long ins, outs;
  } classes[] = {{"Sink", "UGen", 1, 0},
                 {"QuietSink", "Sink", CHIP_IMPORT_KEEP, CHIP_IMPORT_KEEP}};
  for (const auto& c : classes) {
    // Each class is opened with its name, parent name, the global namespace and its counts, and
    // closed by type_engine_import_class_end before the next one is opened.
    ASSERT_NE(type_engine_import_ugen_begin(env, c.name, c.parent, env->global(), nullptr, nullptr,
                                            nullptr, nullptr, c.ins, c.outs),
              nullptr);
    ASSERT_TRUE(type_engine_import_class_end(env));
  }
  // Commits the new classes to the global scope before the cases look them up through type().
  env->global()->commit();
  // Messages as outcome() returns them: a leading "!" and no position.
  auto no_input = [](const char* type) {
    return std::string("!ugen's of type '") + type +
           "' have no input - cannot => from another ugen...";
  };
  auto no_output = [](const char* type) {
    return std::string("!ugen's of type '") + type +
           "' have no output - cannot => to another ugen...";
  };
  // Gain => Sink passes since Sink has an input though no output; an accepted link yields the
  // right operand's type with no R@. Where both sides fail, as in Sink => ADC, the missing output
  // is what is reported.
  const std::vector<OpCase> cases = {
      {ae_op_chip, "Gain", "Gain", "Gain"},
      {ae_op_chip, "Gain", "DAC", "DAC"},
      {ae_op_chip, "ADC", "Gain", "Gain"},
      {ae_op_chip, "UGen_Multi", "DAC", "DAC"},
      {ae_op_chip, "Pan2", "UGen_Stereo", "UGen_Stereo"},
      {ae_op_chip, "Gain", "Sink", "Sink"},
      {ae_op_chip, "Gain", "UGen_Multi", no_input("UGen_Multi")},
      {ae_op_chip, "UGen_Multi", "UGen_Multi", no_input("UGen_Multi")},
      {ae_op_chip, "Gain", "ADC", no_input("ADC")},
      {ae_op_chip, "DAC", "ADC", no_input("ADC")},
      {ae_op_chip, "Sink", "Gain", no_output("Sink")},
      {ae_op_chip, "QuietSink", "DAC", no_output("QuietSink")},
      {ae_op_chip, "Sink", "ADC", no_output("Sink")},
  };
  for (const OpCase& c : cases) {
    EXPECT_EQ(outcome(c.op, operand(c.left), operand(c.right)), c.expected)
        << c.left << " => " << c.right;
  }
  // Called after the last case, so every case above still finds the module's classes.
  xxx_forget_types();
}

TEST_F(TypeOpTest, ChipOperators) {
  // A target named "now" behaves unlike a plain time variable: dur => now and Event => now give
  // time without R@, while dur => a time variable is refused; string and Object refusals carry a
  // second note line.
  const std::vector<OpCase> cases = {
      // =>
      {ae_op_chip, "int", "int", "int R@"},
      {ae_op_chip, "int", "float", "float L>float R@"},
      {ae_op_chip, "int", "polar", "polar L>polar R@"},
      {ae_op_chip, "string", "string", "string R@"},
      {ae_op_chip, "string", "Object",
       "!cannot resolve operator '=>' on types 'string' and 'Object'... / "
       "...(note: a string is copied into a 'string' variable only)"},
      {ae_op_chip, "null", "Object", "Object R@"},
      {ae_op_chip, "time", "time", "time R@", "now"},
      {ae_op_chip, "dur", "time", "time", "now"},
      {ae_op_chip, "Event", "time", "time", "now"},
      {ae_op_chip, "UGen", "UAna", "UAna"},
      {ae_op_chip, "dur", "time", "!cannot resolve operator '=>' on types 'dur' and 'time'..."},
      {ae_op_chip, "float", "int", "!cannot resolve operator '=>' on types 'float' and 'int'..."},
      {ae_op_chip, "Object", "Object",
       "!cannot resolve operator '=>' on types 'Object' and 'Object'... / "
       "...(note: use '@=>' for object reference assignment)"},
      {ae_op_chip, "int", "int",
       "!cannot chip/assign '=>' on types 'int' => 'int'... / "
       "...(reason: right-side operand is not mutable)",
       "#"},
      // @=>
      {ae_op_at_chip, "Object", "Object", "Object R@"},
      {ae_op_at_chip, "Event", "Object", "Object R@"},
      {ae_op_at_chip, "string", "Object",
       "!cannot assign '@=>' on types 'string' @=> 'Object'... / "
       "...(reason: --- a string is copied into a 'string' variable only)"},
      {ae_op_at_chip, "null", "string", "string R@"},
      {ae_op_at_chip, "null", "Event", "Event R@"},
      {ae_op_at_chip, "int", "float", "float L>float R@"},
      {ae_op_at_chip, "Object", "string",
       "!cannot assign '@=>' on types 'Object' @=> 'string'... / "
       "...(reason: --- incompatible types for assignment)"},
      {ae_op_at_chip, "float", "int",
       "!cannot assign '@=>' on types 'float' @=> 'int'... / "
       "...(reason: --- incompatible types for assignment)"},
      {ae_op_at_chip, "Object", "Object",
       "!cannot assign '@=>' on types 'Object' @=> 'Object'... / "
       "...(reason: --- right-side operand is not mutable)",
       "#"},
      // =< and =^
      {ae_op_unchip, "UGen", "UGen", "UGen"},
      {ae_op_unchip, "int", "UGen",
       "!no suitable resolution for binary operator '=<'... / ...on types 'int' and 'UGen'"},
      {ae_op_upchip, "UAna", "UAna", "UAna"},
      {ae_op_upchip, "UGen", "UAna",
       "!no suitable resolution for binary operator '=^'... / ...on types 'UGen' and 'UAna'"},
  };
  // right_kind is in the failure trace because several cases differ only in it, such as dur =>
  // time with and without now.
  for (const OpCase& c : cases) {
    EXPECT_EQ(outcome(c.op, operand(c.left, c.left_kind), operand(c.right, c.right_kind)),
              c.expected)
        << op2str(c.op) << " " << c.left << ", " << c.right << " " << c.right_kind;
  }
}

// The target is the right operand's kind, and the refusal names that value whatever the types, so
// even int => pi is refused as a constant though int => float converts.
TEST_F(TypeOpTest, ConstantsReservedValuesAndNowAreProtectedTargets) {
  // Second message line appended to each refused assignment to now below.
  const std::string now_note =
      " / ...(note: 'now' accepts only '=>' of a time, dur or Event, and '+=>' of a dur)";
  // +=> of a dur into now is accepted with R@; -=>, @=> and /=> into now are refused with the
  // note.
  const std::vector<OpCase> cases = {
      {ae_op_chip, "int", "int", "!cannot assign to constant value 'true'", "true"},
      {ae_op_chip, "float", "float", "!cannot assign to constant value 'pi'", "pi"},
      {ae_op_chip, "int", "float", "!cannot assign to constant value 'pi'", "pi"},
      {ae_op_chip, "dur", "dur", "!cannot assign to constant value 'second'", "second"},
      {ae_op_at_chip, "dur", "dur", "!cannot assign to constant value 'samp'", "samp"},
      {ae_op_plus_chip, "float", "float", "!cannot assign to constant value 'pi'", "pi"},
      {ae_op_times_chip, "float", "dur", "!cannot assign to constant value 'ms'", "ms"},
      {ae_op_s_or_chip, "int", "int", "!cannot assign to constant value 'false'", "false"},
      {ae_op_chip, "int", "int", "!cannot assign to reserved value 'maybe'", "maybe"},
      // now: => of a time, dur or Event, +=> of a dur; nothing else.
      {ae_op_plus_chip, "dur", "time", "time R@", "now"},
      {ae_op_minus_chip, "dur", "time",
       "!cannot assign to 'now' with '-=>'..." + now_note, "now"},
      {ae_op_at_chip, "time", "time",
       "!cannot assign to 'now' with '@=>'..." + now_note, "now"},
      {ae_op_divide_chip, "float", "time",
       "!cannot assign to 'now' with '/=>'..." + now_note, "now"},
  };
  for (const OpCase& c : cases) {
    EXPECT_EQ(outcome(c.op, operand(c.left, c.left_kind), operand(c.right, c.right_kind)),
              c.expected)
        << op2str(c.op) << " " << c.left << ", " << c.right_kind;
  }
}

// Operand shapes refused or accepted apart from their types: declarations of several variables,
// and operand lists chained through next.
TEST_F(TypeOpTest, OperandShapes) {
  // A multi-variable declaration on either side.
  a_Exp decl = new_exp_decl(nullptr, nullptr, 0, 1);
  decl->type = &t_int;
  decl->decl.num_var_decls = 2;
  // With two declared variables, => into the declaration is refused.
  EXPECT_EQ(outcome(ae_op_chip, operand("int"), decl),
            "!cannot '=>' from/to a multi-variable declaration");
  // The same node is reused with one variable; emit_var is cleared first so the R@ in the result
  // comes from this check and not from earlier state.
  decl->decl.num_var_decls = 1;
  decl->emit_var = FALSE;
  EXPECT_EQ(outcome(ae_op_chip, operand("int"), decl), "int R@");

  // Lists: only => takes a list on the left (and only into a function).
  a_Exp list = operand("int");
  // Chaining through next turns `list` into a two-value list.
  list->next = operand("int");
  EXPECT_EQ(outcome(ae_op_plus, list, operand("int")),
            "!multi-value (+) operation not supported/implemented...");
  // The same list node is reused; => from a list is refused here because the right side is a plain
  // int variable, not a function.
  EXPECT_EQ(outcome(ae_op_chip, list, operand("int")),
            "!multi-value (=>) operation not supported/implemented...");
  // A list on the right side of => is refused as well.
  a_Exp rlist = operand("int");
  rlist->next = operand("int");
  EXPECT_EQ(outcome(ae_op_chip, operand("int"), rlist),
            "!multi-value (=>) operation not supported/implemented...");
}

// Whole sources through check_program; unlike outcome(), the messages keep their
// "[test.chip]:line(N): " prefix, N being the line of the operator.
TEST_F(TypeOpTest, WholeProgramsThroughTheChecker) {
  struct Case {
    const char* source;
    bool ok;
    std::vector<std::string> lines;
  };
  // Covers what single operands cannot: a list passed to a function, a chained =>, functions and
  // methods as constant targets of @=>, and an append to a zero-length float array.
  const std::vector<Case> cases = {
      {"fun int f(int a, int b) { return a + b; }\n(1, 2) => f;", true, {}},
      {"fun int f(float a) { return 1; }\n2 => f => int r;", true, {}},
      {"int a; int b; int c;\n(a, b) => c;",
       false,
       {"[test.chip]:line(2): multi-value (=>) operation not supported/implemented..."}},
      {"int a, b;\n1 => int c, d;",
       false,
       {"[test.chip]:line(2): cannot '=>' from/to a multi-variable declaration"}},
      {"Object o;\no => Object p;",
       false,
       {"[test.chip]:line(2): cannot resolve operator '=>' on types 'Object' and 'Object'...",
        "[test.chip]:line(2): ...(note: use '@=>' for object reference assignment)"}},
      {"5::ms => now; Event e; e => now; now + 1::second => now; 2::ms +=> now;", true, {}},
      {"1::samp => second;", false, {"[test.chip]:line(1): cannot assign to constant value 'second'"}},
      {"dur d;\nd -=> now;",
       false,
       {"[test.chip]:line(2): cannot assign to 'now' with '-=>'...",
        "[test.chip]:line(2): ...(note: 'now' accepts only '=>' of a time, dur or Event, and "
        "'+=>' of a dur)"}},
      {"fun void f() {}\nfun void g() {}\ng @=> f;",
       false,
       {"[test.chip]:line(3): cannot assign to constant value 'f'"}},
      {"class K { fun void m() {} }\nK k;\nfun void g() {}\ng @=> k.m;",
       false,
       {"[test.chip]:line(4): cannot assign to constant value 'm'"}},
      {"float x[0];\nx << 3;\nint y;\n1 +=> y;", true, {}},
      {"1 +=> 2;",
       false,
       {"[test.chip]:line(1): cannot assign '+=>' on types 'int' +=> 'int'...",
        "[test.chip]:line(1): ...(reason: --- right-side operand is not mutable)"}},
  };
  // A case needs both the verdict and the exact printed lines; an accepted program must print
  // nothing.
  for (const Case& c : cases) {
    CheckResult r = check_program(c.source);
    EXPECT_EQ(r.ok, c.ok) << c.source;
    EXPECT_EQ(r.lines, c.lines) << c.source;
  }
}

// Casts are judged by the engine's validity test alone, with no expression built.
TEST_F(TypeOpTest, CastValidity) {
  struct Case {
    const char* to;
    const char* from;
    bool valid;
  };
  // Each entry reads to, from, and the rule is not symmetric: complex from float is valid but
  // float from complex is not, null casts to Event but not to int, and float[] from int[] is
  // refused.
  const std::vector<Case> cases = {
      {"float", "int", true},     {"int", "float", true},      {"complex", "int", true},
      {"complex", "float", true}, {"complex", "polar", true},  {"polar", "int", true},
      {"polar", "float", true},   {"polar", "complex", true},  {"Object", "string", true},
      {"string", "Object", true}, {"Event", "null", true},     {"Object", "int[]", true},
      {"UGen", "UAna", true},     {"UAna", "UGen", true},      {"int", "int", true},
      {"float", "complex", false}, {"int", "polar", false},    {"float", "dur", false},
      {"dur", "float", false},    {"time", "dur", false},      {"string", "int", false},
      {"int", "string", false},   {"UGen", "Event", false},    {"float[]", "int[]", false},
      {"int", "null", false},
  };
  for (const Case& c : cases) {
    // type() builds both types, arrays included; "to" is passed before "from", and the result is
    // compared with TRUE to get a bool.
    EXPECT_EQ(type_engine_check_cast_valid(env, type(c.to), type(c.from)) == TRUE, c.valid)
        << c.from << " $ " << c.to;
  }
}
