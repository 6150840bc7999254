#include "cli/backend_text.h"

#include <gtest/gtest.h>

namespace {

// The command reads the window's table: the same texts come out in English the same way.
TEST(BackendText, KnownTextsAndPatternsComeOutInEnglishOthersAsTheyAre) {
    struct Case {
        const char* backend;
        const char* english;
    };
    for (const Case& c : {
             Case{"登录成功", "Signed in successfully"},
             Case{"上传队列已满（最多 500 个），请先上传或清空后再添加",
                  "Upload queue is full (at most 500). Upload or clear it before adding more"},
             // The pattern with the most text of its own wins over "已加入队列 %d 个文件".
             Case{"已加入队列 3 个文件。目录最多 3 层，已跳过更深层：a/b/c/d",
                  "Added 3 file(s) to the queue. Folders go at most 3 levels deep; deeper ones were skipped: "
                  "a/b/c/d"},
             Case{"创建目录失败：Shop/Summer（网络错误）", "Failed to create folder Shop/Summer (网络错误)"},
             Case{"复制到剪贴板失败：登录成功", "Copy to clipboard failed: Signed in successfully"},
             // A number where the pattern wants one, and nothing else, is the only match of %d.
             Case{"源站拒绝访问 (403)", "The source site refused access (403)"},
             Case{"源站拒绝访问 (forbidden)", "源站拒绝访问 (forbidden)"},
             // The site's own messages are not the backend's: they pass through.
             Case{"账号已被冻结", "账号已被冻结"},
             Case{"", ""},
         }) {
        EXPECT_EQ(cli::EnglishOf(c.backend), c.english) << c.backend;
    }
}

}  // namespace
