/*
 * Maps charset labels to encodings and each encoding to the decoder that turns its bytes into
 * text. encoding_for_label trims and lowers a label and looks it up in the standard's label table,
 * where many labels share one encoding. decoder_for takes that encoding to a Decoder, which is
 * either an ICU converter named exactly, a 128-entry table of code units for the single-byte
 * encodings held here, or one of the replacement and x-user-defined kinds, which carry no name or
 * table. Both lookups are linear scans over constant arrays, so nothing is built at run time.
 */
#include "net/encoding_labels.hpp"

#include <array>
#include <utility>

#include "text/unicode.hpp"

namespace quorvex::net {

namespace {

// One row of the label table. Every label is stored already lower case and without surrounding
// white space, because encoding_for_label compares its prepared input with it byte for byte.
struct Label {
    // Points into a string literal, so the constexpr array owns no memory and needs no set-up when
    // the program starts.
    std::string_view label;
    // Several labels name the same encoding: "latin1", "ascii", "us-ascii" and "iso-8859-1" all
    // give windows_1252, so a page declared as ISO-8859-1 is decoded as windows-1252.
    Encoding encoding;
};

using enum Encoding;

// The standard's label table, grouped by encoding in the standard's order
// (the formatter would give each label a line of its own).
// clang-format off
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", utf_8}, {"unicode11utf8", utf_8}, {"unicode20utf8", utf_8}, {"utf-8", utf_8},
    {"utf8", utf_8}, {"x-unicode20utf8", utf_8},

    {"866", ibm866}, {"cp866", ibm866}, {"csibm866", ibm866}, {"ibm866", ibm866},

    {"csisolatin2", iso_8859_2}, {"iso-8859-2", iso_8859_2}, {"iso-ir-101", iso_8859_2}, {"iso8859-2", iso_8859_2},
    {"iso88592", iso_8859_2}, {"iso_8859-2", iso_8859_2}, {"iso_8859-2:1987", iso_8859_2}, {"l2", iso_8859_2},
    {"latin2", iso_8859_2},

    {"csisolatin3", iso_8859_3}, {"iso-8859-3", iso_8859_3}, {"iso-ir-109", iso_8859_3}, {"iso8859-3", iso_8859_3},
    {"iso88593", iso_8859_3}, {"iso_8859-3", iso_8859_3}, {"iso_8859-3:1988", iso_8859_3}, {"l3", iso_8859_3},
    {"latin3", iso_8859_3},

    {"csisolatin4", iso_8859_4}, {"iso-8859-4", iso_8859_4}, {"iso-ir-110", iso_8859_4}, {"iso8859-4", iso_8859_4},
    {"iso88594", iso_8859_4}, {"iso_8859-4", iso_8859_4}, {"iso_8859-4:1988", iso_8859_4}, {"l4", iso_8859_4},
    {"latin4", iso_8859_4},

    {"csisolatincyrillic", iso_8859_5}, {"cyrillic", iso_8859_5}, {"iso-8859-5", iso_8859_5},
    {"iso-ir-144", iso_8859_5}, {"iso8859-5", iso_8859_5}, {"iso88595", iso_8859_5}, {"iso_8859-5", iso_8859_5},
    {"iso_8859-5:1988", iso_8859_5},

    {"arabic", iso_8859_6}, {"asmo-708", iso_8859_6}, {"csiso88596e", iso_8859_6}, {"csiso88596i", iso_8859_6},
    {"csisolatinarabic", iso_8859_6}, {"ecma-114", iso_8859_6}, {"iso-8859-6", iso_8859_6},
    {"iso-8859-6-e", iso_8859_6}, {"iso-8859-6-i", iso_8859_6}, {"iso-ir-127", iso_8859_6}, {"iso8859-6", iso_8859_6},
    {"iso88596", iso_8859_6}, {"iso_8859-6", iso_8859_6}, {"iso_8859-6:1987", iso_8859_6},

    {"csisolatingreek", iso_8859_7}, {"ecma-118", iso_8859_7}, {"elot_928", iso_8859_7}, {"greek", iso_8859_7},
    {"greek8", iso_8859_7}, {"iso-8859-7", iso_8859_7}, {"iso-ir-126", iso_8859_7}, {"iso8859-7", iso_8859_7},
    {"iso88597", iso_8859_7}, {"iso_8859-7", iso_8859_7}, {"iso_8859-7:1987", iso_8859_7},
    {"sun_eu_greek", iso_8859_7},

    {"csiso88598e", iso_8859_8}, {"csisolatinhebrew", iso_8859_8}, {"hebrew", iso_8859_8}, {"iso-8859-8", iso_8859_8},
    {"iso-8859-8-e", iso_8859_8}, {"iso-ir-138", iso_8859_8}, {"iso8859-8", iso_8859_8}, {"iso88598", iso_8859_8},
    {"iso_8859-8", iso_8859_8}, {"iso_8859-8:1988", iso_8859_8}, {"visual", iso_8859_8},

