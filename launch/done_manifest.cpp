// Writing and checking the done manifest.
#include "done_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "atomic_file.hpp"
#include "content_hash.hpp"
#include "done_record.hpp"
#include "file_descriptor.hpp"
#include "result_check.hpp"

namespace contour::launch {

namespace fs = std::filesystem;

namespace {

// Records in the working directory what a run was asked, which image it read and which results it
// left, and later tells whether all of that still holds. writeDoneManifest stores settingsText
// followed by identityText; isAlreadyDone rebuilds the settings, requires them as the stored
// text's beginning, then parses the rest and checks it against the disk. storedDoneRecord goes the
// other way and reads the settings back. A second file notes the results placed in flatDir, with
// the same result lines. Writers and parsers share one layout, so a change to one side needs the
// other and a new form line.
constexpr std::size_t kLargestManifest = 64 * 1024;
// The first line says the record's form; a record of any other form (the
// first one kept no content hash and no identity of the results) is not
// trusted.
constexpr std::string_view kFormLine = "contour done 2\n";

// What the record keeps of one kept file.
struct KeptFileIdentity {
    std::string name;  // relative to the working directory
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
};

// An empty set stands for every result; settingsText writes it as "all".
bool isKept(const DoneRecord& record, const protocol::ResultFile& result) {
    return record.only.empty() || record.only.count(result.number) > 0;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nanoseconds are padded to nine digits, so 5 s and 42 ns give "5.000000042"; parseTime accepts no
// other width.
std::string timeText(const timespec& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(time.tv_sec),
                  static_cast<long>(time.tv_nsec));
    return text;
}

// The lines that say what was asked (form, program, image, format, kept
// results), or nothing when the image cannot be found. A stored record must
// begin with exactly these.
std::optional<std::string> settingsText(const DoneRecord& record) {
    std::error_code error;
    // Resolving links and relative parts gives one image the same line whichever path led to it.
    // It fails when the image does not exist.
    const fs::path image = fs::canonical(record.image, error);
    if (error) return std::nullopt;
    std::string text(kFormLine);
    text += "program " + record.program->command + "\n";
    text += "image " + image.string() + "\n";
    text += "format " + std::string(formatName(record.format)) + "\n";
    std::string only;
    for (const int number : record.only) {
        if (!only.empty()) only += ',';
        only += std::to_string(number);
    }
    text += "only " + (only.empty() ? std::string("all") : only) + "\n";
    return text;
}

// The name stands last because it may hold spaces: parseKeptFile takes the three numbers off as
// words and keeps the rest of the line whole.
std::string keptFileLine(const KeptFileIdentity& file) {
    return "result " + std::to_string(file.inode) + " " + std::to_string(file.size) + " " +
           timeText(file.modified) + " " + file.name + "\n";
}

// The source line comes first, as parseIdentity expects. Size 5120, both times 5 s and 42 ns, and
// hash 255 give "source 5120 5.000000042 5.000000042 00000000000000ff".
std::string identityText(const ImageIdentity& source, const std::vector<KeptFileIdentity>& files) {
    std::string text = "source " + std::to_string(source.size) + " " + timeText(source.modified) + " " +
                       timeText(source.changed) + " " + hashText(source.hash) + "\n";
    for (const auto& file : files) text += keptFileLine(file);
    return text;
}

// ---- reading a stored record ------------------------------------------------------

// Takes the next word (up to a space, or the rest of the line) off `line`.
std::string_view nextWord(std::string_view& line) {
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    // After the last word the line is empty, so a further call returns an empty word, which
    // parseNumber refuses. That is how a line with too few fields fails.
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return word;
}

template <typename Number>
bool parseNumber(std::string_view word, Number& value, int base = 10) {
    if (word.empty() || word.front() == '+') return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end is checked too: "12x" is
    // refused, and so is a number too large for the type.
    return error == std::errc() && end == word.data() + word.size();
}

bool parseTime(std::string_view word, timespec& time) {
    const std::size_t dot = word.find('.');
    long long seconds = 0;
    long nanoseconds = 0;
    // Without the width check "5.42" would read as 42 ns. The sign is checked apart because
    // nanoseconds are parsed as a signed number, and "-00000042" is also nine characters long.
    if (dot == std::string_view::npos || word.size() - dot - 1 != 9 ||
        !parseNumber(word.substr(0, dot), seconds) || word[dot + 1] == '-' ||
        !parseNumber(word.substr(dot + 1), nanoseconds))
        return false;
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = nanoseconds;
    return true;
}

bool parseSource(std::string_view line, ImageIdentity& source) {
    std::string_view rest = line;
    if (nextWord(rest) != "source") return false;
    // The && chain fixes the order in which words are taken off the line. What remains must be
    // exactly the 16 hex digits that hashText writes, so anything after the hash makes the line
    // invalid.
    return parseNumber(nextWord(rest), source.size) && parseTime(nextWord(rest), source.modified) &&
           parseTime(nextWord(rest), source.changed) && rest.size() == 16 &&
           parseNumber(rest, source.hash, 16);
}

bool parseKeptFile(std::string_view line, KeptFileIdentity& file) {
    std::string_view rest = line;
    if (nextWord(rest) != "result") return false;
    if (!parseNumber(nextWord(rest), file.inode) || !parseNumber(nextWord(rest), file.size) ||
        !parseTime(nextWord(rest), file.modified))
        return false;
    file.name = std::string(rest);
    return !file.name.empty();
}

struct StoredIdentity {
    ImageIdentity source;
    std::vector<KeptFileIdentity> files;
};

// The identities after the settings lines; nothing unless every line is well
// formed and the last one ends.
std::optional<StoredIdentity> parseIdentity(std::string_view text) {
    StoredIdentity stored;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            if (!parseSource(line, stored.source)) return std::nullopt;
            first = false;
            continue;
        }
        KeptFileIdentity file;
        if (!parseKeptFile(line, file)) return std::nullopt;
        stored.files.push_back(std::move(file));
    }
    // Empty text has no source line. A source line with no results after it passes here;
    // isAlreadyDone compares the number of results itself.
    if (first) return std::nullopt;
    return stored;
}

