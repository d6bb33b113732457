// The manual page converter (tools/md2man.cpp) on small pages: each Markdown
// construct of the subset must give the roff written out below by hand, and
// groff must read that roff without a warning; an input outside the subset
// must stop the conversion, name its line and leave no page behind.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

constexpr const char* kHeader = "% T(1) | Manual\n";

struct Conversion {
    int status = -1;
    std::string page;   // empty when no page was written
    std::string error;  // standard error
};

// Runs md2man on `markdown` in `dir`, writing dir/page.1.
Conversion convert(const fs::path& dir, const std::string& markdown) {
    writeFile(dir / "page.md", markdown);
    const std::string command = std::string("'") + MD2MAN_BIN + "' --source 'S 1' '" +
                                (dir / "page.md").string() + "' '" + (dir / "page.1").string() +
                                "' 2> '" + (dir / "error.txt").string() + "'";
    const int raw = std::system(command.c_str());
    Conversion result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (fs::exists(dir / "page.1")) result.page = readFile(dir / "page.1");
    result.error = readFile(dir / "error.txt");
    return result;
}

// The page without its preprocessor line, comment and .TH line: what the
// Markdown body became.
std::string bodyOf(const std::string& page) {
    const auto header = page.find(".TH ");
    if (header == std::string::npos) return page;
    return page.substr(page.find('\n', header) + 1);
}

// What groff says on standard error about `page`, read as a man page with
// tables and every warning on.
std::string groffWarnings(const fs::path& dir) {
    const std::string command = "groff -t -man -ww -z -Tutf8 '" + (dir / "page.1").string() +
                                "' 2> '" + (dir / "groff.txt").string() + "'";
    if (std::system(command.c_str()) != 0) return "groff failed";
    return readFile(dir / "groff.txt");
}

struct ConstructCase {
    const char* name;
    const char* markdown;  // after the header line
    const char* roff;      // the body expected
};

// Test names show the case's name rather than its bytes.
void PrintTo(const ConstructCase& row, std::ostream* out) { *out << row.name; }

class ManConverter : public ::testing::TestWithParam<ConstructCase> {};

TEST_P(ManConverter, GivesTheRoffOfEachConstruct) {
    TempDir dir;
    const Conversion result = convert(dir.path(), std::string(kHeader) + GetParam().markdown);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(bodyOf(result.page), GetParam().roff);
    EXPECT_EQ(groffWarnings(dir.path()), "");
}

const ConstructCase kConstructs[] = {
    {"Backslashes",
     "a \\ b, C:\\dir and \\*not italic\\*, \\`not code\\`\n",
     ".PP\na \\e b, C:\\edir and *not italic*, \\(ganot code\\(ga\n"},
    {"LeadingDotsAndApostrophes",
     "text\n.hidden file\n'quoted'\n  .indented too\n",
     ".PP\ntext\n\\&.hidden file\n\\&'quoted'\n\\&.indented too\n"},
    {"OptionHyphens",
     "Use --out DIR, --skip-done, -h or -- here;\n"
     "a well-known 1-4 range (-x)\ncontour - draws\n",
     ".PP\nUse \\-\\-out DIR, \\-\\-skip\\-done, \\-h or \\-\\- here;\n"
     "a well-known 1-4 range (\\-x)\ncontour \\- draws\n"},
    {"CodeSpans",
     "Run `contour --out 'x'` now, or ``a`b`` at once\n",
     ".PP\nRun \\fB\\%contour \\-\\-out \\(aqx\\(aq\\fR now, or \\fB\\%a\\(gab\\fR at once\n"},
    {"BoldAndItalic",
     "**bold *both* bold** *it*, 2 * 3 **`--code`**\n",
     ".PP\n\\fBbold \\f(BIboth\\fB bold\\fR \\fIit\\fR, 2 * 3 \\fB\\%\\-\\-code\\fR\n"},
    {"MarkupAcrossLines",
     "*one\ntwo* `a\nb`\n",
     ".PP\n\\fIone\ntwo\\fR \\fB\\%a\nb\\fR\n"},
    {"FencedCode",
     "```sh\n.start -x \\n 'q'\n\n  indented\n```\n",
     ".PP\n.RS 4\n.nf\n\\&.start \\-x \\en \\(aqq\\(aq\n\\&\n  indented\n.fi\n.RE\n"},
    {"IndentedCode",
     "para\n\n    code -a\n\n      more\n\nafter\n",
     ".PP\npara\n.PP\n.RS 4\n.nf\ncode \\-a\n\\&\n  more\n.fi\n.RE\n.PP\nafter\n"},
    {"DefinitionList",
     "`--out` *DIR*\n: Write to\n  DIR.\n\n-h\n: Help.\n",
     ".TP\n\\fB\\%\\-\\-out\\fR \\fIDIR\\fR\nWrite to\nDIR.\n.TP\n\\-h\nHelp.\n"},
    {"DefinitionsEndAParagraph",
     "Some text\nterm\n: meaning\n",
     ".PP\nSome text\n.TP\nterm\nmeaning\n"},
    {"BulletList",
     "- one\n  more\n* two\n\nafter\n",
     ".IP \\(bu 2\none\nmore\n.IP \\(bu 2\ntwo\n.PP\nafter\n"},
    {"Headings",
     "# EXIT STATUS\n## Say \"hi\" to `-x`\n",
     ".SH \"EXIT STATUS\"\n.SS \"Say \\(dqhi\\(dq to \\fB\\%\\-x\\fR\"\n"},
    {"HardLineBreak",
     "one\\\ntwo\\\nthree\\\n",
     ".PP\none\n.br\ntwo\n.br\nthree\\e\n"},
    {"NonAscii",
     "6000 \xC3\x97 4000 \xE2\x80\xA6 `\xC3\xA9`\n",
     ".PP\n6000 \\[u00D7] 4000 \\[u2026] \\fB\\%\\[u00E9]\\fR\n"},
    {"NarrowTable",
     "| a | b | c |\n|---|--:|:-:|\n| 1 | `x|y` | c\\|d |\n| _ | .5 | |\n",
     ".PP\n.TS\nbox;\nlB rB cB\nl r c.\na\tb\tc\n_\n1\t\\fB\\%x|y\\fR\tc|d\n\\&_\t\\&.5\t\n.TE\n"
     ".sp\n"},
    {"WideTable",
     "| Status | Meaning |\n|---|---|\n"
     "| 0 | every result was written, for every image of the batch, and nothing failed |\n",
     ".PP\n.TS\nbox;\nlB lBx\nl lx.\nStatus\tT{\nMeaning\nT}\n_\n"
     "0\tT{\nevery result was written, for every image of the batch, and nothing failed\nT}\n"
     ".TE\n.sp\n"},
};