    {"csiso88598i", iso_8859_8_i}, {"iso-8859-8-i", iso_8859_8_i}, {"logical", iso_8859_8_i},

    {"csisolatin6", iso_8859_10}, {"iso-8859-10", iso_8859_10}, {"iso-ir-157", iso_8859_10},
    {"iso8859-10", iso_8859_10}, {"iso885910", iso_8859_10}, {"l6", iso_8859_10}, {"latin6", iso_8859_10},

    {"iso-8859-13", iso_8859_13}, {"iso8859-13", iso_8859_13}, {"iso885913", iso_8859_13},

    {"iso-8859-14", iso_8859_14}, {"iso8859-14", iso_8859_14}, {"iso885914", iso_8859_14},

    {"csisolatin9", iso_8859_15}, {"iso-8859-15", iso_8859_15}, {"iso8859-15", iso_8859_15},
    {"iso885915", iso_8859_15}, {"iso_8859-15", iso_8859_15}, {"l9", iso_8859_15},

    {"iso-8859-16", iso_8859_16},

    {"cskoi8r", koi8_r}, {"koi", koi8_r}, {"koi8", koi8_r}, {"koi8-r", koi8_r}, {"koi8_r", koi8_r},

    {"koi8-ru", koi8_u}, {"koi8-u", koi8_u},

    {"csmacintosh", macintosh}, {"mac", macintosh}, {"macintosh", macintosh}, {"x-mac-roman", macintosh},

    {"dos-874", windows_874}, {"iso-8859-11", windows_874}, {"iso8859-11", windows_874},
    {"iso885911", windows_874}, {"tis-620", windows_874}, {"windows-874", windows_874},

    {"cp1250", windows_1250}, {"windows-1250", windows_1250}, {"x-cp1250", windows_1250},

    {"cp1251", windows_1251}, {"windows-1251", windows_1251}, {"x-cp1251", windows_1251},

    {"ansi_x3.4-1968", windows_1252}, {"ascii", windows_1252}, {"cp1252", windows_1252}, {"cp819", windows_1252},
    {"csisolatin1", windows_1252}, {"ibm819", windows_1252}, {"iso-8859-1", windows_1252},
    {"iso-ir-100", windows_1252}, {"iso8859-1", windows_1252}, {"iso88591", windows_1252},
    {"iso_8859-1", windows_1252}, {"iso_8859-1:1987", windows_1252}, {"l1", windows_1252},
    {"latin1", windows_1252}, {"us-ascii", windows_1252}, {"windows-1252", windows_1252},
    {"x-cp1252", windows_1252},

    {"cp1253", windows_1253}, {"windows-1253", windows_1253}, {"x-cp1253", windows_1253},

    {"cp1254", windows_1254}, {"csisolatin5", windows_1254}, {"iso-8859-9", windows_1254},
    {"iso-ir-148", windows_1254}, {"iso8859-9", windows_1254}, {"iso88599", windows_1254},
    {"iso_8859-9", windows_1254}, {"iso_8859-9:1989", windows_1254}, {"l5", windows_1254},
    {"latin5", windows_1254}, {"windows-1254", windows_1254}, {"x-cp1254", windows_1254},

    {"cp1255", windows_1255}, {"windows-1255", windows_1255}, {"x-cp1255", windows_1255},

    {"cp1256", windows_1256}, {"windows-1256", windows_1256}, {"x-cp1256", windows_1256},

    {"cp1257", windows_1257}, {"windows-1257", windows_1257}, {"x-cp1257", windows_1257},

    {"cp1258", windows_1258}, {"windows-1258", windows_1258}, {"x-cp1258", windows_1258},

    {"x-mac-cyrillic", x_mac_cyrillic}, {"x-mac-ukrainian", x_mac_cyrillic},

    {"chinese", gbk}, {"csgb2312", gbk}, {"csiso58gb231280", gbk}, {"gb2312", gbk}, {"gb_2312", gbk},
    {"gb_2312-80", gbk}, {"gbk", gbk}, {"iso-ir-58", gbk}, {"x-gbk", gbk},

    {"gb18030", gb18030},

    {"big5", big5}, {"big5-hkscs", big5}, {"cn-big5", big5}, {"csbig5", big5}, {"x-x-big5", big5},

    {"cseucpkdfmtjapanese", euc_jp}, {"euc-jp", euc_jp}, {"x-euc-jp", euc_jp},

    {"csiso2022jp", iso_2022_jp}, {"iso-2022-jp", iso_2022_jp},

