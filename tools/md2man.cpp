// md2man: turns a manual page written in a small Markdown subset into roff
// for man(7). The contour(1) page has one source, docs/contour.1.md, that
// reads well as it is; the build runs this tool to make the contour.1 that
// `man` shows and `cmake --install` installs. It is written here, for just
// the constructs the page uses, so that the build needs only a compiler.
//
// Usage: md2man [--source TEXT] [--date TEXT] INPUT OUTPUT
//   INPUT or OUTPUT may be "-" (standard input, standard output). The output
//   file is replaced only when the whole page converted. Exit status 0 on
//   success, 1 for an input the subset does not allow (with FILE:LINE), 2 for
//   a wrong command line.
//
// The subset, and what each construct becomes:
//   % TITLE(SECTION) | MANUAL   first line, required       .TH
//   # HEADING                   section                    .SH
//   ## Heading                  subsection                 .SS
//   lines of text               paragraph                  .PP
//   - item  or  * item          bullet item; the lines     .IP \(bu 2
//                               under it continue it
//   term line                   definition list entry      .TP
//   : definition                (one ": " line per term;
//                               the lines under it continue it)
//   text \ at a line's end      line break                 .br
//   ``` ... ```                 fenced code block          .nf in .RS 4
//   four-space indented lines   code block (after a blank line)
//   | a | b | then |---|:--:|   pipe table, first row the  tbl(1)
//                               header; ':' sets alignment
//   `code`                      bold, every '-' as \-, not hyphenated
//   **bold** / *italic*         \fB / \fI
//   \* \` \\ \| \_ ...          the punctuation itself
// A list item or a definition is one paragraph of text; nested or numbered
// lists, links, HTML, _underscore_ emphasis and ### are not in the subset.
// What roff would read as markup is escaped: a backslash becomes \e, a line
// that would start with '.' or '\'' gets \&, the hyphens of a word that
// starts with one (options such as --out, and the " - " of NAME) become \-,
// so that they print as the ASCII hyphen-minus one types, and every
// non-ASCII character becomes \[uXXXX]. Anything outside the subset (###,
// an unclosed ` or **, a definition without a term, a ragged table) stops
// the conversion with the line it is on, rather than producing a wrong page.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An input the subset does not allow, at a 1-based source line.
class ConversionError : public std::runtime_error {
public:
    ConversionError(std::size_t line, const std::string& message)
        : std::runtime_error(message), line_(line) {}
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

struct PageInfo {
    std::string source;  // footer, e.g. "contour 1.0.0"
    std::string date;
    std::string inputName;  // the Markdown file's name, for the page's opening comment
};

// ---------------------------------------------------------------- characters

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::size_t indentOf(std::string_view line) {
    std::size_t count = 0;
    while (count < line.size() && line[count] == ' ') ++count;
    return count;
}

bool isBlank(std::string_view line) { return trim(line).empty(); }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Decodes the UTF-8 sequence at text[at] and returns it as \[uXXXX],
// advancing `at` past it; groff and mandoc both know this form, and it keeps
// the page ASCII whatever the reader's locale.
std::string unicodeEscape(std::string_view text, std::size_t& at, std::size_t line) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF8   ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
    if (length == 0 || at + length > text.size())
        throw ConversionError(line, "invalid UTF-8");
    unsigned long codePoint = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) throw ConversionError(line, "invalid UTF-8");
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    if (codePoint > 0x10FFFF) throw ConversionError(line, "invalid UTF-8");
    at += length;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\[u%04lX]", codePoint);
    return buffer;
}

// One character of literal text (code, or an escaped punctuation mark).
// Quotes and backquotes get their ASCII glyphs so that code copied from the
// page still works; the hyphen is the minus that prints as '-'.
std::string literalChar(char c) {
    switch (c) {
        case '\\': return "\\e";
        case '-': return "\\-";
        case '\'': return "\\(aq";
        case '`': return "\\(ga";
        case '\t': return " ";
        default: return std::string(1, c);
    }
}

// Prefixes \& to an output line that roff would otherwise take as a request
// (a leading '.' or '\'').
std::string guardLine(std::string_view line) {
    std::string guarded;
    if (!line.empty() && (line.front() == '.' || line.front() == '\'')) guarded = "\\&";
    guarded += line;
    return guarded;
}

