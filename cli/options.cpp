// Parsing of the words after a subcommand's name.
#include "options.hpp"

#include <charconv>
#include <cstdio>

#include "exit_status.hpp"

namespace contour::cli {

namespace {

ParsedWords failure(std::string message) { return {std::nullopt, std::move(message)}; }

const OptionSpec* findOption(std::span<const OptionSpec> options, std::string_view name) {
    for (const auto& option : options)
        if (option.name == name) return &option;
    return nullptr;
}

const OptionSpec* findShortOption(std::span<const OptionSpec> options, char name) {
    // Without the test against 0, a NUL letter would match the first option that has no short
    // form.
    for (const auto& option : options)
        if (option.shortName != 0 && option.shortName == name) return &option;
    return nullptr;
}

// Reads the words one by one; each take...() returns an error message, or
// "" when the word (and the value it needs) has been taken.
class WordReader {
public:
    // Both arguments are kept by reference, not copied, so they must outlive the reader.
    // parseWords uses a temporary reader within one call.
    WordReader(const std::vector<std::string>& words, std::span<const OptionSpec> options)
        : words_(words), options_(options) {}

    // Good for one call only, since the result is moved out at the end. `next_` is shared with the
    // take functions: they advance it onto a value's word, and the loop's own increment then steps
    // past that word.
    ParsedWords read() {
        for (; next_ < words_.size(); ++next_) {
            const std::string& word = words_[next_];
            std::string error;
            // The order matters. Once the options have ended, even a second "--" is an operand,
            // and "-" must be caught before the tests for dashes. An empty word does not start
            // with '-' and is an operand too.
            if (optionsEnded_ || word == "-" || word.rfind('-', 0) != 0)
                parsed_.operands.push_back(word);
            else if (word == "--")
                optionsEnded_ = true;
            else if (word.rfind("--", 0) == 0)
                error = takeLongOption(word);
            else
                error = takeShortOptions(word);
            if (!error.empty()) return failure(std::move(error));
        }
        // A request for help does not end the loop, so "--help" followed by an unknown option
        // still fails.
        return {std::move(parsed_), ""};
    }

private:
    // "--name", "--name VALUE" or "--name=VALUE".
    std::string takeLongOption(const std::string& word) {
        if (word == "--help") {
            parsed_.help = true;
            return "";
        }
        const auto equals = word.find('=');
        // Splits at the first '=', so "--name=a=b" has the value "a=b". Without one, `equals` is
        // npos and substr takes the whole word.
        const std::string name = word.substr(0, equals);
        const OptionSpec* option = findOption(options_, name);
        if (option == nullptr) return "unknown option '" + word + "'";
        if (!option->takesValue) {
            if (equals != std::string::npos) return name + " takes no value";
            parsed_.options[name] = "";
            return "";
        }
        if (equals != std::string::npos) return store(*option, word.substr(equals + 1), name);
        if (next_ + 1 >= words_.size()) return name + " needs a value";
        // The next word is taken whatever it looks like, even when it starts with a dash or is
        // "--".
        return store(*option, words_[++next_], name);
    }

    // "-r", "-rq", "-j 4", "-j4", "-rqj4": switches, then at most one option
    // that takes the rest of the word, or else the next word, as its value.
    std::string takeShortOptions(const std::string& word) {
        for (std::size_t i = 1; i < word.size(); ++i) {
            const char letter = word[i];
            const OptionSpec* option = findShortOption(options_, letter);
            // The table is searched first, so an option whose short form is 'h' takes precedence
            // over help.
            if (option == nullptr && letter == 'h') {
                parsed_.help = true;
                continue;
            }
            const std::string shown = std::string("-") + letter;
            if (option == nullptr) return "unknown option '" + shown + "'";
            if (!option->takesValue) {
                // Stored under the long name, so that has() and value() find the option whichever
                // form was typed.
                parsed_.options[std::string(option->name)] = "";
                continue;
            }
            const std::string named = shown + " (" + std::string(option->name) + ")";
            // In "-rqj4" the switches r and q are stored first, then j takes "4". The rest of the
            // word is used unchanged: "-j=4" gives the value "=4".
            if (i + 1 < word.size()) return store(*option, word.substr(i + 1), named);
            if (next_ + 1 >= words_.size()) return named + " needs a value";
            return store(*option, words_[++next_], named);
        }
        return "";
    }

    std::string store(const OptionSpec& option, const std::string& value, const std::string& named) {
        // Refuses "--name=" as well as an empty separate word, so a stored "" can only come from a
        // switch.
        if (value.empty()) return named + " needs a non-empty value";
        parsed_.options[std::string(option.name)] = value;
        return "";
    }

    const std::vector<std::string>& words_;
    std::span<const OptionSpec> options_;
    std::size_t next_ = 0;
    bool optionsEnded_ = false;
    Words parsed_;
};

}  // namespace

std::optional<std::string> Words::value(std::string_view name) const {
    const auto found = options.find(name);
    // nullopt means the option was not given; a switch that was given yields "".
    if (found == options.end()) return std::nullopt;
    return found->second;
}

ParsedWords parseWords(const std::vector<std::string>& words, std::span<const OptionSpec> options) {
    return WordReader(words, options).read();
}

std::optional<long> parseWholeNumber(std::string_view text, long lowest, long highest) {
    long value = 0;
    // from_chars skips no blanks and accepts no leading '+', though it does take a '-'. Empty text
    // and numbers too large for a long come back as errors.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For "12px" the parse succeeds with 12 but `end` stops at the 'p', so the text is refused.
    // Both limits are themselves allowed.
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest)
        return std::nullopt;
    return value;
}

int usageError(std::string_view command, const std::string& message) {
    // A string_view need not end in a NUL, which %s relies on, hence the copy.
    const std::string name(command);
    std::fprintf(stderr, "contour %s: %s\nRun 'contour %s --help' for usage.\n", name.c_str(),
                 message.c_str(), name.c_str());
    return contour::launch::exit_status::kUsage;
}

}  // namespace contour::cli
