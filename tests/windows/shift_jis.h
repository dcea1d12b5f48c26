// Names in code page 932 (Shift-JIS) bytes, for tests that run with that
// ANSI code page. 表 and ソ end in 0x5C, the byte of the backslash.
#pragma once

namespace nubrik::testing::sjis {

inline constexpr char kHyo[] = "\x95\x5C";              // 表
inline constexpr char kSo[] = "\x83\x5C";               // ソ
inline constexpr char kShiryo[] = "\x8E\x91\x97\xBF";   // 資料
inline constexpr char kFullWidthA[] = "\x82\x60";       // Ａ
inline constexpr char kFullWidthSmallA[] = "\x82\x81";  // ａ
inline constexpr char kHiraganaA[] = "\x82\xA0";        // あ
inline constexpr char kKatakanaA[] = "\x83\x41";        // ア

// The same names in UTF-8, as browsers send them.
inline constexpr char kHyoUtf8[] = "\xE8\xA1\xA8";
inline constexpr char kSoUtf8[] = "\xE3\x82\xBD";
inline constexpr char kShiryoUtf8[] = "\xE8\xB3\x87\xE6\x96\x99";

}  // namespace nubrik::testing::sjis