INSTANTIATE_TEST_SUITE_P(Constructs, ManConverter, ::testing::ValuesIn(kConstructs),
                         [](const auto& param) { return std::string(param.param.name); });

struct RefusalCase {
    const char* name;
    const char* markdown;  // the whole page
    const char* where;     // ":LINE: message" expected on standard error
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

class ManConverterRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ManConverterRefusal, NamesTheLineAndWritesNoPage) {
    TempDir dir;
    const Conversion result = convert(dir.path(), GetParam().markdown);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.error.find(GetParam().where), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(dir.path() / "page.1"));
    EXPECT_FALSE(fs::exists(dir.path() / "page.1.tmp"));
}

const RefusalCase kRefusals[] = {
    {"NoHeader", "# NAME\n", ":1: the first line must be"},
    {"UnclosedCode", "% T(1)\n\ntext `open\n", ":3: unclosed ` code span"},
    {"UnclosedBold", "% T(1)\n\nfirst\n**bold\n\nnext\n", ":4: unclosed **"},
    {"UnclosedItalic", "% T(1)\n\n*it\n", ":3: unclosed *"},
    {"DeepHeading", "% T(1)\n### deep\n", ":2: only # and ## headings"},
    {"DefinitionWithoutTerm", "% T(1)\n\n: orphan\n", ":3: a ': ' definition needs a term"},
    {"TwoDefinitions", "% T(1)\nterm\n: one\n: two\n", ":4: one ': ' definition per term"},
    {"RaggedTable", "% T(1)\n| a | b |\n|---|---|\n| 1 |\n", ":4: this row has 1 cells"},
    {"UnclosedFence", "% T(1)\n```\ncode\n", ":2: unclosed ``` code block"},
    {"InvalidUtf8", "% T(1)\n\nbad \xFF byte\n", ":3: invalid UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, ManConverterRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& param) { return std::string(param.param.name); });

// The header line becomes .TH with the footer given on the command line, and
// a page with a table asks man(1) for tbl on its first line.
TEST(ManConverterPage, HeaderAndTblRequest) {
    TempDir dir;
    const Conversion plain = convert(dir.path(), "% CONTOUR(1) | User Commands\n\ntext\n");
    ASSERT_EQ(plain.status, 0) << plain.error;
    EXPECT_NE(plain.page.find("\n.TH \"CONTOUR\" \"1\" \"\" \"S 1\" \"User Commands\"\n"),
              std::string::npos)
        << plain.page;
    EXPECT_NE(plain.page.rfind("'\\\" t\n", 0), 0u) << "no table, no tbl";

    const Conversion tabled = convert(dir.path(), "% T(1)\n| a |\n|---|\n| 1 |\n");
    ASSERT_EQ(tabled.status, 0) << tabled.error;
    EXPECT_EQ(tabled.page.rfind("'\\\" t\n", 0), 0u) << tabled.page;
}

}  // namespace
