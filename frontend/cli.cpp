// Parsing of the run and batch command lines.
#include "cli.hpp"

#include "options.hpp"

namespace contour {

namespace {

// Turns the words of a run or batch command line into RunArguments, or into an error text with no
// arguments. Words are split by the shared parser, then values are converted, then the combination
// of options is checked. The first problem found ends the parse.
ParsedRunArguments failure(std::string message) { return {std::nullopt, std::move(message)}; }

constexpr cli::OptionSpec kRunOptions[] = {{"--workdir"}, {"--out"}, {"--jobs"}};

// Returns the first problem, or an empty string when there is none. The order decides the message:
// one image with --workdir and --jobs but no --out is told that --jobs needs --out.
std::string checkCombination(const RunArguments& arguments) {
    if (arguments.images.empty()) return "no image given";
    if (arguments.outDir && arguments.workdir)
        return "--workdir and --out cannot be combined (a batch makes one working directory per "
               "image inside --out)";
    if (!arguments.outDir && arguments.jobs)
        return "--jobs needs --out DIR (it applies to batches)";
    if (!arguments.outDir && arguments.images.size() > 1)
        return "several images need --out DIR (each image gets its own working directory there)";
    return "";
}

}  // namespace

ParsedRunArguments parseRunArguments(const std::vector<std::string>& words) {
    const cli::ParsedWords parsed = cli::parseWords(words, kRunOptions);
    if (!parsed.words) return failure(parsed.error);
    RunArguments arguments;
    arguments.help = parsed.words->help;
    for (const auto& operand : parsed.words->operands) arguments.images.emplace_back(operand);
    if (auto workdir = parsed.words->value("--workdir")) arguments.workdir = *workdir;
    if (auto out = parsed.words->value("--out")) arguments.outDir = *out;
    if (auto jobs = parsed.words->value("--jobs")) {
        const auto number = cli::parseWholeNumber(*jobs, 1, 4096);
        if (!number)
            return failure("--jobs needs a whole number from 1 to 4096, not '" + *jobs + "'");
        arguments.jobs = static_cast<std::size_t>(*number);
    }
    // Help is returned before the combination check, so asking for it without an image is no
    // error; a malformed --jobs has already failed by then.
    if (arguments.help) return {arguments, ""};
    if (std::string problem = checkCombination(arguments); !problem.empty())
        return failure(problem);
    return {arguments, ""};
}

}  // namespace contour