std::optional<std::string> readSmallRegularFile(const fs::path& file) {
    // O_NONBLOCK keeps the open from waiting on a FIFO for a writer, and O_NOFOLLOW makes it fail
    // on a link. The type and size are then taken from the descriptor, so they belong to the file
    // that is read.
    const posix::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kLargestManifest)
        return std::nullopt;
    // The size has been held to kLargestManifest by now, which bounds this allocation.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // An end of file here means the file shrank after fstat, so the text would be incomplete.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    // A file that grew while it was read is not the record that was written.
    char more = 0;
    if (::read(fd.get(), &more, 1) != 0) return std::nullopt;
    return text;
}

// ---- the files as they are now ----------------------------------------------------

std::optional<KeptFileIdentity> keptFileIdentity(const fs::path& workdir, const std::string& name) {
    struct stat info {};
    const fs::path path = workdir / name;
    // lstat: a link under a result's name is no result.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return KeptFileIdentity{name, static_cast<std::uint64_t>(info.st_ino),
                            static_cast<std::uint64_t>(info.st_size), info.st_mtim};
}

// `recorded` is still the file under its name in `root`.
bool isSameFile(const fs::path& root, const KeptFileIdentity& recorded) {
    // The inode tells a file put in the place of another even when size and time were copied
    // along; size and time show a change made in place.
    const auto now = keptFileIdentity(root, recorded.name);
    return now && now->inode == recorded.inode && now->size == recorded.size &&
           sameTime(now->modified, recorded.modified);
}

bool isKeptFileThere(const DoneRecord& record, const KeptFileIdentity& recorded) {
    // The identity check goes first, so isWholeBmp opens only a file that still matches its
    // record.
    if (!isSameFile(record.keptRoot(), recorded)) return false;
    const fs::path path = record.keptRoot() / recorded.name;
    return record.format != ResultFormat::Bmp || isWholeBmp(path);
}

std::string placedNotesName(const protocol::ProgramInfo& program) {
    return "contour-" + program.command + ".placed";
}

// The notes of placed results; none when there are none or they are not
// well formed (then nothing may be replaced).
std::vector<KeptFileIdentity> readPlacedNotes(const DoneRecord& record) {
    // A missing or unreadable notes file gives an empty list, so isPlacedResult answers false for
    // every name and notePlacedResult starts the notes afresh.
    const auto text = readSmallRegularFile(record.workdir / placedNotesName(*record.program));
    std::vector<KeptFileIdentity> notes;
    if (!text) return notes;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return {};
        KeptFileIdentity file;
        if (!parseKeptFile(rest.substr(0, end), file)) return {};
        notes.push_back(std::move(file));
        rest.remove_prefix(end + 1);
    }
    return notes;
}

