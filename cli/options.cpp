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

}  // namespace

std::optional<std::string> Words::value(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

ParsedWords parseWords(const std::vector<std::string>& words, std::span<const OptionSpec> options) {
    Words parsed;
    bool optionsEnded = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& word = words[k];
        if (optionsEnded || word == "-" || word.rfind('-', 0) != 0) {
            parsed.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            parsed.help = true;
            continue;
        }
        const auto equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const OptionSpec* option = findOption(options, name);
        if (option == nullptr) return failure("unknown option '" + word + "'");
        if (!option->takesValue) {
            if (equals != std::string::npos) return failure(name + " takes no value");
            parsed.options[name] = "";
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else {
            if (k + 1 >= words.size()) return failure(name + " needs a value");
            value = words[++k];
        }
        if (value.empty()) return failure(name + " needs a non-empty value");
        parsed.options[name] = value;
    }
    return {std::move(parsed), ""};
}

std::optional<long> parseWholeNumber(std::string_view text, long lowest, long highest) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest)
        return std::nullopt;
    return value;
}

int usageError(std::string_view command, const std::string& message) {
    const std::string name(command);
    std::fprintf(stderr, "contour %s: %s\nRun 'contour %s --help' for usage.\n", name.c_str(),
                 message.c_str(), name.c_str());
    return contour::launch::exit_status::kUsage;
}

}  // namespace contour::cli
