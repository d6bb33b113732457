// Parsing of the run and batch command lines.
#include "cli.hpp"

#include <charconv>

namespace contour {

namespace {

ParsedRunArguments failure(std::string message) { return {std::nullopt, std::move(message)}; }

std::optional<std::size_t> parseJobs(const std::string& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// Splits "--name=value" into its parts; "--name" alone gives no value.
std::pair<std::string, std::optional<std::string>> splitOption(const std::string& word) {
    const auto equals = word.find('=');
    if (equals == std::string::npos) return {word, std::nullopt};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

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
    RunArguments arguments;
    bool optionsEnded = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& word = words[k];
        if (optionsEnded || word == "-" || word.rfind("-", 0) != 0) {
            arguments.images.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            arguments.help = true;
            continue;
        }
        auto [name, value] = splitOption(word);
        if (name != "--workdir" && name != "--out" && name != "--jobs")
            return failure("unknown option '" + word + "'");
        if (!value) {
            if (k + 1 >= words.size()) return failure(name + " needs a value");
            value = words[++k];
        }
        if (value->empty()) return failure(name + " needs a non-empty value");
        if (name == "--workdir") {
            arguments.workdir = *value;
        } else if (name == "--out") {
            arguments.outDir = *value;
        } else {
            arguments.jobs = parseJobs(*value);
            if (!arguments.jobs)
                return failure("--jobs needs a whole number of at least 1, not '" + *value + "'");
        }
    }
    if (arguments.help) return {arguments, ""};
    if (std::string problem = checkCombination(arguments); !problem.empty())
        return failure(problem);
    return {arguments, ""};
}

}  // namespace contour