    {"csshiftjis", shift_jis}, {"ms932", shift_jis}, {"ms_kanji", shift_jis}, {"shift-jis", shift_jis},
    {"shift_jis", shift_jis}, {"sjis", shift_jis}, {"windows-31j", shift_jis}, {"x-sjis", shift_jis},

    {"cseuckr", euc_kr}, {"csksc56011987", euc_kr}, {"euc-kr", euc_kr}, {"iso-ir-149", euc_kr},
    {"korean", euc_kr}, {"ks_c_5601-1987", euc_kr}, {"ks_c_5601-1989", euc_kr}, {"ksc5601", euc_kr},
    {"ksc_5601", euc_kr}, {"windows-949", euc_kr},

    {"csiso2022kr", replacement}, {"hz-gb-2312", replacement}, {"iso-2022-cn", replacement},
    {"iso-2022-cn-ext", replacement}, {"iso-2022-kr", replacement}, {"replacement", replacement},

    {"unicodefffe", utf_16be}, {"utf-16be", utf_16be},

    {"csunicode", utf_16le}, {"iso-10646-ucs-2", utf_16le}, {"ucs-2", utf_16le}, {"unicode", utf_16le},
    {"unicodefeff", utf_16le}, {"utf-16", utf_16le}, {"utf-16le", utf_16le},

