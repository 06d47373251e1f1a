#include "bridge/url_origin.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace quorvex::bridge {

namespace {

// Pairs a scheme with the port that url_origin omits when the URL names it explicitly.
struct SpecialScheme {
    std::string_view name;
    std::uint16_t default_port;
};

// The schemes whose URLs have a host tuple origin (file: is special too, but its origin is opaque).
constexpr std::array<SpecialScheme, 5> TUPLE_SCHEMES{
    {{"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Always yields at least one part and keeps empty ones, so "1.2.3." gives {"1","2","3",""} and ""
// gives {""}.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal; saturates above 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // A bare "0x" leaves nothing to parse, so the loop is skipped and the part reads as 0; "08" is
    // read as octal and fails on the 8.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        // Clamping at 2^40 keeps the multiplication from overflowing, and a clamped value still
        // fails every range check in parse_ipv4, since none of them allows more than 2^32.
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                        std::uint64_t{1} << 40);
    }
    return value;
}

// A single trailing dot is ignored, so "1.2.3.4." is judged by "4". A lone empty label is not a
// number, while "0x" or "0x1f" as the last label is.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With n numbers the last one is limited to 8 * (5 - n) bits, so 32 bits when n is 1 and 8
    // bits when n is 4.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                       address & 255);
}

// The bracketed, compressed form: the first longest run of two or more zero pieces becomes "::".
std::optional<std::string> parse_ipv6(std::string_view inside) {
    if (inside.find('%') != std::string_view::npos) return std::nullopt;  // zone ids are not URL syntax
    std::array<unsigned char, 16> bytes{};
    // inet_pton does the validation and leaves the 16 address bytes in network order, which are
    // then paired into eight 16-bit pieces.
    if (::inet_pton(AF_INET6, std::string{inside}.c_str(), bytes.data()) != 1) return std::nullopt;
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | unsigned{bytes[2 * i + 1]};
    // A starting length of 1 means a lone zero piece is never compressed, and best_start of 8
    // means no run was found. For 1:0:0:2:0:0:0:3 the run at piece 4 wins and the output is
    // "[1:0:0:2::3]".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The preceding piece already wrote its ':', so only one more is added unless the run
            // begins at piece 0.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

bool forbidden_domain_code_point(unsigned char c) {
    return c <= 0x20 || c == 0x7f ||
           std::string_view{"#%/:<>?@[\\]^|"}.find(static_cast<char>(c)) != std::string_view::npos;
}

// UTS #46 processing as the URL Standard asks for it (not strict: hyphen and length rules off).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    const bool ascii =
        std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string lowered = unicode::ascii_lowercase(domain);
    bool punycode = false;
    for (auto label : split_dots(lowered)) punycode = punycode || label.starts_with("xn--");
    if (ascii && !punycode) return lowered;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna{
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status),
        &uidna_close};
    if (U_FAILURE(status)) return std::nullopt;
    // If the guessed buffer is too small, ICU reports an overflow status, and the U_FAILURE check
    // that follows turns it into none.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Only these error bits are tolerated; any other bit in info.errors, such as a bidi or
    // ContextJ failure, rejects the domain.
    constexpr std::uint32_t LENIENT = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~LENIENT) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::optional<std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    std::string decoded;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; any other '%' is copied as it is and
        // then rejected as a forbidden code point.
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            decoded.push_back(input[i]);
        }
    }
    if (!unicode::is_valid_utf8(decoded)) return std::nullopt;
    auto ascii = domain_to_ascii(decoded);
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    // A host whose last label is numeric must parse fully as IPv4, so "foo.1" and "foo.0x10" are
    // rejected rather than taken as domains.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace

// Leading and trailing bytes up to 0x20 are trimmed, and tabs and newlines anywhere in the text
// are dropped before the scheme is read.
std::optional<std::string> url_origin(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
    std::string text;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);

    if (text.empty() || !is_alpha(text.front())) return std::nullopt;
    std::size_t colon = 1;
    while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                   text[colon] == '-' || text[colon] == '.'))
        ++colon;
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;
    const std::string scheme = unicode::ascii_lowercase(std::string_view{text}.substr(0, colon));

    const SpecialScheme* special = nullptr;
    for (const auto& s : TUPLE_SCHEMES)
        if (s.name == scheme) special = &s;
    // Any scheme not in TUPLE_SCHEMES, including file, yields the opaque origin "null" without its
    // host being looked at.
    if (!special) return std::string{"null"};

    std::string_view rest = std::string_view{text}.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    const auto bracket = authority.find(']');
    // For a bracketed host the port colon is searched for from the ']' on, so the colons inside an
    // IPv6 address are not taken for it.
    const auto port_colon =
        authority.find(':', authority.starts_with('[') && bracket != std::string_view::npos ? bracket : 0);
    if (port_colon != std::string_view::npos) {
        host_text = authority.substr(0, port_colon);
        port_text = authority.substr(port_colon + 1);
    }
    if (host_text.empty()) return std::nullopt;
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;

    std::string origin = fmt::format("{}://{}", scheme, *host);
    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return std::nullopt;
        }
        if (port != special->default_port) origin += fmt::format(":{}", port);
    }
    return origin;
}

}  // namespace quorvex::bridge
