#include "cli/backend_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "app/utils/core/json.h"
#include "cli/backend_texts.h"

namespace cli {
namespace {

// One key of the table cut at its holes: literal text, "%d" or "%s".
struct Pattern {
    std::vector<std::string> parts;
    std::string english;
    size_t literal = 0;  // how much text of its own the key has
};

struct Table {
    std::map<std::string, std::string, std::less<>> exact;
    std::vector<Pattern> patterns;  // the most specific (most text of its own) first
};

std::vector<std::string> cutAtHoles(const std::string& key) {
    std::vector<std::string> parts;
    std::string literal;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '%' && i + 1 < key.size() && (key[i + 1] == 'd' || key[i + 1] == 's')) {
            if (!literal.empty()) parts.push_back(std::move(literal));
            literal.clear();
            parts.push_back(key.substr(i, 2));
            ++i;
        } else {
            literal += key[i];
        }
    }
    if (!literal.empty()) parts.push_back(std::move(literal));
    return parts;
}

const Table& table() {
    static const Table t = [] {
        Table built;
        utils::Result<utils::json> doc = utils::ParseJSON(kBackendTexts);
        if (!doc || !doc->is_object()) return built;
        for (const auto& [key, value] : doc->items()) {
            if (!value.is_string()) continue;
            const std::string english = value.get<std::string>();
            built.exact.emplace(key, english);
            std::vector<std::string> parts = cutAtHoles(key);
            size_t literal = 0;
            bool holes = false;
            for (const std::string& p : parts) {
                if (p == "%d" || p == "%s")
                    holes = true;
                else
                    literal += p.size();
            }
            if (holes) built.patterns.push_back({std::move(parts), english, literal});
        }
        std::ranges::stable_sort(built.patterns,
                                 [](const Pattern& a, const Pattern& b) { return a.literal > b.literal; });
        return built;
    }();
    return t;
}

// Whether parts[i..] match text[at..] as a whole; the values of the holes are appended to `values`.
// "%d" takes an optional minus and the longest run of digits that lets the rest match, "%s" the
// shortest non-empty text that does.
bool matchFrom(const std::vector<std::string>& parts, size_t i, std::string_view text, size_t at,
               std::vector<std::string>& values) {
    if (i == parts.size()) return at == text.size();
    const std::string& part = parts[i];
    if (part == "%d") {
        size_t end = at;
        if (end < text.size() && text[end] == '-') ++end;
        const size_t digits = end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        for (; end > digits; --end) {
            values.emplace_back(text.substr(at, end - at));
            if (matchFrom(parts, i + 1, text, end, values)) return true;
            values.pop_back();
        }
        return false;
    }
    if (part == "%s") {
        for (size_t end = at + 1; end <= text.size(); ++end) {
            values.emplace_back(text.substr(at, end - at));
            if (matchFrom(parts, i + 1, text, end, values)) return true;
            values.pop_back();
        }
        return false;
    }
    if (text.substr(at, part.size()) != part) return false;
    return matchFrom(parts, i + 1, text, at + part.size(), values);
}

// The English text with its holes filled, in order; a %s value is looked up itself.
std::string fill(const Pattern& p, const std::vector<std::string>& values) {
    std::vector<char> kinds;
    for (const std::string& part : p.parts) {
        if (part == "%d" || part == "%s") kinds.push_back(part[1]);
    }
    std::string out;
    size_t hole = 0;
    for (size_t i = 0; i < p.english.size(); ++i) {
        const bool isHole = p.english[i] == '%' && i + 1 < p.english.size() &&
                            (p.english[i + 1] == 'd' || p.english[i + 1] == 's') && hole < values.size();
        if (!isHole) {
            out += p.english[i];
            continue;
        }
        out += kinds[hole] == 's' ? EnglishOf(values[hole]) : values[hole];
        ++hole;
        ++i;
    }
    return out;
}

}  // namespace

std::string EnglishOf(std::string_view text) {
    const Table& t = table();
    if (const auto it = t.exact.find(text); it != t.exact.end()) return it->second;
    for (const Pattern& p : t.patterns) {
        std::vector<std::string> values;
        if (matchFrom(p.parts, 0, text, 0, values)) return fill(p, values);
    }
    return std::string(text);
}

}  // namespace cli
