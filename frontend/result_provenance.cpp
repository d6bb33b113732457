// The provenance text of a kept PNG, TIFF or WebP; see result_provenance.hpp.
#include "result_provenance.hpp"

#include <time.h>

#include <cstdio>

#include "json_text.hpp"
#include "png_chunks.hpp"
#include "png_conversion.hpp"

namespace contour::frontend {

namespace {

// UTC to the nanosecond, as the file system keeps it: "2026-06-01T09:30:00.000000000Z".
std::string utcTimeText(const timespec& time) {
    struct tm utc {};
    // The result is empty when gmtime_r cannot represent the time, for instance because its year
    // does not fit an int; the JSON then still has "modified", with an empty string.
    const time_t seconds = time.tv_sec;
    if (::gmtime_r(&seconds, &utc) == nullptr) return "";
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    char text[64];
    // The nanoseconds are padded to nine digits because they are a decimal fraction: 5 ns must
    // read ".000000005", and without the zeros ".5" would mean half a second.
    std::snprintf(text, sizeof text, "%s.%09ldZ", date, static_cast<long>(time.tv_nsec));
    return text;
}

// The value goes in verbatim, so it must already be valid JSON. Plain text has to go through
// textMember, which quotes it first.
std::string member(std::string_view key, std::string_view jsonValue) {
    std::string text = cli::jsonString(key);
    text += ':';
    text += jsonValue;
    return text;
}

std::string member(std::string_view key, long long number) { return member(key, std::to_string(number)); }

std::string textMember(std::string_view key, std::string_view text) {
    return member(key, cli::jsonString(text));
}

// "level":2 for a level map; "pair":3,"dark":0,"light":96 for a pair image.
std::vector<std::string> resultMembers(const protocol::ProgramInfo& program, std::size_t index) {
    const int number = program.results.at(index).number;
    if (program.command == protocol::levelsProgram().command) return {member("level", number)};
    // Pair numbers count from 1 and the table from 0, so pair 3 reads entry 2. A number of 0 would
    // wrap to a huge index, which at() rejects by throwing.
    const protocol::LevelPair& pair = protocol::kPairTable.at(static_cast<std::size_t>(number - 1));
    return {member("pair", number), member("dark", pair.GA), member("light", pair.SA)};
}

std::string jsonObject(const std::vector<std::string>& members) {
    std::string text = "{";
    for (const auto& one : members) {
        // A length above 1 means that something already follows the opening brace, so the first
        // member gets no comma and an empty list gives "{}".
        if (text.size() > 1) text += ',';
        text += one;
    }
    text += '}';
    return text;
}

}  // namespace

std::string provenanceText(const ResultOrigin& origin, int width, int height) {
    // The origin must have its program set: the pointer is dereferenced without a check.
    const protocol::ProgramInfo& program = *origin.program;
    std::vector<std::string> members{textMember("tool", "contour"), textMember("version", CONTOUR_VERSION),
                                     textMember("program", program.command)};
    for (auto& one : resultMembers(program, origin.index)) members.push_back(std::move(one));
    members.push_back(member("border", program.border));
    // This one entry may hold two JSON members, since a name that is not UTF-8 also brings
    // "image_bytes"; jsonObject joins it like any other entry.
    members.push_back(cli::jsonNameMembers("image", origin.image.filename().string()));
    members.push_back(member("width", width));
    members.push_back(member("height", height));
    if (origin.source) {
        members.push_back(textMember("modified", utcTimeText(origin.source->modified)));
        members.push_back(textMember("xxh3", launch::hashText(origin.source->hash)));
    }
    return jsonObject(members);
}

std::vector<std::uint8_t> provenanceChunk(const ResultOrigin& origin, int width, int height) {
    return result_png::itxtChunk(result_png::kDescriptionKeyword, provenanceText(origin, width, height));
}

}  // namespace contour::frontend