// The text of a macro argument in double quotes.
std::string quotedArgument(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\\(dq") : std::string(1, c);
    return quoted + "\"";
}

// ---------------------------------------------------------------- inline text

// Converts the inline markup of a block (its lines joined by '\n') into roff
// text, one output line per source line. `baseBold` is the font the block is
// set in (table headers are bold); markup returns to it when it ends.
class InlineConverter {
public:
    InlineConverter(std::string_view text, std::size_t firstLine, bool baseBold)
        : text_(text), line_(firstLine), baseBold_(baseBold), emittedFont_(baseFont()) {}

    std::string convert() {
        while (at_ < text_.size()) step();
        if (boldOpen_) throw ConversionError(boldLine_, "unclosed **");
        if (italicOpen_) throw ConversionError(italicLine_, "unclosed *");
        return out_;
    }

private:
    std::string baseFont() const { return baseBold_ ? "B" : "R"; }

    std::string currentFont() const {
        const bool bold = baseBold_ || boldOpen_ || inCode_;
        if (bold && italicOpen_) return "(BI";
        if (italicOpen_) return "I";
        return bold ? "B" : "R";
    }

    void switchFont() {
        const std::string font = currentFont();
        if (font != emittedFont_) out_ += "\\f" + font;
        emittedFont_ = font;
    }

    char peek(std::size_t offset) const {
        return at_ + offset < text_.size() ? text_[at_ + offset] : '\0';
    }

    bool followedBySpace(std::size_t markerLength) const {
        const char next = peek(markerLength);
        return next == '\0' || isSpace(next) || next == '\n';
    }

    bool precededBySpace() const {
        return at_ == 0 || isSpace(text_[at_ - 1]) || text_[at_ - 1] == '\n';
    }

    void step() {
        const char c = text_[at_];
        if (c == '\n') return newline();
        if (c == '\\') return backslash();
        if (c == '`') return codeSpan();
        if (c == '*') return emphasis();
        if (static_cast<unsigned char>(c) >= 0x80) {
            out_ += unicodeEscape(text_, at_, line_);
            wordStart_ = false;
            return;
        }
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            throw ConversionError(line_, "control character in text");
        plainChar(c);
        ++at_;
    }

    void newline() {
        out_ += '\n';
        ++line_;
        ++at_;
        wordStart_ = true;
        optionWord_ = false;
    }

    // A backslash before ASCII punctuation stands for that mark; any other
    // backslash is itself.
    void backslash() {
        const char next = peek(1);
        if (next != '\0' && next != '\n' && std::ispunct(static_cast<unsigned char>(next))) {
            out_ += literalChar(next);
            at_ += 2;
        } else {
            out_ += "\\e";
            ++at_;
        }
        wordStart_ = false;
    }

    // A hyphen that starts a word begins an option (or is the dash of
    // NAME): that hyphen and the rest of the word's hyphens print as '-'.
    void plainChar(char c) {
        if (isSpace(c)) {
            out_ += ' ';
            wordStart_ = true;
            optionWord_ = false;
            return;
        }
        if (c == '-' && (wordStart_ || optionWord_)) {
            out_ += "\\-";
            optionWord_ = true;
            wordStart_ = false;
            return;
        }
        out_ += c;
        // Opening brackets and quotes leave the next character at a word start.
        wordStart_ = c == '(' || c == '[' || c == '{' || c == '"' || c == '\'' || c == '|' ||
                     c == '/';
    }

    void codeSpan() {
        std::size_t ticks = 0;
        while (peek(ticks) == '`') ++ticks;
        const std::size_t close = findClosingTicks(at_ + ticks, ticks);
        if (close == std::string_view::npos) throw ConversionError(line_, "unclosed ` code span");
        std::string_view content = text_.substr(at_ + ticks, close - at_ - ticks);
        if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
            !isBlank(content))
            content = content.substr(1, content.size() - 2);
        inCode_ = true;
        switchFont();
        // \% at the start of a word keeps groff from hyphenating it.
        if (wordStart_) out_ += "\\%";
        for (std::size_t k = 0; k < content.size();) {
            if (content[k] == '\n') {  // kept, so that output lines match source lines
                ++line_;
                out_ += '\n';
                ++k;
            } else if (static_cast<unsigned char>(content[k]) >= 0x80) {
                out_ += unicodeEscape(content, k, line_);
            } else {
                out_ += literalChar(content[k++]);
            }
        }
        inCode_ = false;
        switchFont();
        at_ = close + ticks;
        wordStart_ = false;
        optionWord_ = false;
    }

    std::size_t findClosingTicks(std::size_t from, std::size_t ticks) const {
        for (std::size_t k = from; k < text_.size();) {
            if (text_[k] != '`') {
                ++k;
                continue;
            }
            std::size_t run = 0;
            while (k + run < text_.size() && text_[k + run] == '`') ++run;
            if (run == ticks) return k;
            k += run;
        }
        return std::string_view::npos;
    }

    // ** and * open before a non-space and close after one; a star that does
    // neither is a star.
    void emphasis() {
        const bool doubled = peek(1) == '*';
        const std::size_t length = doubled ? 2 : 1;
        bool& open = doubled ? boldOpen_ : italicOpen_;
        std::size_t& openedAt = doubled ? boldLine_ : italicLine_;
        if (open && !precededBySpace()) {
            open = false;
        } else if (!open && !followedBySpace(length)) {
            open = true;
            openedAt = line_;
        } else {
            out_.append(length, '*');
            at_ += length;
            wordStart_ = false;
            return;
        }
        switchFont();
        at_ += length;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_;
    bool baseBold_;
    std::string emittedFont_;
    std::string out_;
    bool boldOpen_ = false, italicOpen_ = false, inCode_ = false;
    std::size_t boldLine_ = 0, italicLine_ = 0;
    bool wordStart_ = true;   // the next character begins a word
    bool optionWord_ = false; // the current word began with a hyphen
};

// Whether a source line ends in a Markdown hard break: an unescaped
// backslash at its end.
bool endsInHardBreak(std::string_view text) {
    std::size_t backslashes = 0;
    while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

// The roff lines of a run of source lines: inline markup converted, leading
// blanks dropped (roff would break the line on them), each line guarded, and
// .br after a line that ends in a hard break.
std::string inlineLines(const std::vector<std::string_view>& lines, std::size_t firstLine,
                        bool baseBold = false) {
    std::string joined;
    std::vector<bool> breakAfter;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string_view text = trim(lines[k]);
        breakAfter.push_back(k + 1 < lines.size() && endsInHardBreak(text));
        if (breakAfter.back()) text.remove_suffix(1);
        if (k > 0) joined += '\n';
        joined += text;
    }
    // The converter keeps one output line per source line, so that the
    // breaks land where they were written.
    const std::string converted = InlineConverter(joined, firstLine, baseBold).convert();
    std::string out;
    std::istringstream stream(converted);
    std::size_t k = 0;
    for (std::string line; std::getline(stream, line); ++k) {
        out += guardLine(line) + "\n";
        if (k < breakAfter.size() && breakAfter[k]) out += ".br\n";
    }
    return out;
}

std::string inlineText(std::string_view text, std::size_t line, bool baseBold = false) {
    std::string converted = InlineConverter(trim(text), line, baseBold).convert();
    return converted;
}

// ---------------------------------------------------------------- blocks

struct TableColumn {
    char align = 'l';
    bool wide = false;  // set in a text block that wraps
};

class Converter {
public:
    Converter(std::vector<std::string> lines, PageInfo info)
        : lines_(std::move(lines)), info_(std::move(info)) {}

    std::string convert() {
        header();
        std::size_t i = 1;
        while (i < lines_.size()) i = block(i);
        std::string page;
        if (hasTable_) page += "'\\\" t\n";
        page += ".\\\" Made by md2man from " + info_.inputName + ": edit that file, not this one.\n";
        return page + body_;
    }

private:
    std::string_view line(std::size_t i) const { return lines_[i]; }
    std::size_t number(std::size_t i) const { return i + 1; }

    // "% TITLE(SECTION) | MANUAL"
    void header() {
        if (lines_.empty() || !startsWith(lines_[0], "% "))
            throw ConversionError(1, "the first line must be '% TITLE(SECTION) | MANUAL'");
        std::string_view rest = std::string_view(lines_[0]).substr(2);
        std::string_view manual;
        if (const auto bar = rest.find('|'); bar != std::string_view::npos) {
            manual = trim(rest.substr(bar + 1));
            rest = rest.substr(0, bar);
        }
        rest = trim(rest);
        const auto open = rest.find('(');
        if (open == std::string_view::npos || open == 0 || rest.back() != ')')
            throw ConversionError(1, "the first line must be '% TITLE(SECTION) | MANUAL'");
        const std::string_view title = rest.substr(0, open);
        const std::string_view section = rest.substr(open + 1, rest.size() - open - 2);
        body_ += ".TH " + quotedArgument(inlineText(title, 1)) + " " +
                 quotedArgument(inlineText(section, 1)) + " " +
                 quotedArgument(inlineText(info_.date, 1)) + " " +
                 quotedArgument(inlineText(info_.source, 1)) + " " +
                 quotedArgument(inlineText(manual, 1)) + "\n";
    }

    static std::size_t headingLevel(std::string_view text) {
        std::size_t hashes = 0;
        while (hashes < text.size() && text[hashes] == '#') ++hashes;
        if (hashes == 0 || hashes >= text.size() || text[hashes] != ' ') return 0;
        return hashes;
    }

    static bool isFence(std::string_view text) { return startsWith(text, "```"); }

    static bool isBullet(std::string_view text) {
        return startsWith(text, "- ") || startsWith(text, "* ") || text == "-" || text == "*";
    }

    static bool isDefinition(std::string_view text) {
        return startsWith(text, ": ") || text == ":";
    }

    bool isTerm(std::size_t i) const {
        return !isBlank(line(i)) && i + 1 < lines_.size() && isDefinition(line(i + 1));
    }

    static std::vector<std::string> cells(std::string_view row, std::size_t lineNumber);

    static bool isTableSeparator(std::string_view text) {
        if (!startsWith(trim(text), "|")) return false;
        const std::string_view row = trim(text);
        return row.find('-') != std::string_view::npos &&
               row.find_first_not_of("|-: ") == std::string_view::npos;
    }

    bool isTableStart(std::size_t i) const {
        return startsWith(line(i), "|") && i + 1 < lines_.size() &&
               isTableSeparator(line(i + 1));
    }

    // Whether line i begins a block of its own even right under a text line.
    bool interrupts(std::size_t i) const {
        const std::string_view text = line(i);
        return headingLevel(text) > 0 || isFence(text) || isBullet(text) ||
               isDefinition(text) || isTableStart(i) || isTerm(i);
    }

    // The lines after `first` that continue its block: up to a blank line or
    // a line that starts a block.
    std::size_t continuationEnd(std::size_t first) const {
        std::size_t end = first + 1;
        while (end < lines_.size() && !isBlank(line(end)) && !interrupts(end)) ++end;
        return end;
    }

    std::vector<std::string_view> range(std::size_t from, std::size_t to) const {
        std::vector<std::string_view> slice;
        for (std::size_t k = from; k < to; ++k) slice.push_back(line(k));
        return slice;
    }

    // Converts the block that starts at line i; returns the line after it.
    std::size_t block(std::size_t i) {
        const std::string_view text = line(i);
        if (isBlank(text)) return i + 1;
        if (headingLevel(text) > 0) return heading(i);
        if (isFence(text)) return fencedCode(i);
        if (indentOf(text) >= 4) return indentedCode(i);
        if (isTableStart(i)) return table(i);
        if (isBullet(text)) return bulletItem(i);
        if (isTerm(i)) return definition(i);
        if (isDefinition(text))
            throw ConversionError(number(i), "a ': ' definition needs a term on the line above");
        return paragraph(i);
    }

    std::size_t heading(std::size_t i) {
        const std::size_t level = headingLevel(line(i));
        if (level > 2) throw ConversionError(number(i), "only # and ## headings are supported");
        const std::string title = inlineText(line(i).substr(level + 1), number(i));
        body_ += (level == 1 ? ".SH " : ".SS ") + quotedArgument(title) + "\n";
        return i + 1;
    }

    std::size_t paragraph(std::size_t i) {
        const std::size_t end = continuationEnd(i);
        body_ += ".PP\n" + inlineLines(range(i, end), number(i));
        return end;
    }

    std::size_t bulletItem(std::size_t i) {
        const std::size_t end = continuationEnd(i);
        auto item = range(i, end);
        item[0] = item[0].substr(1);
        body_ += ".IP \\(bu 2\n" + inlineLines(item, number(i));
        return end;
    }

    std::size_t definition(std::size_t i) {
        const std::size_t end = continuationEnd(i + 1);
        auto text = range(i + 1, end);
        text[0] = text[0].substr(1);
        body_ += ".TP\n" + inlineLines({line(i)}, number(i)) + inlineLines(text, number(i + 1));
        if (end < lines_.size() && isDefinition(line(end)))
            throw ConversionError(number(end), "one ': ' definition per term");
        return end;
    }

    void codeLines(const std::vector<std::string_view>& code) {
        body_ += ".PP\n.RS 4\n.nf\n";
        for (std::size_t k = 0; k < code.size(); ++k) {
            std::string converted;
            for (std::size_t at = 0; at < code[k].size();) {
                if (static_cast<unsigned char>(code[k][at]) >= 0x80)
                    converted += unicodeEscape(code[k], at, 0);
                else
                    converted += literalChar(code[k][at++]);
            }
            // An empty line would be a blank-line request; \& is an empty line.
            body_ += converted.empty() ? "\\&\n" : guardLine(converted) + "\n";
        }
        body_ += ".fi\n.RE\n";
    }

    std::size_t fencedCode(std::size_t i) {
        std::size_t end = i + 1;
        while (end < lines_.size() && !isFence(line(end))) ++end;
        if (end == lines_.size()) throw ConversionError(number(i), "unclosed ``` code block");
        codeLines(range(i + 1, end));
        return end + 1;
    }

    // Lines indented by four spaces, with the blank lines between them.
    std::size_t indentedCode(std::size_t i) {
        std::size_t end = i;
        std::size_t lastCode = i;
        while (end < lines_.size() && (isBlank(line(end)) || indentOf(line(end)) >= 4)) {
            if (!isBlank(line(end))) lastCode = end;
            ++end;
        }
        std::vector<std::string_view> code;
        for (std::size_t k = i; k <= lastCode; ++k)
            code.push_back(isBlank(line(k)) ? std::string_view() : line(k).substr(4));
        codeLines(code);
        return lastCode + 1;
    }

    std::size_t table(std::size_t i);
    std::string tableCell(const std::string& cell, const TableColumn& column, std::size_t lineNumber,
                          bool header) const;

    std::vector<std::string> lines_;
    PageInfo info_;
    std::string body_;
    bool hasTable_ = false;
};

// The cells of "| a | b |": split at '|' outside code spans; "\|" is a bar
// inside a cell.
std::vector<std::string> Converter::cells(std::string_view row, std::size_t lineNumber) {
    row = trim(row);
    if (startsWith(row, "|")) row.remove_prefix(1);
    if (!row.empty() && row.back() == '|' && !(row.size() >= 2 && row[row.size() - 2] == '\\'))
        row.remove_suffix(1);
    std::vector<std::string> result(1);
    bool inCode = false;
    for (std::size_t k = 0; k < row.size(); ++k) {
        const char c = row[k];
        if (c == '\\' && k + 1 < row.size() && row[k + 1] == '|') {
            result.back() += inCode ? "|" : "\\|";
            ++k;
        } else if (c == '`') {
            inCode = !inCode;
            result.back() += c;
        } else if (c == '|' && !inCode) {
            result.emplace_back();
        } else {
            result.back() += c;
        }
    }
    if (inCode) throw ConversionError(lineNumber, "unclosed ` code span");
    for (auto& cell : result) cell = std::string(trim(cell));
    return result;
}

std::string Converter::tableCell(const std::string& cell, const TableColumn& column,
                                 std::size_t lineNumber, bool header) const {
    std::string text = inlineText(cell, lineNumber, header);
    // A cell of just '_' or '=' would be a rule in tbl.
    if (text == "_" || text == "=") text = "\\&" + text;
    if (column.wide) return "T{\n" + guardLine(text) + "\nT}";
    return guardLine(text);
}

// Narrow columns are set as they are; when the table would not fit in a
// terminal's 80 columns, the columns with long cells become text blocks that
// share the rest of the line (tbl's 'x').
std::size_t Converter::table(std::size_t i) {
    constexpr std::size_t kLineWidth = 70;
    constexpr std::size_t kNarrowColumn = 20;
    std::vector<std::vector<std::string>> rows{cells(line(i), number(i))};
    const std::size_t columnCount = rows[0].size();
    const auto separator = cells(line(i + 1), number(i + 1));
    if (separator.size() != columnCount)
        throw ConversionError(number(i + 1), "the separator row has " +
                                                 std::to_string(separator.size()) +
                                                 " cells, the header " + std::to_string(columnCount));
    std::vector<TableColumn> columns(columnCount);
    for (std::size_t c = 0; c < columnCount; ++c) {
        const std::string& rule = separator[c];
        const bool left = startsWith(rule, ":"), right = !rule.empty() && rule.back() == ':';
        columns[c].align = left && right ? 'c' : right ? 'r' : 'l';
    }
    std::size_t end = i + 2;
    for (; end < lines_.size() && startsWith(trim(line(end)), "|"); ++end) {
        rows.push_back(cells(line(end), number(end)));
        if (rows.back().size() != columnCount)
            throw ConversionError(number(end), "this row has " + std::to_string(rows.back().size()) +
                                                   " cells, the header " +
                                                   std::to_string(columnCount));
    }
    std::vector<std::size_t> widths(columnCount, 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < columnCount; ++c) widths[c] = std::max(widths[c], row[c].size());
    std::size_t total = 0;
    for (std::size_t width : widths) total += width + 3;
    if (total > kLineWidth)
        for (std::size_t c = 0; c < columnCount; ++c) columns[c].wide = widths[c] > kNarrowColumn;

    hasTable_ = true;
    std::string headerFormat, bodyFormat;
    for (std::size_t c = 0; c < columnCount; ++c) {
        if (c > 0) {
            headerFormat += ' ';
            bodyFormat += ' ';
        }
        headerFormat += columns[c].align;
        headerFormat += 'B';
        bodyFormat += columns[c].align;
        if (columns[c].wide) {
            headerFormat += 'x';
            bodyFormat += 'x';
        }
    }
    body_ += ".PP\n.TS\nbox;\n" + headerFormat + "\n" + bodyFormat + ".\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t lineNumber = r == 0 ? number(i) : number(i + 1 + r);
        for (std::size_t c = 0; c < columnCount; ++c) {
            if (c > 0) body_ += '\t';
            body_ += tableCell(rows[r][c], columns[c], lineNumber, r == 0);
        }
        body_ += r == 0 ? "\n_\n" : "\n";
    }
    // A paragraph right after a table gets no space of its own.
    body_ += ".TE\n.sp\n";
    return end;
}

