// The one command-line parser of every `contour` subcommand, so that all of
// them take their options the same way, as GNU tools do: "--name VALUE" and
// "--name=VALUE"; a short form "-n VALUE" or "-nVALUE" for the options that
// have one, and short switches grouped in one word ("-rq", and "-rqj4" or
// "-rqj 4" when the last one takes a value); "--help" or "-h"; "--" to end
// the options (an operand may then start with "-"), and "-" alone as an
// operand. A repeated option keeps its last value, whichever form gave it.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace contour::cli {

struct OptionSpec {
    std::string_view name;  // with its dashes, e.g. "--workdir"
    bool takesValue = true;  // false for a switch such as "--recursive"
    char shortName = 0;      // e.g. 'o' for "-o"; 0 when there is no short form
};

struct Words {
    // By the long name ("--out" also for "-o"): value, "" for a switch.
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> operands;
    bool help = false;

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    std::optional<std::string> value(std::string_view name) const;
};

struct ParsedWords {
    std::optional<Words> words;
    std::string error;  // set when words is empty
};

ParsedWords parseWords(const std::vector<std::string>& words, std::span<const OptionSpec> options);

// A whole number from `lowest` to `highest`, all of `text`.
std::optional<long> parseWholeNumber(std::string_view text, long lowest, long highest);

// Tells the user on standard error what is wrong and where the usage is:
//   contour COMMAND: MESSAGE
//   Run 'contour COMMAND --help' for usage.
// and returns the usage exit status.
int usageError(std::string_view command, const std::string& message);

}  // namespace contour::cli
