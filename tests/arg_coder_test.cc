// The argument coder: the coding of each byte, and the two programs around it.
#include "arg_coder.h"

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

bool holds_metachar(const std::string& text) {
  return text.find_first_of(";<>|\\\"") != std::string::npos;
}

// The web front end's counterparts, written from the README's table: what it codes
// tqArgUnpack must decode, and what tqArgPack codes it must decode.
std::string front_end_encode(std::string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = static_cast<char>(static_cast<unsigned char>(text[i]) + i + 256 - ARG_DECODE_BASE);
    for (int k = 0; k < ARG_METACHAR_COUNT; ++k)
      if (c == ARG_METACHARS[k]) c = ARG_CONTROL_CODES[k];
    text[i] = c;
  }
  return text;
}

std::string front_end_decode(std::string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    for (int k = 0; k < ARG_METACHAR_COUNT; ++k)
      if (c == ARG_CONTROL_CODES[k]) c = ARG_METACHARS[k];
    text[i] = static_cast<char>(static_cast<unsigned char>(c) - i + 256 - ARG_ENCODE_BASE);
  }
  return text;
}

std::string coded(void (*code)(std::string&), std::string text) {
  code(text);
  return text;
}

run_result run_coder(const std::string& program, const std::vector<std::string>& args) {
  return run_command(program_path(program), args, {{"PATH", "/usr/bin:/bin"}});
}

}  // namespace

TEST(EncodeArg, NoMetacharacterForAnyByteAtAnyPosition) {
  // Every byte value at every position of a 256-cycle, so every shifted value occurs.
  for (int b = 1; b < 256; ++b) {
    const std::string text(300, static_cast<char>(b));
    const std::string out = coded(encode_arg, text);
    SCOPED_TRACE(b);
    EXPECT_FALSE(holds_metachar(out));
  }
}

TEST(EncodeArg, ShiftsByPositionAndSubstitutes) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"abc", "dfh"},  // 'a'+0+3, 'b'+1+3, 'c'+2+3
      {"8", "\x01"},   // shifts to ';'
      {"9", "\x02"},
      {";", "\x03"},  // '<' and '>'
      {"y", "\x04"},
      {"Y", "\x05"},     // '|' and '\'
      {"\x1f", "\x06"},  // '"'
      {"", ""},
      {"ab\xfb"
       "cd",
       "df"},  // codes to 0 at position 2: the text ends there
      {"\xfd"
       "abc",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, coded(encode_arg, c.text));
  }
}

TEST(EncodeArg, ShiftRepeatsEvery256Positions) {
  // Filler bytes that all code to '5', so the text never reaches a 0; 'a' at 0, 1 and 256.
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(50 - i));
  text[0] = text[1] = text[256] = 'a';
  const std::string out = coded(encode_arg, text);
  ASSERT_EQ(300u, out.size());
  EXPECT_EQ('d', out[0]);
  EXPECT_EQ('e', out[1]);
  EXPECT_EQ('d', out[256]);
  EXPECT_EQ('5', out[299]);
}

TEST(DecodeArg, SubstitutesBackThenShiftsEveryByte) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"\x01", "@"},    // ';' - 0 + 5
      {"\x06", "'"},    // '"' + 5
      {"a\x05", "f`"},  // 'a'+5, '\' - 1 + 5
      {"\xfb"
       "x",
       ""},  // decodes to 0 at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, coded(decode_arg, c.text));
  }
}

TEST(ArgCoder, PartnersOfTheFrontEndCounterparts) {
  const std::string texts[] = {"Printer jams; see \"tray 2\" | <a> > b \\ c",
                               "$(touch pwned) `id` 'x'", "plain"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(holds_metachar(front_end_encode(t)));
    EXPECT_EQ(t, coded(decode_arg, front_end_encode(t)));
    EXPECT_EQ(t, front_end_decode(coded(encode_arg, t)));
    // Packed and unpacked by the two programs, every character moves by the sum of the bases.
    std::string moved = t;
    for (char& ch : moved) ch = static_cast<char>(ch + ARG_ENCODE_BASE + ARG_DECODE_BASE);
    EXPECT_EQ(moved, coded(decode_arg, coded(encode_arg, t)));
  }
}

TEST(ArgCoderPrograms, PrintTheFirstArgumentCoded) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const run_result r = run_coder("tqArgPack", {all, "ignored"});
  EXPECT_EQ(0, r.status);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ('\n', r.out.back());
  EXPECT_EQ(coded(encode_arg, all) + "\n", r.out);
  EXPECT_FALSE(holds_metachar(r.out));

  const run_result u = run_coder("tqArgUnpack", {front_end_encode("a \"b\"; c"), "x"});
  EXPECT_EQ(0, u.status);
  EXPECT_EQ("a \"b\"; c\n", u.out);
}

TEST(ArgCoderPrograms, EmptyMissingAndHelpArguments) {
  for (const char* program : {"tqArgPack", "tqArgUnpack"}) {
    SCOPED_TRACE(program);
    run_result r = run_coder(program, {});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);

    r = run_coder(program, {""});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("\n", r.out);

    r = run_coder(program, {"-help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(usage_line(program_path(program), "** There are no parameters to this command **"),
              r.err);
  }
}
