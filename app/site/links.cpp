#include "app/site/links.h"

#include <algorithm>

#include "app/utils/config/config.h"

namespace site {
namespace {

// Changes only the letters A to Z, so the bytes of multi-byte UTF-8 characters stay intact and the
// locale plays no part.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return out;
}

// A value placed inside a double-quoted HTML attribute: a quote in a file name must not end the
// attribute and let the rest of the name become markup.
std::string attribute(std::string_view value) {
    // Each source character is looked at once and the output is never scanned again, so the "&" of
    // an entity just written is not escaped a second time.
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The first value whose trimmed text is not empty, returned untrimmed; "" when there is none.
std::string firstNonBlank(std::initializer_list<const std::string*> values) {
    // The list holds pointers, so only the string that is returned gets copied.
    for (const std::string* value : values) {
        if (!utils::trimSpace(*value).empty()) return *value;
    }
    return "";
}

std::string exportLine(const std::string& format, std::string_view name, std::string_view url) {
    if (format == "csv") return csvEscape(name) + "," + csvEscape(url);
    if (format == "urls" || format == "amazon" || format == "lazada" || format == "shopee") {
        return std::string(url);
    }
    if (format == "markdown")
        return "![" + markdownLabel(name.empty() ? "image" : name) + "](" + std::string(url) + ")";
    return tsvField(name) + "\t" + tsvField(url);
}

}  // namespace

std::string FormatLink(const UploadLinks& links, std::string_view format) {
    const std::string& link = links.DirectLink.empty() ? links.ExternalLink : links.DirectLink;
    const std::string name = lower(format);
    if (name == "html")
        return "<img src=\"" + attribute(link) + "\" alt=\"" + attribute(links.Name) + "\" />";
    if (name == "markdown" || name == "md") return "![" + markdownLabel(links.Name) + "](" + link + ")";
    return link;
}

std::string pickFormat(const ShareLinkTexts& links, std::string_view format) {
    const std::string name = lower(format);
    if (name == "html") {
        // Ready-made code from the site wins; a tag is built here only when there is none, from
        // the direct link or else the external one.
        if (!links.HTMLCode.empty()) return links.HTMLCode;
        return "<img src=\"" + attribute(firstNonBlank({&links.DirectLink, &links.ExternalLink})) + "\" />";
    }
    if (name == "markdown" || name == "md") {
        if (!links.MarkdownCode.empty()) return links.MarkdownCode;
        return "![](" + firstNonBlank({&links.DirectLink, &links.ExternalLink}) + ")";
    }
    // These three return their own field even when it is empty. The fallback chain at the end
    // serves only names not handled above.
    if (name == "thumb200") return links.Thumbnail200;
    if (name == "thumb800") return links.Thumbnail800;
    if (name == "external") return links.ExternalLink;
    return firstNonBlank({&links.DirectLink, &links.ExternalLink, &links.ShortLink});
}

std::string tsvField(std::string_view value) {
    std::string out(value);
    std::ranges::replace_if(
        out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return out;
}

std::string markdownLabel(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\n' || c == '\r') {
            out += ' ';
            continue;
        }
        if (c == '\\' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

std::string csvEscape(std::string_view value) {
    // Quotes are added only where a comma, a quote or a line break would otherwise split the
    // field; other values are returned unchanged.
    if (value.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string ExportLinksText(std::string_view format, const std::vector<std::string>& names,
                            const std::vector<std::string>& urls) {
    const std::string name = lower(utils::trimSpace(format));
    std::string text;
    for (size_t i = 0; i < urls.size(); ++i) {
        const std::string_view url = utils::trimSpace(urls[i]);
        if (url.empty()) continue;
        // The names may be fewer than the addresses. The index also counts skipped addresses, so
        // pairs stay together: names "a", "b" with addresses "", "u" pair "b" with "u".
        const std::string_view label = i < names.size() ? utils::trimSpace(names[i]) : std::string_view();
        // Tests the text and not the index, because the first addresses may have been skipped and
        // the output would then start with an empty line.
        if (!text.empty()) text += '\n';
        text += exportLine(name, label, url);
    }
    return text;
}

std::string LinksTSVText(const std::vector<FileLinkRow>& rows) {
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FileLinkRow& row = rows[i];
        if (i > 0) text += '\n';
        text += tsvField(row.FileID) + "\t" +
                tsvField(row.DirectLink.empty() ? row.ExternalLink : row.DirectLink);
    }
    return text;
}

}  // namespace site
