// The scanner: spellings, literals, comments and position bookkeeping.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chip/front/chip_absyn.h"
#include "chip/front/chip_parse.h"
#include "chip/front/chip_tab.h"
#include "chip/util/chip_errmsg.h"

namespace {

// One entry of the table below: a source text and the token kind the scanner must return for it
// alone.
struct Spelling {
  const char* text;
  int kind;
};

// Every operator, punctuation and keyword spelling with its token.
const Spelling kSpellings[] = {
    {"++", T_PLUSPLUS}, {"--", T_MINUSMINUS}, {"#(", T_POUND_PAREN}, {"%(", T_PERCENT_PAREN},
    {",", T_COMMA}, {":", T_COLON}, {".", T_DOT}, {";", T_SEMICOLON},
    {"+", T_PLUS}, {"-", T_MINUS}, {"*", T_TIMES}, {"/", T_DIVIDE}, {"%", T_PERCENT},
    {"#", T_POUND}, {"$", T_DOLLAR}, {"::", T_COLONCOLON},
    {"==", T_EQ}, {"!=", T_NEQ}, {"<", T_LT}, {">", T_GT}, {"<=", T_LE}, {">=", T_GE},
    {"&&", T_AND}, {"||", T_OR}, {"&", T_S_AND}, {"|", T_S_OR}, {"^", T_S_XOR},
    {">>", T_SHIFT_RIGHT}, {"<<", T_SHIFT_LEFT}, {"=", T_ASSIGN},
    {"(", T_LPAREN}, {")", T_RPAREN}, {"[", T_LBRACK}, {"]", T_RBRACK}, {"{", T_LBRACE}, {"}", T_RBRACE},
    {"?", T_QUESTION}, {"!", T_EXCLAMATION}, {"~", T_TILDE}, {"=>", T_CHIP},
    {"=<", T_UNCHIP}, {"!=>", T_UNCHIP}, {"=^", T_UPCHIP}, {"@=>", T_AT_CHIP},
    {"+=>", T_PLUS_CHIP}, {"-=>", T_MINUS_CHIP}, {"*=>", T_TIMES_CHIP}, {"/=>", T_DIVIDE_CHIP},
    {"&=>", T_S_AND_CHIP}, {"|=>", T_S_OR_CHIP}, {"^=>", T_S_XOR_CHIP},
    {">>=>", T_SHIFT_RIGHT_CHIP}, {"<<=>", T_SHIFT_LEFT_CHIP}, {"%=>", T_PERCENT_CHIP},
    {"@", T_AT_SYM}, {"@@", T_ATAT_SYM}, {"->", T_ARROW_RIGHT}, {"<-", T_ARROW_LEFT},
    {"<<<", T_L_HACK}, {">>>", T_R_HACK},
    {"for", T_FOR}, {"while", T_WHILE}, {"until", T_UNTIL}, {"repeat", T_REPEAT},
    {"continue", T_CONTINUE}, {"break", T_BREAK}, {"if", T_IF}, {"else", T_ELSE}, {"do", T_DO},
    {"return", T_RETURN}, {"function", T_FUNCTION}, {"fun", T_FUNCTION}, {"new", T_NEW},
    {"class", T_CLASS}, {"interface", T_INTERFACE}, {"extends", T_EXTENDS},
    {"implements", T_IMPLEMENTS}, {"public", T_PUBLIC}, {"protected", T_PROTECTED},
    {"private", T_PRIVATE}, {"static", T_STATIC}, {"pure", T_PURE}, {"const", T_CONST},
    {"spork", T_SPORK}, {"typeof", T_TYPEOF},
};

// Renders a token kind as its spelling, from a map built once on first call. Since emplace keeps
// the first entry for a kind, a kind with two spellings renders as the earlier one: T_UNCHIP is
// "=<" even when scanned from "!=>", and T_FUNCTION is "function" for "fun". A kind not in the
// table renders as "<n>" with its number.
std::string kind_text(int kind) {
  static const std::map<int, std::string> names = [] {
    std::map<int, std::string> m;
    for (const Spelling& s : kSpellings) m.emplace(s.kind, s.text);
    return m;
  }();
  auto it = names.find(kind);
  return it != names.end() ? it->second : "<" + std::to_string(kind) + ">";
}

// Reads yylval, which holds the value of the token just scanned, so it must be called before the
// next yylex() overwrites it.
std::string value_text(int kind) {
  switch (kind) {
    case T_ID: return std::string("id:") + yylval.sval;
    case T_STRING: return std::string("str:") + yylval.sval;
    case T_INT: return "int:" + std::to_string(yylval.ival);
    // to_chars gives the shortest text that reads back as the same double, so 1.0 renders as "1",
    // 0.5 as "0.5" and infinity as "inf".
    case T_FLOAT: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof(buf), yylval.fval);
      return "float:" + std::string(buf, res.ptr);
    }
  }
  return kind_text(kind);
}