// ---------------------------------------------------------------- files

// The lines of the page, tabs expanded to 4-column stops.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string raw; std::getline(stream, raw);) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string expanded;
        for (char c : raw) {
            if (c == '\t')
                expanded.append(4 - expanded.size() % 4, ' ');
            else
                expanded += c;
        }
        lines.push_back(std::move(expanded));
    }
    return lines;
}

std::optional<std::string> readAll(const std::string& path) {
    if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Writes beside the target and renames, so that a build stopped halfway
// never leaves a page that looks up to date.
bool writeAll(const std::string& path, const std::string& text) {
    if (path == "-") {
        std::cout << text;
        return static_cast<bool>(std::cout.flush());
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!(file << text) || !file.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

int usage() {
    std::cerr << "usage: md2man [--source TEXT] [--date TEXT] INPUT OUTPUT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    PageInfo info;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string_view word = argv[k];
        if ((word == "--source" || word == "--date") && k + 1 < argc)
            (word == "--source" ? info.source : info.date) = argv[++k];
        else if (word.size() > 1 && word.front() == '-')
            return usage();
        else
            files.emplace_back(word);
    }
    if (files.size() != 2) return usage();
    // The name alone: a path would make the page differ between build trees.
    info.inputName = files[0] == "-" ? "its Markdown source"
                                     : std::filesystem::path(files[0]).filename().string();
    const auto markdown = readAll(files[0]);
    if (!markdown) {
        std::cerr << "md2man: cannot read " << files[0] << "\n";
        return 1;
    }
    try {
        const std::string page = Converter(splitLines(*markdown), info).convert();
        if (!writeAll(files[1], page)) {
            std::cerr << "md2man: cannot write " << files[1] << "\n";
            return 1;
        }
    } catch (const ConversionError& error) {
        std::cerr << "md2man: " << files[0] << ":" << error.line() << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
