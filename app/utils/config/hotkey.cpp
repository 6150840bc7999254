#include "app/utils/config/hotkey.h"

#include <array>
#include <utility>
#include <vector>

namespace utils {
namespace {

// One code point of UTF-8 text at `pos`, and its length in bytes. A byte that starts no valid
// sequence reads as itself (length 1), so stray bytes stay part of a token rather than splitting it.
std::pair<char32_t, size_t> decodeAt(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    size_t len = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (len == 0 || pos + len > text.size()) return {lead, 1};
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {lead, 1};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    return {cp, len};
}

bool isUnicodeSpace(char32_t c) {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isSeparator(char32_t c) {
    return c == U'+' || c == U'-' || isUnicodeSpace(c);
}

std::string_view trimUnicodeSpace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, len] = decodeAt(text, begin);
        if (!isUnicodeSpace(cp)) break;
        begin += len;
    }
    size_t end = begin;
    for (size_t pos = begin; pos < text.size();) {
        auto [cp, len] = decodeAt(text, pos);
        pos += len;
        if (!isUnicodeSpace(cp)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    for (size_t pos = 0; pos < text.size();) {
        auto [cp, len] = decodeAt(text, pos);
        if (isSeparator(cp)) {
            if (pos > start) tokens.push_back(text.substr(start, pos - start));
            start = pos + len;
        }
        pos += len;
    }
    if (start < text.size()) tokens.push_back(text.substr(start));
    return tokens;
}

// Lower case as Unicode defines it, as far as a key word can tell: ASCII letters, plus the two
// non-ASCII letters whose lower case is ASCII (KELVIN SIGN -> k, capital I with dot -> i). Every other
// character keeps its bytes, which no key word contains.
std::string lowerWord(std::string_view token) {
    std::string out;
    for (size_t pos = 0; pos < token.size();) {
        auto [cp, len] = decodeAt(token, pos);
        if (cp == 0x212A)
            out += 'k';
        else if (cp == 0x130)
            out += 'i';
        else if (cp >= U'A' && cp <= U'Z')
            out += static_cast<char>(cp - U'A' + U'a');
        else
            out.append(token.substr(pos, len));
        pos += len;
    }
    return out;
}

uint32_t modifierBit(std::string_view word) {
    if (word == "alt") return kModAlt;
    if (word == "ctrl" || word == "ctl" || word == "control") return kModControl;
    if (word == "shift") return kModShift;
    if (word == "win" || word == "windows" || word == "cmd" || word == "meta" || word == "super")
        return kModWin;
    return 0;
}

bool isLetterOrDigitKey(uint32_t vk) {
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z');
}

uint32_t functionKey(std::string_view word) {
    if (word.size() < 2 || word.size() > 3 || word[0] != 'f') return 0;
    int value = 0;
    for (char c : word.substr(1)) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 12 ? kVKF1 - 1 + static_cast<uint32_t>(value) : 0;
}

constexpr std::array<std::pair<std::string_view, uint32_t>, 15> kNamedKeys{{
    {"space", kVKSpace},
    {"pgup", kVKPrior},
    {"pageup", kVKPrior},
    {"pgdn", kVKNext},
    {"pagedown", kVKNext},
    {"end", kVKEnd},
    {"home", kVKHome},
    {"left", kVKLeft},
    {"up", kVKUp},
    {"right", kVKRight},
    {"down", kVKDown},
    {"ins", kVKInsert},
    {"insert", kVKInsert},
    {"del", kVKDelete},
    {"delete", kVKDelete},
}};

}  // namespace

uint32_t keyToVK(std::string_view word) {
    if (word.size() == 1) {
        const char c = word[0];
        if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 'A');
        if (c >= '0' && c <= '9') return static_cast<uint32_t>(c);
    }
    if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f') return functionKey(word);
    for (const auto& [name, vk] : kNamedKeys) {
        if (name == word) return vk;
    }
    return 0;
}

std::string vkLabel(uint32_t vk) {
    if (isLetterOrDigitKey(vk)) return std::string(1, static_cast<char>(vk));
    if (vk >= kVKF1 && vk <= kVKF12) return "F" + std::to_string(vk - kVKF1 + 1);
    switch (vk) {
        case kVKSpace:
            return "Space";
        case kVKPrior:
            return "PageUp";
        case kVKNext:
            return "PageDown";
        case kVKEnd:
            return "End";
        case kVKHome:
            return "Home";
        case kVKLeft:
            return "Left";
        case kVKUp:
            return "Up";
        case kVKRight:
            return "Right";
        case kVKDown:
            return "Down";
        case kVKInsert:
            return "Insert";
        case kVKDelete:
            return "Delete";
        default:
            return "";
    }
}

Hotkey ParseHotkey(std::string_view text) {
    const std::string_view trimmed = trimUnicodeSpace(text);
    const std::vector<std::string_view> tokens = splitTokens(trimmed);
    if (tokens.empty()) return {};
    uint32_t modifiers = 0;
    uint32_t key = 0;
    for (std::string_view token : tokens) {
        const std::string word = lowerWord(token);
        if (const uint32_t bit = modifierBit(word)) {
            modifiers |= bit;
            continue;
        }
        const uint32_t vk = keyToVK(word);
        if (vk == 0 || key != 0) return {};
        key = vk;
    }
    if (key == 0 || (modifiers == 0 && isLetterOrDigitKey(key))) return {};
    return {.Modifiers = modifiers, .VK = key, .Text = std::string(trimmed), .Valid = true};
}

std::string NormalizeHotkeyString(std::string_view text) {
    const Hotkey hk = ParseHotkey(text);
    if (!hk.Valid) return std::string(trimUnicodeSpace(text));
    std::string out;
    for (const auto& [bit, label] : {std::pair{kModControl, "Ctrl"}, std::pair{kModShift, "Shift"},
                                     std::pair{kModAlt, "Alt"}, std::pair{kModWin, "Win"}}) {
        if (hk.Modifiers & bit) out.append(label).append("+");
    }
    return out + vkLabel(hk.VK);
}

}  // namespace utils
