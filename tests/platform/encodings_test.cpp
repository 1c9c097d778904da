// The encoding table as each system reads it. The expected texts are the
// same on every system: a byte that Linux and Windows read differently fails
// here on one of them.
#include "platform/encodings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hex.h"
#include "platform/charset.h"

namespace vormel::platform {
namespace {

// Opens a label of the table. A code page the system lacks (Wine has no
// GB18030) is noted in `missing` rather than failed; elsewhere a label the
// table names must open.
std::unique_ptr<Charset> OpenLabel(const char* label, std::vector<std::string>& missing) {
  // Charset::Open gives a null pointer when the label cannot be opened; a successful open returns
  // at once, so the table lookup below runs only to explain or excuse a failure.
  auto cs = Charset::Open(label);
  if (cs) return cs;
  // Looked up only for the failure path: FindEncoding gives null for a label outside the table,
  // and that null changes the failure message below.
  const Encoding* encoding = FindEncoding(label);
#ifdef _WIN32
  // On Windows a failure is excused only when the table entry exists, names a nonzero code page
  // and has its `high` flag clear; every other failure falls through to ADD_FAILURE.
  if (encoding && encoding->code_page != 0 && !encoding->high) {
    // The recorded entry is the label followed by its code page number in parentheses; Listed
    // later joins these entries into the skip message, so the report names exactly what went
    // unchecked.
    missing.push_back(std::string(label) + " (code page " + std::to_string(encoding->code_page) + ")");
    return nullptr;
  }
#else
  (void)missing;
#endif
  // Non-fatal, so the calling loop goes on with its other labels; the message gains "and is not in
  // the table" only when FindEncoding gave null.
  ADD_FAILURE() << label << " does not open" << (encoding ? "" : " and is not in the table");
  return nullptr;
}

// Puts one space before each recorded entry, so the result can follow the colon of the skip
// message as a list; an empty vector gives an empty string.
std::string Listed(const std::vector<std::string>& missing) {
  std::string list;
  for (const auto& m : missing) list += " " + m;
  return list;
}

// Reported as skipped, naming what was not checked.
#define SKIP_IF_MISSING(missing)                                                                         \
  if (!(missing).empty()) {                                                                              \
    GTEST_SKIP() << "this system cannot convert:" << Listed(missing) << "; everything else was checked"; \
  }

// Checks the lookup alone, without converting anything: each label must resolve to the canonical
// name in the second column, compared as text.
TEST(EncodingLabels, FindTheEncodingBrowsersRead) {
  struct Case {
    const char* label;
    const char* encoding;  // null: nobody knows the label
  };
  // Two labels a line.
  // clang-format off
  const std::vector<Case> cases = {
      {"latin1", "ISO-8859-1"},          {"L2", "ISO-8859-2"},
      {"csisolatin5", "windows-1254"},   {"ISO-8859-9", "windows-1254"},
      {"x-mac-cyrillic", "x-mac-cyrillic"}, {"MacCyrillic", "x-mac-cyrillic"},
      {"ks_c_5601-1987", "EUC-KR"},      {"x-sjis", "Shift_JIS"},
      {"windows-874", "windows-874"},    {"TIS-620", "windows-874"},
      {"iso-8859-11", "windows-874"},    {"iso-8859-8-i", "ISO-8859-8-I"},
      {"x-user-defined", "x-user-defined"}, {"IBM855", "IBM855"},
      {"cp866", "IBM866"},               {"csKOI8R", "KOI8-R"},
      {"x-euc-jp", "EUC-JP"},            {"gb2312", "GBK"},
      {"big5-hkscs", "Big5"},            {"koi8-ru", "KOI8-U"},
      {"us-ascii", "US-ASCII"},          {"unicode-1-1-utf-8", "UTF-8"},
      {"ucs-2", "UTF-16"},               {"unicodefffe", "UTF-16BE"},
      {"iso-2022-kr", "replacement"},
      // Letter case and the blanks around a label do not matter.
      {" \t\r\n\fShift_JIS \n", "Shift_JIS"}, {"WINDOWS-1251", "windows-1251"},
      {"no-such-encoding", nullptr},     {"utf 8", nullptr},
      {"", nullptr},                     {"  ", nullptr},
      {"latin1\v", nullptr},             {"windows-1251,koi8-r", nullptr},
      {"utf-8//ignore", nullptr},        {"cp1251x", nullptr},
      {"windows-1252 ", "windows-1252"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Names the label in any failure raised inside this iteration, since many cases share one
    // loop.
    SCOPED_TRACE(c.label);
    const Encoding* encoding = FindEncoding(c.label);
    // A null expected name means the lookup must fail. Only the blanks in the accepted case are
    // stripped: " \t\r\n\fShift_JIS \n" resolves, but "latin1\v" does not, so a vertical tab does
    // not count as a blank; inner spaces, commas and suffixes also fail.
    if (!c.encoding) {
      EXPECT_EQ(encoding, nullptr);
      continue;
    }
    // Fatal, so the name is never read through a null pointer; it returns from the whole test,
    // leaving the later cases unchecked.
    ASSERT_NE(encoding, nullptr);
    // Compares text, not pointers: several labels share one Encoding, and only its name is fixed
    // here.
    EXPECT_STREQ(encoding->name, c.encoding);
  }
}

// Walks every entry of the label table. The lookup must give the very Encoding pointer the entry
// holds, refused forms must not open, and every other label must open and report itself as its
// name.
TEST(EncodingLabels, EveryLabelOpensUnlessRefused) {
  std::vector<std::string> missing;
  for (const EncodingLabel& entry : AllEncodingLabels()) {
    SCOPED_TRACE(entry.label);
    EXPECT_EQ(FindEncoding(entry.label), entry.encoding);
    // Refused forms bypass OpenLabel, so their null open is the expected result and is never
    // recorded as missing.
    if (entry.encoding->form == EncodingForm::kRefused) {
      EXPECT_EQ(Charset::Open(entry.label), nullptr);
      continue;
    }
    auto cs = OpenLabel(entry.label, missing);
    if (cs) {
      // Name() must be the label used to open it, not the canonical encoding name.
      EXPECT_EQ(cs->Name(), entry.label);
    }
  }
  // Placed after the loop so every label is checked first; a non-empty missing list turns an
  // otherwise passing test into a skip.
  SKIP_IF_MISSING(missing);
}

// Bytes 0x80..0xFF of each single-byte encoding: the text of the bytes it
// defines, in order, and the bytes it does not.
struct HighHalf {
  // The label opened through OpenLabel, and also the name matched against the table's single-byte
  // entries for coverage.
  const char* encoding;
  // UTF-8 text of the defined high bytes in ascending byte order, so its n-th character belongs to
  // the n-th byte that is not listed in `undefined`.
  const char* text;
  // Raw high bytes that must fail to decode; an empty string means all 128 high bytes are defined.
  const char* undefined;
};

// clang-format off
const HighHalf kHighHalves[] = {
    {"IBM437",
     "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
     ""},
    {"IBM850",
     "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜø£Ø×ƒáíóúñÑªº¿®¬½¼¡«»░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐└┴┬├─┼ãÃ╚╔╩╦╠═╬¤ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀ÓßÔÒõÕµþÞÚÛÙýÝ¯´\u00AD±‗¾¶§÷¸°¨·¹³²■\u00A0",
     ""},
    {"IBM852",
     "ÇüéâäůćçłëŐőîŹÄĆÉĹĺôöĽľŚśÖÜŤťŁ×čáíóúĄąŽžĘę¬źČş«»░▒▓│┤ÁÂĚŞ╣║╗╝Żż┐└┴┬├─┼Ăă╚╔╩╦╠═╬¤đĐĎËďŇÍÎě┘┌█▄ŢŮ▀ÓßÔŃńňŠšŔÚŕŰýÝţ´\u00AD˝˛ˇ˘§÷¸°¨˙űŘř■\u00A0",
     ""},
    {"IBM855",
     "ђЂѓЃёЁєЄѕЅіІїЇјЈљЉњЊћЋќЌўЎџЏюЮъЪаАбБцЦдДеЕфФгГ«»░▒▓│┤хХиИ╣║╗╝йЙ┐└┴┬├─┼кК╚╔╩╦╠═╬¤лЛмМнНоОп┘┌█▄Пя▀ЯрРсСтТуУжЖвВьЬ№\u00ADыЫзЗшШэЭщЩчЧ§■\u00A0",
     ""},
    {"IBM857",
     "ÇüéâäàåçêëèïîıÄÅÉæÆôöòûùİÖÜø£ØŞşáíóúñÑĞğ¿®¬½¼¡«»░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐└┴┬├─┼ãÃ╚╔╩╦╠═╬¤ºªÊËÈÍÎÏ┘┌█▄¦Ì▀ÓßÔÒõÕµ×ÚÛÙìÿ¯´\u00AD±¾¶§÷¸°¨·¹³²■\u00A0",
     "\xD5\xE7\xF2"},
    {"IBM860",
     "ÇüéâãàÁçêÊèÍÔìÃÂÉÀÈôõòÚùÌÕÜ¢£Ù₧ÓáíóúñÑªº¿Ò¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
     ""},
    {"IBM861",
     "ÇüéâäàåçêëèÐðÞÄÅÉæÆôöþûÝýÖÜø£Ø₧ƒáíóúÁÍÓÚ¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
     ""},
    {"IBM862",
     "אבגדהוזחטיךכלםמןנסעףפץצקרשת¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
     ""},
    {"IBM863",
     "ÇüéâÂà¶çêëèïî‗À§ÉÈÊôËÏûù¤ÔÜ¢£ÙÛƒ¦´óú¨¸³¯Î⌐¬½¼¾«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
     ""},
    {"IBM864",
     "°·∙√▒─│┼┤┬├┴┐┌└┘β∞φ±½¼≈«»ﻷﻸ\u009B\u009Cﻻﻼ\u009F\u00A0\u00ADﺂ£¤ﺄﺎﺏﺕﺙ،ﺝﺡﺥ٠١٢٣٤٥٦٧٨٩ﻑ؛ﺱﺵﺹ؟¢ﺀﺁﺃﺅﻊﺋﺍﺑﺓﺗﺛﺟﺣﺧﺩﺫﺭﺯﺳﺷﺻﺿﻁﻅﻋﻏ¦¬÷×ﻉ\u0640ﻓﻗﻛﻟﻣﻧﻫﻭﻯﻳﺽﻌﻎﻍﻡﹽ\u0651ﻥﻩﻬﻰﻲﻐﻕﻵﻶﻝﻙﻱ■",
     "\xA6\xA7\xFF"},
    {"IBM865",
     "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜø£Ø₧ƒáíóúñÑªº¿⌐¬½¼¡«¤░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
     ""},
    {"IBM866",
     "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмноп░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀рстуфхцчшщъыьэюяЁёЄєЇїЎў°∙·√№¤■\u00A0",
     ""},
    {"IBM869",
     "\u0080\u0081\u0082\u0083\u0084\u0085Ά\u0087·¬¦‘’Έ―ΉΊΪΌ\u0093\u0094ΎΫ©Ώ²³ά£έήίϊΐόύΑΒΓΔΕΖΗ½ΘΙ«»░▒▓│┤ΚΛΜΝ╣║╗╝ΞΟ┐└┴┬├─┼ΠΡ╚╔╩╦╠═╬ΣΤΥΦΧΨΩαβγ┘┌█▄δε▀ζηθικλμνξοπρσςτ΄\u00AD±υφχ§ψ΅°¨ωϋΰώ■\u00A0",
     ""},
    {"US-ASCII",
     "",
     "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xDF\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"},
    {"ISO-8859-6",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0¤،\u00AD؛؟ءآأؤإئابةتثجحخدذرزسشصضطظعغ\u0640فقكلمنهوىي\u064B\u064C\u064D\u064E\u064F\u0650\u0651\u0652",
     "\xA1\xA2\xA3\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAE\xAF\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBC\xBD\xBE\xC0\xDB\xDC\xDD\xDE\xDF\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"},
    {"windows-1250",
     "€\u0081‚\u0083„…†‡\u0088‰Š‹ŚŤŽŹ\u0090‘’“”•–—\u0098™š›śťžź\u00A0ˇ˘Ł¤Ą¦§¨©Ş«¬\u00AD®Ż°±˛ł´µ¶·¸ąş»Ľ˝ľżŔÁÂĂÄĹĆÇČÉĘËĚÍÎĎĐŃŇÓÔŐÖ×ŘŮÚŰÜÝŢßŕáâăäĺćçčéęëěíîďđńňóôőö÷řůúűüýţ˙",
     ""},
    {"windows-1251",
     "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—\u0098™љ›њќћџ\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї°±Ііґµ¶·ё№є»јЅѕїАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя",
     ""},
    {"windows-1252",
     "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ",
     ""},
    {"windows-1253",
     "€\u0081‚ƒ„…†‡\u0088‰\u008A‹\u008C\u008D\u008E\u008F\u0090‘’“”•–—\u0098™\u009A›\u009C\u009D\u009E\u009F\u00A0΅Ά£¤¥¦§¨©«¬\u00AD®―°±²³΄µ¶·ΈΉΊ»Ό½ΎΏΐΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩΪΫάέήίΰαβγδεζηθικλμνξοπρςστυφχψωϊϋόύώ",
     "\xAA\xD2\xFF"},
    {"windows-1254",
     "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008D\u008E\u008F\u0090‘’“”•–—˜™š›œ\u009D\u009EŸ\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏĞÑÒÓÔÕÖ×ØÙÚÛÜİŞßàáâãäåæçèéêëìíîïğñòóôõö÷øùúûüışÿ",
     ""},
    {"windows-1255",
     "€\u0081‚ƒ„…†‡ˆ‰\u008A‹\u008C\u008D\u008E\u008F\u0090‘’“”•–—˜™\u009A›\u009C\u009D\u009E\u009F\u00A0¡¢£₪¥¦§¨©×«¬\u00AD®¯°±²³´µ¶·¸¹÷»¼½¾¿\u05B0\u05B1\u05B2\u05B3\u05B4\u05B5\u05B6\u05B7\u05B8\u05B9\u05BA\u05BB\u05BC\u05BD\u05BE\u05BF\u05C0\u05C1\u05C2\u05C3װױײ׳״אבגדהוזחטיךכלםמןנסעףפץצקרשת\u200E\u200F",
     "\xD9\xDA\xDB\xDC\xDD\xDE\xDF\xFB\xFC\xFF"},
    {"windows-1256",
     "€پ‚ƒ„…†‡ˆ‰ٹ‹Œچژڈگ‘’“”•–—ک™ڑ›œ\u200C\u200Dں\u00A0،¢£¤¥¦§¨©ھ«¬\u00AD®¯°±²³´µ¶·¸¹؛»¼½¾؟ہءآأؤإئابةتثجحخدذرزسشصض×طظعغ\u0640فقكàلâمنهوçèéêëىيîï\u064B\u064C\u064D\u064Eô\u064F\u0650÷\u0651ù\u0652ûü\u200E\u200Fے",
     ""},
    {"windows-1257",
     "€\u0081‚\u0083„…†‡\u0088‰\u008A‹\u008C¨ˇ¸\u0090‘’“”•–—\u0098™\u009A›\u009C¯˛\u009F\u00A0¢£¤¦§Ø©Ŗ«¬\u00AD®Æ°±²³´µ¶·ø¹ŗ»¼½¾æĄĮĀĆÄÅĘĒČÉŹĖĢĶĪĻŠŃŅÓŌÕÖ×ŲŁŚŪÜŻŽßąįāćäåęēčéźėģķīļšńņóōõö÷ųłśūüżž˙",
     "\xA1\xA5"},
    {"windows-1258",
     "€\u0081‚ƒ„…†‡ˆ‰\u008A‹Œ\u008D\u008E\u008F\u0090‘’“”•–—˜™\u009A›œ\u009D\u009EŸ\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂĂÄÅÆÇÈÉÊË\u0300ÍÎÏĐÑ\u0309ÓÔƠÖ×ØÙÚÛÜƯ\u0303ßàáâăäåæçèéêë\u0301íîïđñ\u0323óôơö÷øùúûüư₫ÿ",
     ""},
    {"IBM775",
     "ĆüéāäģåćłēŖŗīŹÄÅÉæÆōöĢ¢ŚśÖÜø£Ø×¤ĀĪóŻżź”¦©®¬½¼Ł«»░▒▓│┤ĄČĘĖ╣║╗╝ĮŠ┐└┴┬├─┼ŲŪ╚╔╩╦╠═╬Žąčęėįšųūž┘┌█▄▌▐▀ÓßŌŃõÕµńĶķĻļņĒŅ’\u00AD±“¾¶§÷„°∙·¹³²■\u00A0",
     ""},
    {"ISO-8859-1",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ",
     ""},
    {"windows-874",
     "€\u0081\u0082\u0083\u0084…\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090‘’“”•–—\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0กขฃคฅฆงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรฤลฦวศษสหฬอฮฯ\u0E30\u0E31\u0E32\u0E33\u0E34\u0E35\u0E36\u0E37\u0E38\u0E39\u0E3A\u0E3F\u0E40\u0E41\u0E42\u0E43\u0E44\u0E45\u0E46\u0E47\u0E48\u0E49\u0E4A\u0E4B\u0E4C\u0E4D\u0E4E\u0E4F๐๑๒๓๔๕๖๗๘๙๚๛",
     "\xDB\xDC\xDD\xDE\xFC\xFD\xFE\xFF"},
    {"ISO-8859-8",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0¢£¤¥¦§¨©×«¬\u00AD®¯°±²³´µ¶·¸¹÷»¼½¾‗אבגדהוזחטיךכלםמןנסעףפץצקרשת\u200E\u200F",
     "\xA1\xBF\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xFB\xFC\xFF"},
    {"ISO-8859-8-I",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0¢£¤¥¦§¨©×«¬\u00AD®¯°±²³´µ¶·¸¹÷»¼½¾‗אבגדהוזחטיךכלםמןנסעףפץצקרשת\u200E\u200F",
     "\xA1\xBF\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xFB\xFC\xFF"},
    {"ISO-8859-2",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0Ą˘Ł¤ĽŚ§¨ŠŞŤŹ\u00ADŽŻ°ą˛ł´ľśˇ¸šşťź˝žżŔÁÂĂÄĹĆÇČÉĘËĚÍÎĎĐŃŇÓÔŐÖ×ŘŮÚŰÜÝŢßŕáâăäĺćçčéęëěíîďđńňóôőö÷řůúűüýţ˙",
     ""},
    {"ISO-8859-3",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0Ħ˘£¤Ĥ§¨İŞĞĴ\u00ADŻ°ħ²³´µĥ·¸ışğĵ½żÀÁÂÄĊĈÇÈÉÊËÌÍÎÏÑÒÓÔĠÖ×ĜÙÚÛÜŬŜßàáâäċĉçèéêëìíîïñòóôġö÷ĝùúûüŭŝ˙",
     "\xA5\xAE\xBE\xC3\xD0\xE3\xF0"},
    {"ISO-8859-4",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0ĄĸŖ¤ĨĻ§¨ŠĒĢŦ\u00ADŽ¯°ą˛ŗ´ĩļˇ¸šēģŧŊžŋĀÁÂÃÄÅÆĮČÉĘËĖÍÎĪĐŅŌĶÔÕÖ×ØŲÚÛÜŨŪßāáâãäåæįčéęëėíîīđņōķôõö÷øųúûüũū˙",
     ""},
    {"ISO-8859-10",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0ĄĒĢĪĨĶ§ĻĐŠŦŽ\u00ADŪŊ°ąēģīĩķ·ļđšŧž―ūŋĀÁÂÃÄÅÆĮČÉĘËĖÍÎÏÐŅŌÓÔÕÖŨØŲÚÛÜÝÞßāáâãäåæįčéęëėíîïðņōóôõöũøųúûüýþĸ",
     ""},
    {"ISO-8859-15",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0¡¢£€¥Š§š©ª«¬\u00AD®¯°±²³Žµ¶·ž¹º»ŒœŸ¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ",
     ""},
    {"ISO-8859-5",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0ЁЂЃЄЅІЇЈЉЊЋЌ\u00ADЎЏАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя№ёђѓєѕіїјљњћќ§ўџ",
     ""},
    {"ISO-8859-7",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0‘’£€₯¦§¨©ͺ«¬\u00AD―°±²³΄΅Ά·ΈΉΊ»Ό½ΎΏΐΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩΪΫάέήίΰαβγδεζηθικλμνξοπρςστυφχψωϊϋόύώ",
     "\xAE\xD2\xFF"},
    {"KOI8-R",
     "─│┌┐└┘├┤┬┴┼▀▄█▌▐░▒▓⌠■∙√≈≤≥\u00A0⌡°²·÷═║╒ё╓╔╕╖╗╘╙╚╛╜╝╞╟╠╡Ё╢╣╤╥╦╧╨╩╪╫╬©юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ",
     ""},
    {"macintosh",
     "ÄÅÇÉÑÖÜáàâäãåçéèêëíìîïñóòôöõúùûü†°¢£§•¶ß®©™´¨≠ÆØ∞±≤≥¥µ∂∑∏π∫ªºΩæø¿¡¬√ƒ≈∆«»…\u00A0ÀÃÕŒœ–—“”‘’÷◊ÿŸ⁄€‹›ﬁﬂ‡·‚„‰ÂÊÁËÈÍÎÏÌÓÔ\uF8FFÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ",
     ""},
    {"ISO-8859-13",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0”¢£¤„¦§Ø©Ŗ«¬\u00AD®Æ°±²³“µ¶·ø¹ŗ»¼½¾æĄĮĀĆÄÅĘĒČÉŹĖĢĶĪĻŠŃŅÓŌÕÖ×ŲŁŚŪÜŻŽßąįāćäåęēčéźėģķīļšńņóōõö÷ųłśūüżž’",
     ""},
    {"ISO-8859-14",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0Ḃḃ£ĊċḊ§Ẁ©ẂḋỲ\u00AD®ŸḞḟĠġṀṁ¶ṖẁṗẃṠỳẄẅṡÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏŴÑÒÓÔÕÖṪØÙÚÛÜÝŶßàáâãäåæçèéêëìíîïŵñòóôõöṫøùúûüýŷÿ",
     ""},
    {"ISO-8859-16",
     "\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F\u00A0ĄąŁ€„Š§š©Ș«Ź\u00ADźŻ°±ČłŽ”¶·žčș»ŒœŸżÀÁÂĂÄĆÆÇÈÉÊËÌÍÎÏĐŃÒÓÔŐÖŚŰÙÚÛÜĘȚßàáâăäćæçèéêëìíîïđńòóôőöśűùúûüęțÿ",
     ""},
    {"KOI8-U",
     "─│┌┐└┘├┤┬┴┼▀▄█▌▐░▒▓⌠■∙√≈≤≥\u00A0⌡°²·÷═║╒ёє╔ії╗╘╙╚╛ґў╞╟╠╡ЁЄ╣ІЇ╦╧╨╩╪ҐЎ©юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ",
     ""},
    {"x-mac-cyrillic",
     "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ†°¢£§•¶І®©™Ђђ≠Ѓѓ∞±≤≥іµ∂ЈЄєЇїЉљЊњјЅ¬√ƒ≈∆«»…\u00A0ЋћЌќѕ–—“”‘’÷„ЎўЏџ№Ёёяабвгдежзийклмнопрстуфхцчшщъыьэю¤",
     ""},
    {"x-user-defined",
     "\uF780\uF781\uF782\uF783\uF784\uF785\uF786\uF787\uF788\uF789\uF78A\uF78B\uF78C\uF78D\uF78E\uF78F\uF790\uF791\uF792\uF793\uF794\uF795\uF796\uF797\uF798\uF799\uF79A\uF79B\uF79C\uF79D\uF79E\uF79F\uF7A0\uF7A1\uF7A2\uF7A3\uF7A4\uF7A5\uF7A6\uF7A7\uF7A8\uF7A9\uF7AA\uF7AB\uF7AC\uF7AD\uF7AE\uF7AF\uF7B0\uF7B1\uF7B2\uF7B3\uF7B4\uF7B5\uF7B6\uF7B7\uF7B8\uF7B9\uF7BA\uF7BB\uF7BC\uF7BD\uF7BE\uF7BF\uF7C0\uF7C1\uF7C2\uF7C3\uF7C4\uF7C5\uF7C6\uF7C7\uF7C8\uF7C9\uF7CA\uF7CB\uF7CC\uF7CD\uF7CE\uF7CF\uF7D0\uF7D1\uF7D2\uF7D3\uF7D4\uF7D5\uF7D6\uF7D7\uF7D8\uF7D9\uF7DA\uF7DB\uF7DC\uF7DD\uF7DE\uF7DF\uF7E0\uF7E1\uF7E2\uF7E3\uF7E4\uF7E5\uF7E6\uF7E7\uF7E8\uF7E9\uF7EA\uF7EB\uF7EC\uF7ED\uF7EE\uF7EF\uF7F0\uF7F1\uF7F2\uF7F3\uF7F4\uF7F5\uF7F6\uF7F7\uF7F8\uF7F9\uF7FA\uF7FB\uF7FC\uF7FD\uF7FE\uF7FF",
     ""},
};
// clang-format on

TEST(EncodingTable, SingleByteEncodingsReadEveryByteAlike) {
  // Collects the encoding of every case, so that the table check after the loop fails for a
  // single-byte encoding that has no row here.
  std::set<std::string> covered;
  std::vector<std::string> missing;
  for (const HighHalf& c : kHighHalves) {
    SCOPED_TRACE(c.encoding);
    covered.insert(c.encoding);
    auto cs = OpenLabel(c.encoding, missing);
    // A code page this system lacks is already recorded in `missing`, so the case is simply passed
    // over.
    if (!cs) continue;
    // A view over the raw bytes, searched byte by byte below.
    std::string_view undefined = c.undefined;
    std::string bytes, text;
    // The low half is expected to map to itself, byte 0 included, which std::string can hold. The
    // bytes and the text therefore start with the same 128 characters.
    for (int b = 0; b < 0x80; ++b) bytes += static_cast<char>(b), text += static_cast<char>(b);
    // The defined high bytes are added in ascending order, so they line up with c.text. For
    // US-ASCII every high byte is listed as undefined, so the input is just the 128 low bytes and
    // the text is the low half alone.
    for (int b = 0x80; b < 0x100; ++b) {
      if (undefined.find(static_cast<char>(b)) == std::string_view::npos) bytes += static_cast<char>(b);
    }
    text += c.text;

    std::string decoded;
    cs->Decode(bytes, decoded);
    EXPECT_EQ(decoded, text);
    std::string encoded;
    // The round trip must give back exactly the bytes decoded above; comparing Hex forms makes a
    // mismatch print readable byte values.
    cs->Encode(text, encoded, false);
    EXPECT_EQ(Hex(encoded), Hex(bytes));
    // Each undefined byte, placed after an ASCII 'a', must throw. The output must still read
    // "kept", so a failing decode may not leave the already converted 'a' behind.
    for (char b : undefined) {
      std::string out = "kept";
      EXPECT_THROW(cs->Decode(std::string("a") + b, out), CharsetError) << Hex(std::string(1, b));
      EXPECT_EQ(out, "kept");
    }
  }
  // The coverage check runs even when some encodings could not be opened, because `covered` is
  // filled before OpenLabel is tried.
  for (const EncodingLabel& entry : AllEncodingLabels()) {
    if (entry.encoding->form == EncodingForm::kSingleByte) {
      // count returns 0 or 1 for a set, so this demands exactly one case for each single-byte
      // table entry; a label repeated for the same encoding is counted once.
      EXPECT_EQ(covered.count(entry.encoding->name), 1u) << entry.encoding->name << " has no case here";
    }
  }
  SKIP_IF_MISSING(missing);
}

// Bytes, the text they read as, and the bytes the text is written as when
// not the same.
struct TextCase {
  // Opened through OpenLabel, so a case of a code page the system lacks is recorded as missing
  // rather than failed.
  const char* label;
  // Built with an explicit length where the bytes contain NULs; otherwise the literal would end at
  // the first zero byte.
  std::string bytes;
  // Expected decoded text in UTF-8, which is also the input of the encode check.
  std::string text;
  // Expected output of encoding `text` when it differs from `bytes`; left empty, the encode must
  // reproduce `bytes`.
  std::string written = {};
};

// Every UTF-16 case expects the written form to begin with FE FF: a little-endian mark or no mark
// at all is read, but writing always puts the big-endian mark first. "unicodefffe" reads bytes
// without a mark and writes them back unchanged.
const std::vector<TextCase> kMultiByte = {
    // Backslash and tilde as ASCII; 0x80 alone; half-width katakana; NEC
    // row 13; IBM extensions; the user-defined area.
    {"Shift_JIS", "A\\~\x80\xA1\xDF\x82\xA0\x87\x40\xFA\x40\xFC\x4B\xF0\x40\xF9\xFC",
     "A\\~\u0080\uFF61\uFF9F\u3042\u2460\u2170\u9ED1\uE000\uE757"},
    // The same character in NEC's selection of IBM's extensions and in IBM's
    // own rows: written in IBM's, as Windows writes it.
    {"Shift_JIS", "\xED\x40", "\u7E8A", "\xFA\x5C"},
    // The euro sign alone; GB2312; the GBK extensions; the user-defined
    // areas and the holes of GB2312 that Windows maps to the private use area.
    {"GBK", "\x80\xA1\xA1\xB0\xA1\x81\x40\xFE\x4F", "\u20AC\u3000\u554A\u4E02\uFA29"},
    {"gb2312", "\xA1\x40\xA2\xAB\xA2\xE3\xA8\xBF\xAA\xA1\xD7\xFA\xF8\xA1\xFE\x50\xFE\xFE",
     "\uE4C6\uE766\uE76C\uE7C8\uE000\uE810\uE234\uE815\uE4C5"},
    // 0x80 alone; KS X 1001; the Unified Hangul Code extension; the user-
    // defined rows.
    {"EUC-KR", "\x80\xB0\xA1\x81\x41\xC8\xFE\xA2\xE6\xC9\xA1\xFE\xFE",
     "\u0080\uAC00\uAC02\uD79D\u20AC\uE000\uE0BB"},
    // Big5 as Windows' code page 950, with its user-defined areas (where
    // Big5-HKSCS has characters of its own).
    {"Big5", "\x80\xA4\x40\xA1\x45\xF9\xD6\xA3\xE1\xC6\xA1\x81\x40\xA0\xFE\xFA\x40\xFE\xFE",
     "\u0080\u4E00\u2027\u7881\u20AC\uF6B1\uEEB8\uEEB7\uE000\uE310"},
    {"big5-hkscs", "\x88\x62", "\uF325"},
    // Half-width katakana; JIS X 0208; the user-defined rows.
    {"EUC-JP", "\x8E\xA1\xA4\xA2\xB0\xA1\xA1\xC1\xF5\xA1\xFE\xFE", "\uFF61\u3042\u4E9C\u301C\uE000\uE3AB"},
    {"UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\u00E9\u20AC\U0001F600"},
    {"UTF-16", std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8), "A\U0001F600"},
    {"UTF-16", std::string("\xFF\xFE\x41\x00", 4), "A", std::string("\xFE\xFF\x00\x41", 4)},
    {"UTF-16", std::string("\x00\x41", 2), "A", std::string("\xFE\xFF\x00\x41", 4)},
    {"UTF-16LE", std::string("\x41\x00\x3D\xD8\x00\xDE", 6), "A\U0001F600"},
    {"unicodefffe", std::string("\x00\x41", 2), "A"},
    {"UTF-32", std::string("\x00\x00\xFE\xFF\x00\x01\xF6\x00", 8), "\U0001F600"},
    {"UTF-32LE", std::string("\x00\xF6\x01\x00", 4), "\U0001F600"},
};

// Code pages some systems lack (Wine has neither).
const std::vector<TextCase> kRarer = {
    {"gb18030", "a\x81\x40\x81\x30\x81\x30", "a\u4E02\u0080"},
    {"ISO-2022-JP", "a\x1B$B\x46\x7C\x4B\x5C\x1B(Bb", "a\u65E5\u672Cb"},
};

// Shared by the two read-alike tests: each case is decoded, checked, then its text encoded and
// checked, with unopenable code pages collected and reported as a skip at the end.
void ExpectReadAlike(const std::vector<TextCase>& cases) {
  std::vector<std::string> missing;
  for (const TextCase& c : cases) {
    // The trace carries the label and the hex of the input, since one label can have several
    // cases.
    SCOPED_TRACE(std::string(c.label) + ": " + Hex(c.bytes));
    auto cs = OpenLabel(c.label, missing);
    if (!cs) continue;
    // Only CharsetError is caught, turning a refused conversion into a failure of this case while
    // the loop goes on; any other exception ends the test.
    try {
      // The output starts with "kept|" and the expected value keeps it in front, so Decode must
      // append to what the string holds, not replace it.
      std::string decoded = "kept|";
      cs->Decode(c.bytes, decoded);
      EXPECT_EQ(decoded, "kept|" + c.text);
      std::string encoded = "kept|";
      cs->Encode(c.text, encoded, false);
      // Encode is held to the same append rule; an empty `written` falls back to the input bytes.
      EXPECT_EQ(Hex(encoded), Hex("kept|" + (c.written.empty() ? c.bytes : c.written)));
    } catch (const CharsetError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  SKIP_IF_MISSING(missing);
}

// Kept apart from the rarer code pages, so a system lacking them skips only the other test while
// this one still passes.
TEST(EncodingTable, MultiByteAndWideEncodingsReadAlike) { ExpectReadAlike(kMultiByte); }

// GB18030 and ISO-2022-JP are the code pages a system may lack; a skip here names them.
TEST(EncodingTable, Gb18030AndIso2022JpReadAlike) { ExpectReadAlike(kRarer); }

// Each input must be refused with CharsetError on every system. The cases include a lead byte
// followed by a space, a lone lead byte at the end, bytes outside any lead range, and three bytes
// for UTF-16LE, an odd count for a two-byte form; `text` is unused.
TEST(EncodingTable, MultiByteEncodingsRefuseTheSameBytes) {
  const std::vector<TextCase> cases = {
      {"Shift_JIS", "\x82\x20", ""},
      {"Shift_JIS", "\xFD", ""},
      {"Shift_JIS", "\x82", ""},
      {"GBK", "\xFF", ""},
      {"GBK", "\x81\x20", ""},
      {"EUC-KR", "\xB0\x20", ""},
      {"EUC-KR", "\xFF\xA1", ""},
      {"Big5", "\xA4\x20", ""},
      {"Big5", "\xFF\x40", ""},
      {"EUC-JP", "\xA4\x20", ""},
      {"UTF-16LE", std::string("a\0b", 3), ""},
  };
  std::vector<std::string> missing;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + Hex(c.bytes));
    auto cs = OpenLabel(c.label, missing);
    if (!cs) continue;
    // As in the single-byte test, a refused decode must leave its output exactly as it was.
    std::string out = "kept";
    EXPECT_THROW(cs->Decode(c.bytes, out), CharsetError);
    EXPECT_EQ(out, "kept");
  }
  // Runs after the loop, so each case that could be opened is checked before the test reports a
  // skip.
  SKIP_IF_MISSING(missing);
}

}  // namespace
}  // namespace vormel::platform