    {"x-user-defined", x_user_defined},
};
// clang-format on

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// windows-1252 as the standard has it: ICU leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// unmapped, the standard maps them to the C1 controls of the same number.
constexpr char16_t windows_1252_high[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// ISO-8859-16, which this system's ICU data does not carry.
constexpr char16_t iso_8859_16_high[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160,
    0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142,
    0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// windows-874: the bytes 0xDB to 0xDE and 0xFC to 0xFF are unmapped (U+FFFD); ICU gives
// them private-use code points.
constexpr char16_t windows_874_high[128] = {
    0x20AC, 0x0081, 0x0082, 0x0083, 0x0084, 0x2026, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0E01, 0x0E02, 0x0E03, 0x0E04, 0x0E05, 0x0E06,
    0x0E07, 0x0E08, 0x0E09, 0x0E0A, 0x0E0B, 0x0E0C, 0x0E0D, 0x0E0E, 0x0E0F, 0x0E10, 0x0E11, 0x0E12, 0x0E13,
    0x0E14, 0x0E15, 0x0E16, 0x0E17, 0x0E18, 0x0E19, 0x0E1A, 0x0E1B, 0x0E1C, 0x0E1D, 0x0E1E, 0x0E1F, 0x0E20,
    0x0E21, 0x0E22, 0x0E23, 0x0E24, 0x0E25, 0x0E26, 0x0E27, 0x0E28, 0x0E29, 0x0E2A, 0x0E2B, 0x0E2C, 0x0E2D,
    0x0E2E, 0x0E2F, 0x0E30, 0x0E31, 0x0E32, 0x0E33, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E38, 0x0E39, 0x0E3A,
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x0E3F, 0x0E40, 0x0E41, 0x0E42, 0x0E43, 0x0E44, 0x0E45, 0x0E46, 0x0E47,
    0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E4D, 0x0E4E, 0x0E4F, 0x0E50, 0x0E51, 0x0E52, 0x0E53, 0x0E54,
    0x0E55, 0x0E56, 0x0E57, 0x0E58, 0x0E59, 0x0E5A, 0x0E5B, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
};

// The standard's KOI8-U is KOI8-RU: 0xAE and 0xBE are the Belarusian short u.
constexpr char16_t koi8_u_high[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580, 0x2584,
    0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248, 0x2264, 0x2265,
    0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451, 0x0454, 0x2554, 0x0456,
    0x0457, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x0491, 0x045E, 0x255E, 0x255F, 0x2560, 0x2561, 0x0401,
    0x0404, 0x2563, 0x0406, 0x0407, 0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x0490, 0x040E, 0x00A9, 0x044E,
    0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433, 0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C,
    0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437,
    0x0448, 0x044D, 0x0449, 0x0447, 0x044A, 0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422,
    0x0423, 0x0416, 0x0412, 0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

using Kind = Decoder::Kind;

// The ICU converters, by exact name, whose tables match the standard's indexes.
constexpr std::pair<Encoding, Decoder> decoders[] = {
    {utf_8, {Kind::icu, "UTF-8"}},
    {ibm866, {Kind::icu, "ibm-866_P100-1995"}},
    {iso_8859_2, {Kind::icu, "ibm-912_P100-1995"}},
    {iso_8859_3, {Kind::icu, "ibm-913_P100-2000"}},
    {iso_8859_4, {Kind::icu, "ibm-914_P100-1995"}},
    {iso_8859_5, {Kind::icu, "ibm-915_P100-1995"}},
    {iso_8859_6, {Kind::icu, "ibm-1089_P100-1995"}},
    {iso_8859_7, {Kind::icu, "ibm-9005_X110-2007"}},
    {iso_8859_8, {Kind::icu, "ibm-5012_P100-1999"}},
    // Only the display direction differs from ISO-8859-8; the bytes decode alike.
    {iso_8859_8_i, {Kind::icu, "ibm-5012_P100-1999"}},
    {iso_8859_10, {Kind::icu, "iso-8859_10-1998"}},
    {iso_8859_13, {Kind::icu, "ibm-921_P100-1995"}},
    {iso_8859_14, {Kind::icu, "iso-8859_14-1998"}},
    {iso_8859_15, {Kind::icu, "ibm-923_P100-1998"}},
    {iso_8859_16, {Kind::single_byte, "", iso_8859_16_high}},
    {koi8_r, {Kind::icu, "ibm-878_P100-1996"}},
    {koi8_u, {Kind::single_byte, "", koi8_u_high}},
    {macintosh, {Kind::icu, "macos-0_2-10.2"}},
    {windows_874, {Kind::single_byte, "", windows_874_high}},
    {windows_1250, {Kind::icu, "ibm-5346_P100-1998"}},
    {windows_1251, {Kind::icu, "ibm-5347_P100-1998"}},
    {windows_1252, {Kind::single_byte, "", windows_1252_high}},
    {windows_1253, {Kind::icu, "ibm-5349_P100-1998"}},
    {windows_1254, {Kind::icu, "ibm-5350_P100-1998"}},
    {windows_1255, {Kind::icu, "ibm-9447_P100-2002"}},
    {windows_1256, {Kind::icu, "ibm-9448_X100-2005"}},
    {windows_1257, {Kind::icu, "ibm-9449_P100-2002"}},
    {windows_1258, {Kind::icu, "ibm-5354_P100-1998"}},
    {x_mac_cyrillic, {Kind::icu, "macos-7_3-10.2"}},
    // The standard decodes GBK with the gb18030 decoder.
    {gbk, {Kind::icu, "gb18030"}},
    {gb18030, {Kind::icu, "gb18030"}},
    {big5, {Kind::icu, "ibm-1375_P100-2008"}},
    {euc_jp, {Kind::icu, "ibm-33722_P12A_P12A-2009_U2"}},
    {iso_2022_jp, {Kind::icu, "ISO_2022,locale=ja,version=0"}},
    {shift_jis, {Kind::icu, "ibm-943_P15A-2003"}},
    // The standard's EUC-KR is windows-949.
    {euc_kr, {Kind::icu, "windows-949-2000"}},
    {replacement, {Kind::replacement}},
    {utf_16be, {Kind::icu, "UTF-16BE"}},
    {utf_16le, {Kind::icu, "UTF-16LE"}},
    {x_user_defined, {Kind::x_user_defined}},
};

}  // namespace

// Gets its result in three steps: it strips ASCII white space (space, tab, line feed, form feed,
// carriage return) from both ends, lowers the rest, and scans the label table for an equal entry.
// For example, "\tISO-8859-1 " becomes "iso-8859-1", which the table maps to windows_1252. White
// space inside the label is kept, so "utf 8" is not found. A label that is empty once trimmed
// matches no entry and gives none.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
    // Every entry is lower-case ASCII, so only a lowered copy can match a label sent in capitals,
    // such as "UTF-8". A label that still holds any non-ASCII byte matches nothing.
    const std::string lowered = unicode::ascii_lowercase(label);
    // Each lookup walks the whole table in order, and the first equal entry decides the result.
    for (const auto& entry : labels)
        if (entry.label == lowered) return entry.encoding;
    // An unknown label gives no encoding rather than a default, which leaves the fallback to the
    // caller.
    return std::nullopt;
}

// Finds the Decoder paired with the encoding by walking the decoders table in order and returns a
// copy of that entry. Single-byte entries carry an empty converter name and their own table.
// Replacement and x-user-defined entries carry only their kind, so a caller has to branch on Kind
// before it uses the name or the table.
Decoder decoder_for(Encoding encoding) {
    // Each element is a pair of an encoding and its Decoder, unpacked here. The first pair whose
    // encoding matches is returned.
    for (const auto& [which, decoder] : decoders)
        if (which == encoding) return decoder;
    // Any encoding that has no row in the decoders table falls back to ICU's UTF-8 converter.
    // Every encoding that the label table can return has a row, so a result of encoding_for_label
    // always finds its own decoder here.
    return {Kind::icu, "UTF-8"};
}

}  // namespace quorvex::net
