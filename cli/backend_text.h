#pragma once

#include <string>
#include <string_view>

// The backend's own texts (Chinese, as its messages are made) in the command's language: for an
// English command they are looked up in the table the window's UI uses (frontend/src/i18n/backend/
// en.json, compiled in), keyed by the exact text; a key may hold %d (a whole number) and %s (any text)
// where the backend puts a value, and a %s value is looked up in turn. Texts the table does not know,
// such as the site's own messages, pass through unchanged.
namespace cli {

// The English text of a backend text, or the text itself when the table has none. (The command shows
// backend texts through BackendText, messages.h, which follows the locale.)
std::string EnglishOf(std::string_view text);

}  // namespace cli
