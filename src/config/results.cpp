#include "config/results.h"

#include <cstdio>
#include <cstring>

#include "config/sjis.h"
#include "platform/platform.h"

namespace {

struct code_text {
    result_code code;
    const char* text;  // UTF-8 here; shown in CP932
};

// The texts of load_config's codes, shown by the program entry.
const code_text startup_messages[] = {
    {RC_CFG_OPEN, "Config ファイルが見つかりません."},
    {RC_CFG_LINE, "Configファイル内の定義内容に誤りがあります."},
    {RC_MEMORY, "メモリ確保でエラーになりました．"},
    {RC_CFG_RULE, "自動 D/L 定義パラメータ情報に誤りがあります."},
    {RC_CFG_MARKER, "configファイル内に必要な項目の記載もれがあります．"},
};

// The texts of the codes reported during a run.
const code_text result_messages[] = {
    {RC_MEMORY, "メモリ確保エラー  in exe_autm()"},
    {RC_CTL_SIZE, "制御ファイルのファイルサイズ get() のエラーです!"},
    {RC_CTL_READ, "制御ファイルの読み込みでエラーになりました!"},
    {RC_DISCONNECTED, "ディスコネクトになりました."},
    {RC_RETRY, "リトライオバーになりました."},
    {RC_BUSY, "ＢＢＳ使用中です."},
    {RC_CTL_WRITE, "制御ファイルの書き込みエラーです."},
    {RC_MSGLIST_OPEN, "Msg_list_file　がopenできませんでした。"},
    {RC_SCRIPT, "SCRIPT Error "},
    {RC_MBX_OPEN, "ＭＢＸ用ファイルがオ－プンできませんでした。"},
    {RC_UNMATCHED_OPEN, "読み込み指定もれファイルがオープンできませんでした"},
    {RC_TEMP_OPEN, "テンポラリファイルがオープンできませんでした"},
    {RC_PENDING_TOO_BIG, "前回未処理リストのサイズが大きすぎます"},
    {RC_CAPTURE_OPEN, "ダウンロードファイルがオープンできませんでした"},
    {RC_PENDING_SIZE, "未処理リストファイルのファイルサイズ get() のエラーです!"},
    {RC_PENDING_READ, "未処理リストファイルの読み込みでエラーになりました!"},
    {RC_PENDING_WRITE, "未処理リストファイルの書き込みエラーです."},
    {RC_SIZE_LIMIT, "ダウンロードサイズが制限サイズを超えました."},
    {RC_MAILDIR_WRITE, "Maildir に書き込めませんでした。"},
    {RC_STORED_READ, "保存記録ファイルの読み込みでエラーになりました!"},
    {RC_TIMEOUT, "Time Out になりました。"},
};

template <size_t N>
const char* look_up(const code_text (&table)[N], result_code code) {
    for (const code_text& row : table) {
        if (row.code == code) return to_cp932(row.text);
    }
    return nullptr;
}

// The file note of the run: the code it explains and its line.
result_code noted_code = RC_OK;
char noted_line[640];

// "boxget: PATH: cannot DOING: WHY", control characters of the path shown as "?".
void format_file_line(char* out, size_t size, const char* path, const char* doing, const char* why) {
    char shown[400];
    size_t i = 0;
    for (; path != nullptr && i + 1 < sizeof shown && path[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        shown[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    shown[i] = '\0';
    std::snprintf(out, size, "boxget: %s: cannot %s: %s", shown, doing, why);
}

}  // namespace

result_code file_failed(result_code code, const char* path, const char* doing) {
    return file_refused(code, path, doing, plat_file_error());
}

result_code file_refused(result_code code, const char* path, const char* doing, const char* why) {
    format_file_line(noted_line, sizeof noted_line, path, doing, why);
    noted_code = code;
    return code;
}

void forget_file_note() { noted_code = RC_OK; }

void file_warning(const char* path, const char* doing, const char* consequence) {
    char line[sizeof noted_line + 160];
    format_file_line(line, sizeof noted_line, path, doing, plat_file_error());
    size_t used = std::strlen(line);
    std::snprintf(line + used, sizeof line - used, "; %s", consequence);
    plat_error(line);
}

const char* startup_text(result_code code) { return look_up(startup_messages, code); }

const char* result_text(result_code code) { return look_up(result_messages, code); }

void report_result(result_code code) {
    const char* text = result_text(code);
    if (text == nullptr) return;
    plat_console_write("\n\n", 2);
    plat_console_write(text, std::strlen(text));
    plat_console_write("\n", 1);
    if (noted_code != code) return;
    plat_error(noted_line);
    noted_code = RC_OK;
}
