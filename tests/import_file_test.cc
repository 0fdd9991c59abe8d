/*
 * Checks the steps of an import one by one without starting a program: splitting headers, coding
 * blanks, escaping quotes, finding the installation in a path, reading the number from a
 * registration's reply and copying descriptions. The string functions run on literal inputs,
 * several of them in tables whose failing row SCOPED_TRACE names. The stream functions work as a
 * pair on one FILE: copy_description consumes a description together with its terminator line, so
 * that read_import_header, called next, starts at the following record. Test input goes into a
 * tmpfile, which has to be rewound between writing and reading.
 */
#include "import_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using strings = std::vector<std::string>;

// An empty field moves the later ones up: "hw|3||Title" gives three fields with Title in the
// submitter's place, so a caller notices the gap by the count alone. Text after the fifth field is
// dropped, not joined to it.
TEST(SplitImportHeader, EmptyFieldsAreSkippedAndAFifthIsTheLast) {
  const struct {
    const char* line;
    strings fields;
  } cases[] = {
      {"hw|3|ann|Printer jams|bob carol", {"hw", "3", "ann", "Printer jams", "bob carol"}},
      {"hw|3|ann|Printer jams", {"hw", "3", "ann", "Printer jams"}},
      {"hw||3|ann|Title", {"hw", "3", "ann", "Title"}},
      {"|hw|3|ann|Title|", {"hw", "3", "ann", "Title"}},
      {"hw|3||Title", {"hw", "3", "Title"}},
      {"a|b|c|d|e|f|g", {"a", "b", "c", "d", "e"}},
      {"", {}},
      {"x y|2|u|\"quoted\" $(touch f)", {"x y", "2", "u", "\"quoted\" $(touch f)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.fields, split_import_header(c.line));
  }
}

// Blanks in a row are coded one by one, so two of them become "__b__b" and their number is kept. A
// tab is not a blank here.
TEST(CodeExtraWord, EachBlankBecomesThreeCharacters) {
  EXPECT_EQ("network__bprinter__b__b2", code_extra_word("network printer  2"));
  EXPECT_EQ("plain", code_extra_word("plain"));
  EXPECT_EQ("tab\tstays", code_extra_word("tab\tstays"));
}

TEST(EscapeQuotes, BackslashBeforeEachDoubleQuote) {
  EXPECT_EQ("say \\\"hi\\\" 'x'", escape_quotes("say \"hi\" 'x'"));
  EXPECT_EQ("", escape_quotes(""));
}

// An empty installation is still a result: "/db/p" gives "", while a path without a component
// named exactly "db" gives no value. The "-" keeps the two apart.
TEST(InstallationOf, CutBeforeTheFirstDbComponent) {
  EXPECT_EQ("/vrkinst", installation_of("/vrkinst/db/helpdesk").value_or("-"));
  EXPECT_EQ("/a", installation_of("/a/db/b/db/c").value_or("-"));
  EXPECT_EQ("", installation_of("/db/p").value_or("-"));
  EXPECT_FALSE(installation_of("/srv/projects/helpdesk"));
  EXPECT_FALSE(installation_of("/srv/mydb/x"));
}

// Words may be separated by newlines and tabs as well. Zero, a negative number and one too large
// for an int all count as no number.
TEST(RegistrationNumber, LeadingDigitsOfTheThirdWord) {
  const struct {
    const char* reply;
    std::optional<int> number;
  } cases[] = {
      {"Entry number 12 registered\n", 12},
      {"Entry\nnumber\t\t7.\n", 7},
      {"a b 42abc", 42},
      {"a b", std::nullopt},
      {"", std::nullopt},
      {"a b abc", std::nullopt},
      {"a b 0", std::nullopt},
      {"a b -3", std::nullopt},
      {"a b 99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(c.number, registration_number(c.reply));
  }
}

namespace {

// What one copy leaves behind; next_header has a meaning only when header_found is true.
struct description_result {
  std::string copied;
  std::string next_header;
  bool header_found;
};

description_result copy_from(const std::string& text) {
  description_result r;
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  char* buffer = nullptr;
  std::size_t size = 0;
  // The memory stream sets buffer and size when it is flushed or closed, so it is closed before
  // they are read. The buffer then belongs to the caller, who frees it.
  std::FILE* out = open_memstream(&buffer, &size);
  EXPECT_TRUE(copy_description(in, out));
  std::fclose(out);
  r.copied.assign(buffer, size);
  std::free(buffer);
  r.header_found = read_import_header(in, &r.next_header);
  std::fclose(in);
  return r;
}

}  // namespace

TEST(CopyDescription, UpToTheTerminatorOrTheEnd) {
  const struct {
    const char* name;
    const char* file;
    const char* copied;
    const char* next;
    bool found;
  } cases[] = {
      {"terminated", "line 1\n  line 2\n_EOF_\nx|1|u|T\n", "line 1\n  line 2\n", "x|1|u|T", true},
      {"at the end", "only\nlines", "only\nlines", "", false},
      {"empty description", "_EOF_\nnext\n", "", "next", true},
      {"terminator is a whole line", " _EOF_\n_EOF_x\n.\n_EOF_\n", " _EOF_\n_EOF_x\n.\n", "",
       false},
      {"crlf", "a\r\n_EOF_\r\nnext\r\n", "a\n", "next", true},
      {"last line is the terminator", "a\n_EOF_", "a\n", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const description_result r = copy_from(c.file);
    EXPECT_EQ(c.copied, r.copied);
    EXPECT_EQ(c.found, r.header_found);
    if (c.found) {
      EXPECT_EQ(c.next, r.next_header);
    }
  }
}

// A null output drops the text but must still read it; otherwise "d1" would be taken for the next
// header.
TEST(CopyDescription, WithoutOutputStillFindsTheNextHeader) {
  std::FILE* in = std::tmpfile();
  const std::string text = "d1\nd2\n_EOF_\nnext|2|u|T\n";
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  EXPECT_TRUE(copy_description(in, nullptr));
  std::string header;
  ASSERT_TRUE(read_import_header(in, &header));
  EXPECT_EQ("next|2|u|T", header);
  std::fclose(in);
}

TEST(ReadImportHeader, DropsOnlyTheLineEnd) {
  std::FILE* in = std::tmpfile();
  const std::string text = "a|1|u|T\r\nb|2|u|bob";
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  std::string line;
  ASSERT_TRUE(read_import_header(in, &line));
  EXPECT_EQ("a|1|u|T", line);
  // A last header without a newline keeps its last character.
  ASSERT_TRUE(read_import_header(in, &line));
  EXPECT_EQ("b|2|u|bob", line);
  EXPECT_FALSE(read_import_header(in, &line));
  std::fclose(in);
}
