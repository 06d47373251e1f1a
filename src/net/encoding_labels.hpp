#pragma once
// The labels of the WHATWG Encoding Standard and the encodings they name, carried as
// our own table: ICU's alias list answers differently for many labels ("latin1" is
// windows-1252 on the web, ISO-8859-1 in ICU).

#include <optional>
#include <string_view>

namespace quorvex::net {

// x_user_defined stays last: the tests walk the enumeration up to it. Packed as the
// label table is (the formatter would give each a line of its own).
// clang-format off
enum class Encoding {
    utf_8, ibm866, iso_8859_2, iso_8859_3, iso_8859_4, iso_8859_5, iso_8859_6, iso_8859_7, iso_8859_8,
    iso_8859_8_i, iso_8859_10, iso_8859_13, iso_8859_14, iso_8859_15, iso_8859_16, koi8_r, koi8_u, macintosh,
    windows_874, windows_1250, windows_1251, windows_1252, windows_1253, windows_1254, windows_1255,
    windows_1256, windows_1257, windows_1258, x_mac_cyrillic, gbk, gb18030, big5, euc_jp, iso_2022_jp,
    shift_jis, euc_kr, replacement, utf_16be, utf_16le, x_user_defined,
};
// clang-format on

// The encoding a label names: leading and trailing ASCII white space removed, ASCII
// case ignored. None for a label the standard does not know.
std::optional<Encoding> encoding_for_label(std::string_view label);

// How each encoding is decoded.
struct Decoder {
    enum class Kind { icu, single_byte, replacement, x_user_defined } kind;
    // The ICU converter, by its exact name, for Kind::icu.
    std::string_view icu_converter{};
    // For Kind::single_byte: the code points of the bytes 0x80 to 0xFF (the others are ASCII).
    const char16_t* high_half = nullptr;
};
Decoder decoder_for(Encoding encoding);

}  // namespace quorvex::net
