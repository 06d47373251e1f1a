/*
 * Turns a text encoding label into an Encoding, and an Encoding into the Decoder that reads it.
 * encoding_for_label trims ASCII white space from both ends, lowercases the rest and scans the
 * label table for an exact match; decoder_for then scans the decoder table for that encoding,
 * whose row names an ICU converter or one of the decoders kept outside ICU. all_encodings lists
 * the decoder table's keys, which cover every encoding the label table can return. Both lookups
 * are linear scans over constant tables, with no shared state.
 */
#include "autostart/encoding_labels.hpp"

#include <array>
#include <utility>

#include "unicode.hpp"

namespace quorvex::autostart {

namespace {

// One row of the label table. Many labels share an encoding, and a label's own name can point
// elsewhere: "latin1", "ascii" and "iso-8859-1" all give windows_1252, and "iso-8859-9" gives
// windows_1254.
struct Label {
    // Stored lowercase with no surrounding white space, so a lookup only has to normalise its
    // input, never the table.
    std::string_view label;
    Encoding encoding;
};

using enum Encoding;

// The standard's label table, grouped by encoding in the standard's order.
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

// The white space trimmed from labels: space, tab, line feed, form feed and carriage return.
// Vertical tab is not among them, so a label padded with one keeps it and matches no row.
bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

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
    {iso_8859_16, {Kind::icu, "iso-8859_16-2001"}},
    {koi8_r, {Kind::icu, "ibm-878_P100-1996"}},
    {koi8_u, {Kind::icu, "ibm-1168_P100-2002"}},
    {macintosh, {Kind::icu, "macos-0_2-10.2"}},
    {windows_874, {Kind::icu, "windows-874-2000"}},
    {windows_1250, {Kind::icu, "ibm-5346_P100-1998"}},
    {windows_1251, {Kind::icu, "ibm-5347_P100-1998"}},
    // ICU leaves five bytes of windows-1252 unmapped; the standard maps them to C1 controls.
    {windows_1252, {Kind::windows_1252, ""}},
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
    {replacement, {Kind::replacement, ""}},
    {utf_16be, {Kind::icu, "UTF-16BE"}},
    {utf_16le, {Kind::icu, "UTF-16LE"}},
    {x_user_defined, {Kind::x_user_defined, ""}},
};

}  // namespace

// Example: "  UTF8\n" trims to "UTF8", lowers to "utf8" and returns utf_8. Only the ends are
// trimmed, so "utf 8" keeps its inner space and returns nullopt; a label of nothing but white
// space trims away entirely, matches no row and also returns nullopt.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
    // Lowered after trimming, into a copy: the table holds only lowercase labels, so "ISO-8859-2"
    // and "iso-8859-2" find the same row.
    const std::string lowered = unicode::ascii_lowercase(label);
    // A linear scan; the first row whose label equals the lowered text decides the result.
    for (const auto& entry : labels)
        if (entry.label == lowered) return entry.encoding;
    // An unknown label is no error here; the caller decides what to fall back to.
    return std::nullopt;
}

// Every encoding that encoding_for_label can return has a row in the decoders table, so for those
// the scan always finds one. Kind::icu rows name an exact ICU converter, and two encodings can
// share one (gbk and gb18030 both use "gb18030"); the windows_1252, replacement and x_user_defined
// rows carry their own kinds and name no converter, so a caller reads the kind before the name.
Decoder decoder_for(Encoding encoding) {
    for (const auto& [which, decoder] : decoders)
        if (which == encoding) return decoder;
    // Reached only for an Encoding value with no row in the table; it falls back to the UTF-8
    // converter rather than failing.
    return {Kind::icu, "UTF-8"};
}

// One entry per row of the decoders table, in its order: 40 encodings, each once, from utf_8 to
// x_user_defined. Labels play no part, so gbk appears once although nine labels name it.
std::vector<Encoding> all_encodings() {
    std::vector<Encoding> out;
    // The converter half of each row is ignored; only the key is collected.
    for (const auto& [which, decoder] : decoders) out.push_back(which);
    return out;
}

}  // namespace quorvex::autostart