// Scans a whole source; each token renders as its spelling, or as
// kind:value for identifiers and literals. Observers can look at the scanner
// state after each token.
template <typename Observer>
std::string lex_with(const std::string& source, Observer observe) {
  // fmemopen needs a writable buffer, so the source is copied; the copy must outlive f, which is
  // closed only at the end.
  std::string buffer = source;
  FILE* f = fmemopen(buffer.data(), buffer.size(), "r");
  // Identifier and string texts are allocated in the current pool, so a fresh pool is made current
  // for the scan and the previous one restored afterwards.
  a_Pool pool = new_pool();
  a_Pool previous = set_current_pool(pool);
  // The file name given here is what error messages carry, as in "[lex.chip]:line(1).char(3):
  // illegal token".
  EM_reset("lex.chip", f);
  chip_lex_begin(f);
  std::string out;
  // The cap of 1000 tokens keeps a scanner that never returns 0 from hanging the test; a longer
  // source would be cut short.
  for (int n = 0; n < 1000; n++) {
    int kind = yylex();
    if (kind == 0) break;
    if (!out.empty()) out += " ";
    out += value_text(kind);
    // The observer runs after the token is rendered but before the next scan, so it sees the
    // scanner state left by this token.
    observe(kind);
  }
  // The pool is deleted only after the scanner has ended and the previous pool is back; every text
  // taken from yylval has been copied into out by then.
  chip_lex_end();
  set_current_pool(previous);
  delete_pool(pool);
  std::fclose(f);
  return out;
}

std::string lex(const std::string& source) {
  return lex_with(source, [](int) {});
}

// Leaves the error module without a current file, as it was found.
class LexerTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_parse(); }
};

// Comparing the whole vector of kinds fails a spelling that the scanner splits into two tokens as
// well as one that gives the wrong kind.
TEST_F(LexerTest, EverySpellingGivesItsToken) {
  for (const Spelling& s : kSpellings) {
    std::vector<int> kinds;
    lex_with(s.text, [&](int kind) { kinds.push_back(kind); });
    EXPECT_EQ(kinds, std::vector<int>{s.kind}) << s.text;
  }
}

TEST_F(LexerTest, TokensAndLiterals) {
  struct Case {
    const char* source;
    const char* tokens;
  } cases[] = {
      // integers: hexadecimal, octal with 0c, and decimal (a leading 0 is not octal)
      {"0x1F 0X1fL 31 0c17 017 12uL", "int:31 int:31 int:31 int:15 int:17 int:12"},
      {"0xFFFFFFFF 2147483648 4294967297", "int:-1 int:-2147483648 int:1"},
      {"0x 0c8", "int:0 id:x int:0 id:c8"},
      // floats have no exponent form
      {"1. .5 3.25", "float:1 float:0.5 float:3.25"},
      {"1.e3", "float:1 id:e3"},
      {"1e5", "int:1 id:e5"},
      {"a.5", "id:a float:0.5"},
      // identifiers and keywords
      {"sizeof same funny for_ _x9", "id:sizeof id:same id:funny id:for_ id:_x9"},
      {"fun function", "function function"},
      // longest match among operators
      {">>=> <<<a>>> !=> =< --> <--x", ">>=> <<< id:a >>> =< =< -- >"},
      {"a<-b->c", "id:a <- id:b -> id:c"},
      {"x@=>y", "id:x @=> id:y"},
      {"a@@b", "id:a @@ id:b"},
      // strings keep their escapes
      {R"("a\"b" "t\t" "")", R"(str:a\"b str:t\t str:)"},
      {"\"two\nlines\"", "str:two\nlines"},
      // comments
      {"a//b\nc", "id:a id:c"},
      {"x <-- note\ny", "id:x id:y"},
      {"x <-y", "id:x <- id:y"},
      {"a/* b\n c */d", "id:a id:d"},
      {"a/**/b/***/c", "id:a id:b id:c"},
      {"a /* never closed", "id:a"},
      {"a /*/ b */ c", "id:a id:c"},
      {"a // c\r b", "id:a id:b"},
      // blanks, tabs, CR-LF and newlines separate
      {"a\tb\r\nc\nd", "id:a id:b id:c id:d"},
  };
  // Each case compares the whole rendered line, so a missing or extra token fails. For example
  // "4294967297" expects int:1, that is 2^32 + 1 taken modulo 2^32 as a signed int, and "0x" gives
  // int:0 followed by id:x.
  for (const Case& c : cases) EXPECT_EQ(lex(c.source), c.tokens) << c.source;
}

