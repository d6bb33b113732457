// The command-line parser every subcommand shares: the short options as GNU
// tools take them (a value in the same word or the next, switches grouped),
// beside the long ones, and the words it refuses.
#include <gtest/gtest.h>

#include "options.hpp"

namespace {

using contour::cli::OptionSpec;

// Options of the shape `contour levels` has: two short options with values,
// two short switches, and a long option with neither.
constexpr OptionSpec kOptions[] = {
    {"--out", true, 'o'},       {"--jobs", true, 'j'}, {"--recursive", false, 'r'},
    {"--quiet", false, 'q'},    {"--workdir"},
};

using Options = std::map<std::string, std::string, std::less<>>;

struct WordsCase {
    std::string name;
    std::vector<std::string> words;
    Options options;  // by long name
    std::vector<std::string> operands;
    bool help = false;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class ShortOptions : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ShortOptions, MeanWhatTheirLongFormsMean) {
    const auto parsed = contour::cli::parseWords(GetParam().words, kOptions);
    ASSERT_TRUE(parsed.words) << parsed.error;
    EXPECT_EQ(parsed.words->options, GetParam().options);
    EXPECT_EQ(parsed.words->operands, GetParam().operands);
    EXPECT_EQ(parsed.words->help, GetParam().help);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortOptions,
    ::testing::Values(
        WordsCase{"ValueInTheNextWord", {"-j", "4", "a.png"}, {{"--jobs", "4"}}, {"a.png"}},
        WordsCase{"ValueInTheSameWord", {"a.png", "-j4", "-oruns"},
                  {{"--jobs", "4"}, {"--out", "runs"}}, {"a.png"}},
        WordsCase{"GroupedSwitches", {"-rq"}, {{"--recursive", ""}, {"--quiet", ""}}, {}},
        WordsCase{"GroupEndingInAValue", {"-rqj4"},
                  {{"--recursive", ""}, {"--quiet", ""}, {"--jobs", "4"}}, {}},
        WordsCase{"GroupEndingInAnOptionWhoseValueIsNext", {"-qo", "runs", "a.png"},
                  {{"--quiet", ""}, {"--out", "runs"}}, {"a.png"}},
        // As with GNU getopt: what follows an option that takes a value is its
        // value, even a word that starts with a dash or an equals sign.
        WordsCase{"ValueThatStartsWithADash", {"-o", "-r"}, {{"--out", "-r"}}, {}},
        WordsCase{"ValueThatStartsWithEquals", {"-o=x"}, {{"--out", "=x"}}, {}},
        WordsCase{"ShortAndLongFormsOverrideEachOther", {"-j", "2", "--jobs=3", "--out", "a", "-ob"},
                  {{"--jobs", "3"}, {"--out", "b"}}, {}},
        WordsCase{"HelpInAGroup", {"-rh"}, {{"--recursive", ""}}, {}, true},
        WordsCase{"DashAloneIsAnOperand", {"-", "-q"}, {{"--quiet", ""}}, {"-"}},
        WordsCase{"NothingIsAnOptionAfterDoubleDash", {"-q", "--", "-rq", "-j4"}, {{"--quiet", ""}},
                  {"-rq", "-j4"}}),
    [](const ::testing::TestParamInfo<WordsCase>& testCase) { return testCase.param.name; });

struct RefusedOptionCase {
    std::string name;
    std::vector<std::string> words;
    std::string error;
};

void PrintTo(const RefusedOptionCase& c, std::ostream* os) { *os << c.name; }

class RefusedShortOptions : public ::testing::TestWithParam<RefusedOptionCase> {};

TEST_P(RefusedShortOptions, SayWhichLetterIsWrong) {
    const auto parsed = contour::cli::parseWords(GetParam().words, kOptions);
    EXPECT_FALSE(parsed.words);
    EXPECT_EQ(parsed.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedShortOptions,
    ::testing::Values(
        RefusedOptionCase{"UnknownLetter", {"-x"}, "unknown option '-x'"},
        RefusedOptionCase{"UnknownLetterInAGroup", {"-rqx"}, "unknown option '-x'"},
        // A switch takes no value: the digit is read as one more option.
        RefusedOptionCase{"SwitchFollowedByADigit", {"-r4"}, "unknown option '-4'"},
        // --workdir has no short form.
        RefusedOptionCase{"LongOptionWithoutAShortForm", {"-w", "dir"}, "unknown option '-w'"},
        RefusedOptionCase{"ValueMissingAtTheEnd", {"a.png", "-j"}, "-j (--jobs) needs a value"},
        RefusedOptionCase{"ValueMissingAtTheEndOfAGroup", {"-rqo"}, "-o (--out) needs a value"},
        RefusedOptionCase{"EmptyValue", {"-o", ""}, "-o (--out) needs a non-empty value"}),
    [](const ::testing::TestParamInfo<RefusedOptionCase>& testCase) { return testCase.param.name; });

}  // namespace
