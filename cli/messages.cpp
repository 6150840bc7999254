#include "cli/messages.h"

#include <cstdlib>

#include "cli/backend_text.h"
#include "cli/terminal.h"

namespace cli {

bool ChineseLocale() {
    static const bool chinese = [] {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (value != nullptr && *value != '\0') return std::string_view(value).starts_with("zh");
        }
        return SystemLanguageIsChinese();
    }();
    return chinese;
}

std::string Text(std::string_view english, std::string_view chinese) {
    return std::string(ChineseLocale() ? chinese : english);
}

std::string Format(std::string_view english, std::string_view chinese,
                   std::initializer_list<std::string> args) {
    const std::string pattern = Text(english, chinese);
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0 && arg != args.end()) {
            out += *arg++;
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

std::string BackendText(std::string_view text) {
    return ChineseLocale() ? std::string(text) : EnglishOf(text);
}

}  // namespace cli