TEST_F(LexerTest, FloatLiteralsBeyondTheDoubleRange) {
  // The value of the text, rounded: beyond the largest double it is
  // infinity, below the smallest subnormal 0, and subnormals are kept.
  const std::string zeros309(309, '0');
  const struct {
    std::string source;
    const char* tokens;
  } cases[] = {
      {"1" + zeros309 + ".0", "float:inf"},
      {"00" + std::string(400, '9') + ".", "float:inf"},
      {"17976931348623157" + std::string(292, '0') + ".0", "float:1.7976931348623157e+308"},
      {"0." + std::string(319, '0') + "1", "float:1e-320"},
      {"0." + std::string(400, '0') + "1", "float:0"},
      {"000." + std::string(330, '0') + "9", "float:0"},
  };
  // The size is streamed instead of the source, which runs to hundreds of characters. Traced: "1"
  // with 309 zeros is 1e309, above the largest double near 1.8e308, hence inf; 1e-320 is a
  // subnormal and is kept; 1e-401 is below the smallest subnormal and rounds to 0.
  for (const auto& c : cases) EXPECT_EQ(lex(c.source), c.tokens) << c.source.size();
}

TEST_F(LexerTest, IllegalCharactersAreReportedAndSkipped) {
  struct Case {
    const char* source;
    const char* tokens;
    const char* error;
  } cases[] = {
      {"a ` b", "id:a id:b", "[lex.chip]:line(1).char(3): illegal token"},
      {"a\rb", "id:a id:b", "[lex.chip]:line(1).char(2): illegal token"},
      {"x\n 'y'", "id:x id:y", "[lex.chip]:line(2).char(4): illegal token"},
      {"\"open", "id:open", "[lex.chip]:line(1).char(1): illegal token"},
      {"ok\\", "id:ok", "[lex.chip]:line(1).char(3): illegal token"},
      {"\"bad\\\nx\"", "id:bad id:x", "[lex.chip]:line(2).char(2): illegal token"},
      // an unclosed string whose quotes stand escaped: each quote is illegal
      // up to the backslash where the string fails; after it strings open again
      {"\"\\\"\\\"x\\\n\"ok\"", "id:x str:ok", "[lex.chip]:line(1).char(7): illegal token"},
  };
  for (const Case& c : cases) {
    // The message is reset before each case so that a case reporting nothing cannot pass on the
    // previous case's text.
    std::snprintf(g_lasterror, sizeof(g_lasterror), "(none)");
    EXPECT_EQ(lex(c.source), c.tokens) << c.source;
    EXPECT_STREQ(g_lasterror, c.error) << c.source;
    EXPECT_TRUE(anyErrors) << c.source;
  }
}

