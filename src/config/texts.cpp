#include "config/texts.h"

#include <cstddef>

#include "config/sjis.h"

namespace {

struct text_row {
    text_id id;
    const char* utf8;
};

// clang-format off
constexpr text_row kTexts[] = {
    // The configuration file is not found.
    {TXT_CFG_OPEN, "Config ファイルが見つかりません."},
    // A definition in the configuration file is wrong.
    {TXT_CFG_LINE, "Configファイル内の定義内容に誤りがあります."},
    // Allocating memory failed.
    {TXT_CFG_MEMORY, "メモリ確保でエラーになりました．"},
    // The automatic download (D/L) rules are wrong.
    {TXT_CFG_RULE, "自動 D/L 定義パラメータ情報に誤りがあります."},
    // An item the configuration file needs is missing.
    {TXT_CFG_MARKER, "configファイル内に必要な項目の記載もれがあります．"},

    // Memory allocation error in exe_autm().
    {TXT_RUN_MEMORY, "メモリ確保エラー  in exe_autm()"},
    // Getting the size of the control file failed.
    {TXT_CTL_SIZE, "制御ファイルのファイルサイズ get() のエラーです!"},
    // Reading the control file failed.
    {TXT_CTL_READ, "制御ファイルの読み込みでエラーになりました!"},
    // Disconnected.
    {TXT_DISCONNECTED, "ディスコネクトになりました."},
    // Retries exceeded.
    {TXT_RETRY, "リトライオバーになりました."},
    // The BBS is busy.
    {TXT_BUSY, "ＢＢＳ使用中です."},
    // Writing the control file failed.
    {TXT_CTL_WRITE, "制御ファイルの書き込みエラーです."},
    // Msg_list_file could not be opened (an ideographic space after the name).
    {TXT_MSGLIST_OPEN, "Msg_list_file　がopenできませんでした。"},
    // The connect script met another line (a blank at the end).
    {TXT_SCRIPT, "SCRIPT Error "},
    // The MBX file could not be opened (a full-width hyphen-minus in "オ－プン").
    {TXT_MBX_OPEN, "ＭＢＸ用ファイルがオ－プンできませんでした。"},
    // The file of list lines no rule named could not be opened.
    {TXT_UNMATCHED_OPEN, "読み込み指定もれファイルがオープンできませんでした"},
    // The temporary file could not be opened.
    {TXT_TEMP_OPEN, "テンポラリファイルがオープンできませんでした"},
    // The unprocessed list of the last run is too large.
    {TXT_PENDING_TOO_BIG, "前回未処理リストのサイズが大きすぎます"},
    // The download (capture) file could not be opened.
    {TXT_CAPTURE_OPEN, "ダウンロードファイルがオープンできませんでした"},
    // Getting the size of the unprocessed-list file failed.
    {TXT_PENDING_SIZE, "未処理リストファイルのファイルサイズ get() のエラーです!"},
    // Reading the unprocessed-list file failed.
    {TXT_PENDING_READ, "未処理リストファイルの読み込みでエラーになりました!"},
    // Writing the unprocessed-list file failed.
    {TXT_PENDING_WRITE, "未処理リストファイルの書き込みエラーです."},
    // The download size passed the limit.
    {TXT_SIZE_LIMIT, "ダウンロードサイズが制限サイズを超えました."},
    // Could not write into the Maildir.
    {TXT_MAILDIR_WRITE, "Maildir に書き込めませんでした。"},
    // Reading the record of what was stored failed.
    {TXT_STORED_READ, "保存記録ファイルの読み込みでエラーになりました!"},
    // Reading the record of the public areas failed.
    {TXT_AREAS_READ, "公開エリア記録ファイルの読み込みでエラーになりました!"},
    // Timed out.
    {TXT_TIMEOUT, "Time Out になりました。"},

    // The usage: the port number, the configuration file, no KM after the
    // own mail was read, no message files, capture what is received, save
    // the list lines no rule names, show the rules, save the message list,
    // make the MBX file (none with -N), type no braces.
    {TXT_USAGE,
     "\nUsage: Boxget <-h> [COM#] [-Cconfig] [-M] [-N] [-A] [-U]"
     "\n                   [-D{y/n}] [-L{y/n}] [-X{y/n}]\n"
     "\n       H       - This Help message."
     "\n       COM#    - Port 番号 (Default:COM1)"
     "\n       config  - Config File の指定 (Default:BOXGET.CNF)"
     "\n       M       - 自分宛のメール呼び出し後，KM しない."
     "\n       N       - 読みだしメールのファイルを作らない. "
     "\n       A       - 受信文字列をそのままダウンロードする. "
     "\n       U       - 読み込み指定にないリストを保存する. "
     "\n       D{y/n}  - 読みだしメール定義情報詳細表示   (Default:表示[y])"
     "\n       L{y/n}  - メッセージリストを保存           (Default:保存[y])"
     "\n       X{y/n}  - MBX 用ファイルを作成。           (Default:作成[y])"
     "\n                  （ただし　ｰN が指定されればファイルは作成されない）"
     "\n                { }は入力しない. y or n "
     "\n"},
    // Show the download parameters.
    {TXT_RULES_TITLE, "\n* ダウンロードパラメータ情報表示 *"},
    // The modes mean: E read first, R read what fits this row, U do not read
    // what fits this row.
    {TXT_RULES_MODES,
     "\n| Mode の意味は以下の通り"
     "\n| E - 優先して読む."
     "\n| R - この行に適合するのを読む."
     "\n| U - この行に適合するのは読まない."},

    // The BBS's message numbers went round; the list is asked for again with LL.
    {TXT_NUMBERS_WRAPPED, "\n---ＢＢＳのメッセージ番号が一巡しました. LL でリストを取り直します.\n"},
    // N old list lines that did not fit the unprocessed list were dropped
    // (the messages stay on the BBS).
    {TXT_PENDING_DROPPED, "\n未処理リストに入りきらない古いリスト行 %ld 行を捨てました (メッセージは BBS に残っています)。\n"},
    // Message N was not on the BBS.
    {TXT_NOT_FOUND, "\nメッセージ %lu は BBS にありませんでした。\n"},
    // Message N is stored already; it is not stored a second time.
    {TXT_ALREADY_STORED, "\nメッセージ %lu は保存済みです。もう一度は保存しません。\n"},
    // The cut last record of the MBX file, N bytes, was cut off.
    {TXT_MBX_CUT, "\nMBX ファイルの最後の切れたレコード %ld バイトを切り取りました。\n"},
    // (why) Message N is not delivered (it is read again next time).
    {TXT_NOT_DELIVERED, "\n%s メッセージ %lu は配送されていません (次回もう一度読みます)。\n"},
    // The environment variable BOXGET_MDA names no delivery command.
    {TXT_MDA_MISSING, "環境変数 BOXGET_MDA に配送コマンドがありません。"},
    // The delivery command ended with exit status N.
    {TXT_MDA_EXITED, "配送コマンドが終了コード %d で終わりました。"},
    // The delivery command ended by signal N.
    {TXT_MDA_SIGNALLED, "配送コマンドがシグナル %d で終わりました。"},
    // The delivery command did not end within N seconds and was stopped.
    {TXT_MDA_TIMED_OUT, "配送コマンドが %d 秒で終わらず、止めました。"},
    // The delivery command was stopped because a stop was asked for.
    {TXT_MDA_STOPPED, "停止の要求で配送コマンドを止めました。"},
    // The delivery command could not be started.
    {TXT_MDA_NOT_RUN, "配送コマンドを起動できませんでした。"},
    // The notice of a message that could not be sent (to X, BID Y) was delivered.
    {TXT_BOUNCE_DELIVERED, "\n送れなかったメッセージ (%.40s 宛, BID %.12s) の通知を配送しました。\n"},
    // The notice of a message that could not be sent (to X, BID Y) is not
    // delivered (again next time).
    {TXT_BOUNCE_NOT_DELIVERED, "\n送れなかったメッセージ (%.40s 宛, BID %.12s) の通知は配送されていません (次回もう一度)。\n"},
    // The disconnection could not be confirmed.
    {TXT_DISCONNECT_UNCONFIRMED, "\n---ディスコネクトを確認できませんでした.\n"},
    // N bytes were downloaded.
    {TXT_BYTES_READ, "\n %ld byte  をダウンロードしました。\n"},
    // N of the selected messages were not on the BBS.
    {TXT_NOT_FOUND_COUNT, "\n 選択したメッセージのうち %u 通は BBS にありませんでした。\n"},
    // N of the selected messages could not be delivered (read again next time).
    {TXT_UNDELIVERED_COUNT, "\n 選択したメッセージのうち %u 通は配送できませんでした (次回もう一度読みます)。\n"},
    // Message N could not be read (it is read again next time).
    {TXT_READ_REFUSED, "\nメッセージ %lu は読めませんでした (次回もう一度読みます)。\n"},
    // N of the selected messages the BBS would not let be read (read again next time).
    {TXT_REFUSED_COUNT, "\n 選択したメッセージのうち %u 通は BBS が読ませませんでした (次回もう一度読みます)。\n"},

    // The subject was too long and has been cut to N characters.
    {TXT_SUBJECT_CUT, "\n題名が長すぎるので %u 文字に切りました。\n"},
    // Message (BID X) reached the BBS in an earlier run; it is not sent again.
    {TXT_SENT_BEFORE, "\nメッセージ (BID %s) は前の実行で BBS に届いていました。もう一度は送りません。\n"},
    // Message (BID X) was sent; the BBS's number for it is N.
    {TXT_SENT, "\nメッセージ (BID %s) を送りました。BBS の番号は %lu です。\n"},
    // Message (BID X) was refused by the BBS.
    {TXT_SEND_REFUSED, "\nメッセージ (BID %s) は BBS に断られました。\n"},
    // Whether message (BID X) reached the BBS is not known; the next run checks.
    {TXT_SEND_UNKNOWN, "\nメッセージ (BID %s) が BBS に届いたかどうか分かりません。次の実行で確かめます。\n"},
    // Whether message (BID X) reached the BBS cannot be checked; it is not sent again.
    {TXT_SEND_UNCHECKABLE, "\nメッセージ (BID %s) が BBS に届いたかどうか確かめられません。二度届かないよう、もう送りません。\n"},
    // The time for sending is used up; the N messages left go in the next run.
    {TXT_SEND_TIME_OVER, "\n送信の時間を使い切りました。残りの %lu 通は次の実行で送ります。\n"},
};
// clang-format on

constexpr bool one_row_per_text_in_order() {
    if (sizeof kTexts / sizeof kTexts[0] != TEXT_COUNT) return false;
    for (size_t i = 0; i < TEXT_COUNT; ++i)
        if (kTexts[i].id != i) return false;
    return true;
}
static_assert(one_row_per_text_in_order(), "kTexts holds one row per text_id, in its order");

}  // namespace

const char* console_text(text_id id) { return to_cp932(text_utf8(id)); }

const char* text_utf8(text_id id) { return id < TEXT_COUNT ? kTexts[id].utf8 : ""; }