bool sameImage(const DoneRecord& record, const ImageIdentity& recorded, const ImageHasher& hasher) {
    struct stat info {};
    // stat follows links, as canonical does in settingsText. Another size settles the matter
    // without reading the image.
    if (::stat(record.image.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != recorded.size)
        return false;
    // The change time is compared too, because setting the modification time back to its old value
    // still moves it. Such an image goes on to the hash.
    if (sameTime(info.st_mtim, recorded.modified) && sameTime(info.st_ctim, recorded.changed)) return true;
    // Touched, copied back or restored: the content decides.
    const auto hash = hasher(record.image);
    return hash && *hash == recorded.hash;
}

}  // namespace

// Padded with zeros to 16 digits, as parseSource requires: 255 becomes "00000000000000ff".
std::string hashText(std::uint64_t hash) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string doneManifestName(const protocol::ProgramInfo& program) {
    return doneRecordName(program);
}

// The index is a position in the program's results, not a result number; at() throws when it is
// out of range. The name returned is relative to keptRoot(), where the callers look it up.
std::string keptFile(const DoneRecord& record, std::size_t index) {
    const protocol::ResultFile& result = record.program->results.at(index);
    if (record.isFlat())
        return flatResultName(record.flatName, record.program->command, result.number,
                              formatExtension(record.format));
    const fs::path file = fs::path(record.program->resultFolder) / result.image;
    return convertedPath(file, record.format).string();
}

// The names follow the order of the program's results. The manifest's lines are written in this
// order and isAlreadyDone compares them position by position.
std::vector<std::string> keptFiles(const DoneRecord& record) {
    std::vector<std::string> files;
    for (std::size_t index = 0; index < record.program->results.size(); ++index)
        if (isKept(record, record.program->results[index])) files.push_back(keptFile(record, index));
    return files;
}

bool notePlacedResult(const DoneRecord& record, const std::string& name) {
    const auto placed = keptFileIdentity(record.flatDir, name);
    if (!placed) return false;
    std::string text;
    // Any older line for this name is left out and the new one appended, so placing a result again
    // replaces its note. The whole file is then rewritten.
    for (const auto& noted : readPlacedNotes(record))
        if (noted.name != name) text += keptFileLine(noted);
    text += keptFileLine(*placed);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return writeFileAtomically(record.workdir / placedNotesName(*record.program),
                                       {bytes, text.size()});
}

bool isPlacedResult(const DoneRecord& record, const std::string& name) {
    for (const auto& noted : readPlacedNotes(record))
        if (noted.name == name) return isSameFile(record.flatDir, noted);
    return false;
}

std::optional<ImageIdentity> identifyImage(const fs::path& image) {
    const posix::ReadableFile file = posix::openRegularFile(image.string());
    struct stat before {};
    if (!file.opened() || ::fstat(file.file.get(), &before) != 0) return std::nullopt;
    // The hash is taken between two fstat calls on one descriptor. If size or times differ
    // afterwards, the image was written to meanwhile and the hash may mix old and new bytes, so no
    // identity is returned.
    const auto hash = hashOpenFile(file.file.get());
    struct stat after {};
    if (!hash || ::fstat(file.file.get(), &after) != 0 || after.st_size != before.st_size ||
        !sameTime(after.st_mtim, before.st_mtim) || !sameTime(after.st_ctim, before.st_ctim))
        return std::nullopt;
    return ImageIdentity{static_cast<std::uint64_t>(before.st_size), before.st_mtim, before.st_ctim, *hash};
}

bool writeDoneManifest(const DoneRecord& record, const ImageIdentity& source) {
    auto text = settingsText(record);
    struct stat now {};
    // The source identity was taken earlier by the caller. If the image has changed since, nothing
    // is written, as the record would tie the results to content they may not come from.
    if (!text || ::stat(record.image.c_str(), &now) != 0 ||
        static_cast<std::uint64_t>(now.st_size) != source.size || !sameTime(now.st_mtim, source.modified) ||
        !sameTime(now.st_ctim, source.changed))
        return false;
    std::vector<KeptFileIdentity> files;
    for (const auto& name : keptFiles(record)) {
        auto file = keptFileIdentity(record.keptRoot(), name);
        // One missing result stops the whole record, so a manifest is not written for a partial
        // set.
        if (!file) return false;
        files.push_back(std::move(*file));
    }
    *text += identityText(source, files);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text->data());
    return writeFileAtomically(record.workdir / doneManifestName(*record.program),
                                       {bytes, text->size()});
}