// Tokens far longer than the scanner's buffer (comments, strings,
// identifiers of megabytes) come out whole, and so does what follows them.
// (How the time grows with their length is measured in bench/.)
TEST_F(LexerTest, TokensLongerThanTheBufferComeOutWhole) {
  // 1 << 20 is 1,048,576 characters of 'x'.
  const std::string body(1 << 20, 'x');
  struct Case {
    std::string source;
    std::string tokens;
  } cases[] = {
      {"a /*" + body + "*/ b", "id:a id:b"},
      {"a //" + body + "\nb", "id:a id:b"},
      {"\"" + body + "\" b", "str:" + body + " id:b"},
      {"a " + body + " b", "id:a id:" + body + " id:b"},
      {"a /*" + body, "id:a"},
  };
  // The last case is a comment never closed, which must end the scan without losing the identifier
  // before it.
  for (const Case& c : cases) {
    std::string out = lex(c.source);
    // The test uses a plain boolean check instead of EXPECT_EQ, so a failure prints only the first
    // 8 characters and the size of the output, not megabytes of text.
    EXPECT_TRUE(out == c.tokens) << c.source.substr(0, 8) << ": " << out.size() << " bytes";
  }
}

TEST_F(LexerTest, PositionsAndLinesFollowEveryCharacter) {
  // The scanner's state after each token: where the token began, the position just past it, and
  // its line.
  struct Seen {
    int tok_pos;
    int char_pos;
    int line;
  };
  struct Case {
    const char* source;
    std::vector<Seen> seen;
    int lines_at_end;
  } cases[] = {
      {"ab  cd", {{1, 3, 1}, {5, 7, 1}}, 1},
      {"a\r\nb\nc", {{1, 2, 1}, {4, 5, 2}, {6, 7, 3}}, 3},
      {"a\rb", {{1, 2, 1}, {3, 4, 1}}, 1},
      {"/* 1\n2\n */ x", {{12, 13, 3}}, 3},
      {"// c\nx", {{6, 7, 2}}, 2},
      {"\"a\nb\" c", {{1, 6, 2}, {7, 8, 2}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<Seen> seen;
    lex_with(c.source, [&](int) { seen.push_back({EM_tokPos, char_pos, EM_lineNum}); });
    ASSERT_EQ(seen.size(), c.seen.size()) << c.source;
    for (size_t i = 0; i < seen.size(); i++) {
      EXPECT_EQ(seen[i].tok_pos, c.seen[i].tok_pos) << c.source << " token " << i;
      EXPECT_EQ(seen[i].char_pos, c.seen[i].char_pos) << c.source << " token " << i;
      EXPECT_EQ(seen[i].line, c.seen[i].line) << c.source << " token " << i;
    }
    EXPECT_EQ(EM_lineNum, c.lines_at_end) << c.source;
    EXPECT_EQ(char_pos, 1) << "end of input resets the position: " << c.source;
  }
}

// The abandoned scan below is begun and ended without EM_reset after one token, so only its
// leftover position could shift the next source.
TEST_F(LexerTest, EachSourceStartsAtPositionOne) {
  lex("abc def");  // ends normally
  // a scan abandoned half-way must not shift the next source
  std::string buffer = "first second";
  FILE* f = fmemopen(buffer.data(), buffer.size(), "r");
  a_Pool pool = new_pool();
  a_Pool previous = set_current_pool(pool);
  chip_lex_begin(f);
  ASSERT_EQ(yylex(), T_ID);
  chip_lex_end();
  set_current_pool(previous);
  delete_pool(pool);
  std::fclose(f);

  std::vector<int> starts;
  lex_with("x y", [&](int) { starts.push_back(EM_tokPos); });
  // "x y" must report x at 1 and y at 3, as a first scan would.
  EXPECT_EQ(starts, (std::vector<int>{1, 3}));
}

TEST_F(LexerTest, IdentifierAndStringTextsAreFreshCopies) {
  // The pointers stay valid after chip_lex_end because they live in the pool until delete_pool.
  std::vector<c_str> texts;
  std::string buffer = "name \"text\"";
  FILE* f = fmemopen(buffer.data(), buffer.size(), "r");
  a_Pool pool = new_pool();
  a_Pool previous = set_current_pool(pool);
  chip_lex_begin(f);
  while (int kind = yylex()) {
    if (kind == T_ID || kind == T_STRING) texts.push_back(yylval.sval);
  }
  chip_lex_end();
  set_current_pool(previous);
  buffer.assign(buffer.size(), '#');  // the copies do not point into the source
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_STREQ(texts[0], "name");
  EXPECT_STREQ(texts[1], "text");
  EXPECT_EQ(pool_block_count(pool), 2u);  // owned by the tree's pool
  delete_pool(pool);
  std::fclose(f);
}

}  // namespace
