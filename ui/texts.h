// Every text the Windows program's windows show, in UTF-8 here and in the
// ANSI code page on screen (Ansi converts at run time).
#pragma once

#include <string>

namespace nubrik::ui {

namespace texts {
// The settings dialog.
inline constexpr char kSettingsCaption[] = "設定";
inline constexpr char kGetIPURLLabel[] = "IP取得用URL:";
inline constexpr char kPortLabel[] = "HTTPポート:";
inline constexpr char kSubFolderCheck[] = "サブフォルダを公開対象に含める";
inline constexpr char kMakeIndexCheck[] = "ルートにインデックスを作成";
inline constexpr char kTestButton[] = "テスト";
inline constexpr char kOKButton[] = "OK";
inline constexpr char kCancelButton[] = "キャンセル";
inline constexpr char kNoGetIPURL[] = "IP取得用URLが入力されていません";
inline constexpr char kNoPort[] = "HTTPポート番号が入力されていません";
inline constexpr char kNotAnInteger[] = "'%s' is not a valid integer value";
// The status window.
inline constexpr char kPublishedFilesLabel[] = "公開中のファイル:";
inline constexpr char kAccessLogLabel[] = "アクセスログ:";
inline constexpr char kCopyAddrItem[] = "アドレスをコピー(&C)";
inline constexpr char kCopyAllAddrItem[] = "すべてのアドレスをコピー(&A)";
inline constexpr char kCannotOpenClipboard[] = "クリップボードを開くことができません";
// The status window's transfers list.
inline constexpr char kTransfersLabel[] = "転送状況:";
inline constexpr char kAddressColumn[] = "アドレス";
inline constexpr char kFileColumn[] = "ファイル";
inline constexpr char kSentColumn[] = "送信済み/サイズ";
inline constexpr char kPercentColumn[] = "進捗";
inline constexpr char kSpeedColumn[] = "速度";
inline constexpr char kTimeLeftColumn[] = "残り時間";
inline constexpr char kCutTransferItem[] = "切断";
// In the time-left column once a transfer has ended: whole, or cut.
inline constexpr char kTransferWhole[] = "完了";
inline constexpr char kTransferCut[] = "中断";
}  // namespace texts

// `utf8` in the ANSI code page.
std::string Ansi(const char* utf8);

}  // namespace nubrik::ui
