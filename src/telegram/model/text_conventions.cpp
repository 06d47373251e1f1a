/*
 * Applies the shared chat text rules using ICU character properties. extract_mentions walks the
 * text one code point at a time and collects at-sign names that start outside a word.
 * find_profile_payload returns the first line that begins with PROFILE_MARKER. split_text cuts
 * texts longer than MAX_CHUNK_CHARS code points at line ends where it can. The functions keep no
 * shared state; is_word_char serves the mention scan.
 */
#include "telegram/model/text_conventions.hpp"

#include <unicode/uchar.h>

#include "text/unicode.hpp"

namespace quorvex::telegram {

namespace {

// Letters and numerals of any script, and the underscore.
bool is_word_char(char32_t cp) {
    if (cp == U'_') return true;
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::vector<std::string> extract_mentions(std::string_view text) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    bool after_word = false;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = unicode::decode_next(text, pos);
        if (cp != U'@') {
            after_word = is_word_char(cp);
            continue;
        }
        // The at sign in "mail@host" follows a word character, so it opens no mention.
        const bool opens = at == 0 || !after_word;
        const std::size_t run_start = pos;
        std::size_t run_end = pos;
        // The loop decodes into a copy, next, so the first non-word code point stays unread for
        // the outer loop.
        while (run_end < text.size()) {
            std::size_t next = run_end;
            if (!is_word_char(unicode::decode_next(text, next))) break;
            run_end = next;
        }
        const std::string_view run = text.substr(run_start, run_end - run_start);
        if (opens && !run.empty()) {
            bool known = false;
            // Case folding is ASCII only, and the first spelling wins: "@Bob @bob" gives only
            // "Bob".
            for (const std::string& name : names) known = known || unicode::equal_ignoring_ascii_case(name, run);
            if (!known) names.emplace_back(run);
        }
        pos = run_end;
        // A read name counts as a word, so "@a@b" gives only "a". In "@@b" the first run is empty,
        // and the second at sign then opens "b".
        after_word = !run.empty();
    }
    return names;
}

std::optional<std::string_view> find_profile_payload(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // next is taken before end is trimmed, so a stripped carriage return still counts as read.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        } else if (end > start && text[end - 1] == '\r') {
            --end;
        }
        const std::string_view line = text.substr(start, end - start);
        // Only a line that begins with the marker counts, and the first such line is returned.
        if (line.starts_with(PROFILE_MARKER)) return unicode::trim(line.substr(PROFILE_MARKER.size()));
        start = next;
    }
    return std::nullopt;
}

std::vector<std::string> split_text(std::string_view text) {
    // Any text within the limit, the empty text included, comes back as a single chunk; this is
    // what keeps the result from ever being empty.
    if (unicode::count_code_points(text) <= MAX_CHUNK_CHARS) return {std::string(text)};

    std::vector<std::string> chunks;
    std::string current;
    std::size_t current_chars = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        // Each piece keeps its newline, so the chunks joined together give back the text.
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view piece = text.substr(start, end - start);
        start = end;
        std::size_t piece_chars = unicode::count_code_points(piece);
        // A piece that would overflow the chunk being built closes it first: 3000 chars plus a
        // 1500-char line pushes the 3000. The current_chars test keeps an empty chunk from being
        // pushed.
        if (current_chars > 0 && current_chars + piece_chars > MAX_CHUNK_CHARS) {
            chunks.push_back(std::move(current));
            current.clear();
            current_chars = 0;
        }
        // A line over the limit is sent out in whole 4000-code-point chunks. For a 9000-char line,
        // two chunks go out and the last 1000 chars start the next chunk.
        while (piece_chars > MAX_CHUNK_CHARS) {
            const std::size_t cut = unicode::prefix_bytes(piece, MAX_CHUNK_CHARS);
            chunks.emplace_back(piece.substr(0, cut));
            piece.remove_prefix(cut);
            piece_chars -= MAX_CHUNK_CHARS;
        }
        current.append(piece);
        current_chars += piece_chars;
    }
    if (current_chars > 0) chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace quorvex::telegram
