#pragma once

#include <re2/re2.h>

#include <array>
#include <string_view>

namespace utils {

// Patterns match byte by byte, so that an invalid UTF-8 byte in pasted text is matched by a negated
// class as Go's engine does (it reads such a byte as U+FFFD); every literal of our patterns is ASCII,
// so valid text matches the same either way.
inline re2::RE2::Options latin1() {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    return options;
}

// Every non-overlapping leftmost-first match from left to right, as Go's FindAll does: `onMatch`
// gets the whole match and its groups (an unmatched group is empty) and returns false to stop.
// Returns whether anything matched.
template <typename OnMatch>
bool forEachMatch(const re2::RE2& re, std::string_view text, OnMatch&& onMatch) {
    constexpr int kMaxGroups = 4;
    const int groups = std::min(re.NumberOfCapturingGroups() + 1, kMaxGroups);
    std::array<re2::StringPiece, kMaxGroups> pieces{};
    std::array<std::string_view, kMaxGroups> views{};
    const re2::StringPiece all(text.data(), text.size());
    bool any = false;
    size_t pos = 0;
    while (pos <= text.size() &&
           re.Match(all, pos, text.size(), re2::RE2::UNANCHORED, pieces.data(), groups)) {
        any = true;
        for (int i = 0; i < groups; ++i)
            views[i] = std::string_view(pieces[i].data(), pieces[i].size());
        if (!onMatch(views.data())) break;
        const size_t end = static_cast<size_t>(pieces[0].data() - text.data()) + pieces[0].size();
        // An empty match would be found again at the same place.
        pos = pieces[0].empty() ? end + 1 : end;
    }
    return any;
}

}  // namespace utils
