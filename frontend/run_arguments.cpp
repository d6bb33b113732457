// Parsing of the run and batch command lines.
#include "run_arguments.hpp"

#include <algorithm>

#include "options.hpp"

namespace contour::frontend {

namespace {

// The empty optional is what tells the caller that parsing failed; the message is only read then.
ParsedRunArguments failure(std::string message) { return {std::nullopt, std::move(message)}; }

// The short forms are the ones users know from other tools: -j for jobs,
// -r for recursive, -o for output, -q for quiet.
constexpr cli::OptionSpec kRunOptions[] = {
    {"--workdir"},          {"--out", true, 'o'},       {"--jobs", true, 'j'},
    {"--format"},           {"--only"},                 {"--recursive", false, 'r'},
    {"--skip-done", false}, {"--json", false},          {"--quiet", false, 'q'},
    {"--shard"},            {"--list", false},           {"--follow-links", false},
    {"--flat", false},
};

// What the program's results are numbered by, for messages.
std::string numberWord(const protocol::ProgramInfo& program) {
    return program.command == protocol::levelsProgram().command ? "level" : "pair";
}

// Starts from the first result and widens the range over the rest, so the results need not be
// sorted, but there must be at least one: front() on an empty list is undefined.
std::pair<int, int> numberRange(const protocol::ProgramInfo& program) {
    int lowest = program.results.front().number, highest = lowest;
    for (const auto& result : program.results) {
        lowest = std::min(lowest, result.number);
        highest = std::max(highest, result.number);
    }
    return {lowest, highest};
}

// "2" or "1,4,9": numbers of the program's results.
std::optional<std::set<int>> parseOnly(const std::string& text, const protocol::ProgramInfo& program,
                                       std::string& error) {
    const auto [lowest, highest] = numberRange(program);
    std::set<int> numbers;
    std::size_t start = 0;
    // The bound is inclusive so that the text after the last comma is always checked, even when it
    // is empty: "1," has size 2, and the second pass starts at 2 and hands "" to the number
    // parser. With "<" that trailing comma would go unnoticed.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        // For "1,4,9" the pieces start at 0, 2 and 4. One piece that does not parse within the
        // range rejects the whole list, and the message quotes the full text instead of the piece.
        const auto number = cli::parseWholeNumber(text.substr(start, end - start), lowest, highest);
        if (!number) {
            error = "--only takes " + numberWord(program) + " numbers from " + std::to_string(lowest) +
                    " to " + std::to_string(highest) + " separated by commas, not '" + text + "'";
            return std::nullopt;
        }
        // A number given twice is kept once, so "2,2" means the same as "2".
        numbers.insert(static_cast<int>(*number));
        // After the last piece, end equals the size, so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return numbers;
}

// Returns the message of the first rule broken, or an empty string when the combination is
// acceptable. The order of the tests therefore decides which message a command line with several
// problems gets.
std::string checkCombination(const RunArguments& arguments, const protocol::ProgramInfo& program) {
    if (arguments.images.empty()) return "no image given";
    if (arguments.outDir && arguments.workdir)
        return "--workdir and --out cannot be combined (a batch makes one working directory per "
               "image inside --out)";
    if (!arguments.outDir && arguments.jobs)
        return "--jobs needs --out DIR (it applies to batches)";
    // This counts operands without looking at what they are. A single folder without --out passes
    // here and is turned down later by planBatch, which checks the file system.
    if (!arguments.outDir && arguments.images.size() > 1)
        return "several images need --out DIR (each image gets its own working directory there)";
    if (!arguments.outDir && arguments.recursive)
        return "--recursive needs --out DIR (each image of the folders gets its own working "
               "directory there)";
    if (!arguments.outDir && arguments.followLinks)
        return "--follow-links needs --out DIR (it applies to the folders of a batch)";
    // A single run is no batch to split or list; saying so beats ignoring it.
    if (!arguments.outDir && arguments.shard)
        return "--shard needs --out DIR (it runs one shard of a batch)";
    if (!arguments.outDir && arguments.list)
        return "--list needs --out DIR (it lists the images of a batch)";
    if (!arguments.outDir && arguments.flat)
        return "--flat needs --out DIR (it keeps a batch's results directly in DIR)";
    // Only the levels program is held to lossless formats, because its colours carry the votes; a
    // pair image may be kept in a lossy one.
    if (!isLossless(arguments.format) && program.command == protocol::levelsProgram().command)
        return "--format " + std::string(formatName(arguments.format)) +
               " is lossy and would change the colours that tell the votes apart; use png, tiff, "
               "webp or bmp for level maps";
    return "";
}

}  // namespace

ParsedRunArguments parseRunArguments(const std::vector<std::string>& words,
                                     const protocol::ProgramInfo& program) {
    const cli::ParsedWords parsed = cli::parseWords(words, kRunOptions);
    if (!parsed.words) return failure(parsed.error);
    // This refers into parsed, which must stay alive for as long as given is used.
    const cli::Words& given = *parsed.words;
    RunArguments arguments;
    arguments.help = given.help;
    for (const auto& operand : given.operands) arguments.images.emplace_back(operand);
    // Options that were not given leave their optional empty, which is how checkCombination tells
    // an absent --workdir, --out or --jobs from one that was set.
    if (auto workdir = given.value("--workdir")) arguments.workdir = *workdir;
    if (auto out = given.value("--out")) arguments.outDir = *out;
    if (auto jobs = given.value("--jobs")) {
        // The lower bound of 1 rules out a batch with no jobs and also makes the cast to size_t
        // below harmless, as no negative number gets through.
        const auto number = cli::parseWholeNumber(*jobs, 1, 4096);
        if (!number)
            return failure("--jobs needs a whole number from 1 to 4096, not '" + *jobs + "'");
        arguments.jobs = static_cast<std::size_t>(*number);
    }
    if (auto format = given.value("--format")) {
        const auto parsedFormat = launch::parseResultFormat(*format);
        if (!parsedFormat)
            return failure("--format takes png, tiff, webp, jpg or bmp, not '" + *format + "'");
        arguments.format = *parsedFormat;
    }
    // Without --only the set stays empty, which stands for all results, so a list that fails to
    // parse has to end in an error and not in an empty set.
    if (auto only = given.value("--only")) {
        std::string error;
        auto numbers = parseOnly(*only, program, error);
        if (!numbers) return failure(error);
        arguments.only = std::move(*numbers);
    }
    arguments.recursive = given.has("--recursive");
    arguments.followLinks = given.has("--follow-links");
    arguments.skipDone = given.has("--skip-done");
    arguments.json = given.has("--json");
    arguments.quiet = given.has("--quiet");
    if (auto shard = given.value("--shard")) {
        // A shard that does not parse leaves the optional empty, the same state as no --shard at
        // all. Without the check that follows, a mistyped shard would run the whole batch.
        arguments.shard = parseShard(*shard);
        if (!arguments.shard)
            return failure("--shard takes K/N, shard K from 0 to N-1 of N shards (N at most " +
                           std::to_string(kMaxShards) + "), e.g. 0/4, not '" + *shard + "'");
    }
    arguments.list = given.has("--list");
    arguments.flat = given.has("--flat");
    // Help is answered before the combinations are checked, so that asking for it without an image
    // works. Values that do not parse have already failed above, even when help was asked for.
    if (arguments.help) return {arguments, ""};
    if (std::string problem = checkCombination(arguments, program); !problem.empty())
        return failure(problem);
    return {arguments, ""};
}

}  // namespace contour::frontend
