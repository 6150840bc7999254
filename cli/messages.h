#pragma once

#include <string>
#include <string_view>

// The command's own messages: English, or Chinese when the locale asks for it (LC_ALL, LC_MESSAGES or
// LANG starting with "zh"; where none is set, the system's display language). Texts that come from
// the site or the queue are shown as they arrive.
namespace cli {

bool ChineseLocale();
// `english` or `chinese`, by the locale.
std::string Text(std::string_view english, std::string_view chinese);
// A text of the backend's own (Chinese) as the command shows it: in English unless the locale asks for
// Chinese (backend_text.h).
std::string BackendText(std::string_view text);
// Text() with each "{}" replaced by the next argument, in order.
std::string Format(std::string_view english, std::string_view chinese,
                   std::initializer_list<std::string> args);

}  // namespace cli