bool isAlreadyDone(const DoneRecord& record, const ImageHasher& hasher) {
    const auto settings = settingsText(record);
    const auto stored = readSmallRegularFile(record.workdir / doneManifestName(*record.program));
    // The settings end with a line feed, so asking for "only 1" does not match a stored "only
    // 1,2". A stored text shorter than the settings compares unequal as well.
    if (!settings || !stored || stored->compare(0, settings->size(), *settings) != 0) return false;
    const auto identity = parseIdentity(std::string_view(*stored).substr(settings->size()));
    if (!identity) return false;
    const std::vector<std::string> wanted = keptFiles(record);
    // Equal counts are needed before the loop, which uses one index for both lists.
    if (identity->files.size() != wanted.size()) return false;
    for (std::size_t k = 0; k < wanted.size(); ++k)
        if (identity->files[k].name != wanted[k] || !isKeptFileThere(record, identity->files[k]))
            return false;
    // Left to the end because it may have to read the whole image; the checks before it are
    // cheaper and often settle the answer.
    return sameImage(record, identity->source, hasher);
}

bool isAlreadyDone(const DoneRecord& record) {
    // This hasher runs only when the image has its recorded size but other times.
    return isAlreadyDone(record, [](const fs::path& image) { return hashRegularFile(image); });
}

namespace {

// The next line of `text` without its line feed; nothing when no line feed
// ends it.
std::optional<std::string_view> nextLine(std::string_view& text) {
    // When no line feed is left, the text stays as it was and the caller gets nothing, so a
    // cut-off last line is not taken for a full one.
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

// The value of a line "KEY VALUE", or nothing when the line has another key.
std::optional<std::string_view> valueOf(std::optional<std::string_view> line, std::string_view key) {
    // The length test keeps the index in range, and the space test refuses a longer key: "formats
    // bmp" is no "format" line.
    if (!line || line->size() <= key.size() || !line->starts_with(key) || (*line)[key.size()] != ' ')
        return std::nullopt;
    return line->substr(key.size() + 1);
}

// "all", or result numbers separated by commas.
std::optional<std::set<int>> parseOnly(std::string_view text) {
    std::set<int> only;
    if (text == "all") return only;
    while (true) {
        const std::size_t comma = text.find(',');
        int number = 0;
        // Without a comma, substr takes the rest as the last number. "1,3" gives {1, 3}, while
        // "1,,3" and "1," fail on an empty word. A list therefore cannot yield the empty set,
        // which means "all".
        if (!parseNumber(text.substr(0, comma), number)) return std::nullopt;
        only.insert(number);
        if (comma == std::string_view::npos) return only;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<DoneRecord> storedDoneRecord(const fs::path& workdir, const protocol::ProgramInfo& program) {
    const auto stored = readSmallRegularFile(workdir / doneManifestName(program));
    if (!stored) return std::nullopt;
    std::string_view text(*stored);
    if (!text.starts_with(kFormLine)) return std::nullopt;
    text.remove_prefix(kFormLine.size());
    // Each nextLine call takes a line off the text, so these four statements must keep the order
    // in which settingsText writes the lines. A missing line passes through valueOf as nothing and
    // is caught below.
    const auto command = valueOf(nextLine(text), "program");
    const auto image = valueOf(nextLine(text), "image");
    const auto format = valueOf(nextLine(text), "format");
    const auto only = valueOf(nextLine(text), "only");
    if (!command || *command != program.command || !image || !format || !only) return std::nullopt;
    const auto resultFormat = parseResultFormat(*format);
    auto kept = parseOnly(*only);
    if (!resultFormat || !kept) return std::nullopt;
    // The record keeps a pointer to the program, which must outlive it. The identity lines are not
    // read here, so the record says what was asked and not that the results still stand;
    // isAlreadyDone checks that.
    return DoneRecord{&program, workdir, fs::path(std::string(*image)), *resultFormat, std::move(*kept), {}, {}};
}

}  // namespace contour::launch
