#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text forms the client makes from links: upload link formats, share-link formats, the export
// formats of many (name, URL) pairs, and the id/link list for spreadsheets. Pure functions; putting
// the text on the clipboard is the caller's business.
namespace site {

// What the upload link formats need from a finished upload or a stored task.
struct UploadLinks {
    std::string DirectLink;
    std::string ExternalLink;
    std::string Name;  // the upload's file name
};

// "html" (image tag), "markdown" or "md" (Markdown image), anything else the bare link; the format's
// name is compared lower-cased, the file name escaped as the format needs. The link is the direct link, or
// the external one when the direct is empty.
std::string FormatLink(const UploadLinks& links, std::string_view format);

// The site's share-link record of a remote file, as far as the formats read it.
struct ShareLinkTexts {
    std::string ShortLink;
    std::string DirectLink;
    std::string ExternalLink;
    std::string MarkdownCode;
    std::string HTMLCode;
    std::string Thumbnail200;
    std::string Thumbnail800;
};

// "html", "markdown"/"md" (the site's own code when it has one), "thumb200", "thumb800", "external",
// anything else the first non-blank of the direct, external and short links.
std::string pickFormat(const ShareLinkTexts& links, std::string_view format);

// A CSV field: unchanged unless it holds a comma, double quote, line feed or carriage return; then
// quoted, with inner quotes doubled.
std::string csvEscape(std::string_view value);

// A field of a tab-separated line: tabs, line feeds and carriage returns become blanks, so that a name
// holding one keeps its row and column.
std::string tsvField(std::string_view value);
// The text between the brackets of a Markdown link: "\\" and "]" escaped with a backslash, line breaks
// as blanks, so that the name cannot end the link text early.
std::string markdownLabel(std::string_view value);

// The export text of (name, URL) pairs: the URL list drives the output (missing names are empty),
// pairs with a blank URL are skipped, one line per pair by format ("csv", "urls"/"amazon"/"lazada"/
// "shopee", "markdown", anything else tab-separated), joined with "\n" and no final line break.
std::string ExportLinksText(std::string_view format, const std::vector<std::string>& names,
                            const std::vector<std::string>& urls);

// One remote file of the id/link list.
struct FileLinkRow {
    std::string FileID;
    std::string DirectLink;
    std::string ExternalLink;
};

// "<id>\t<direct link, or the external one when the direct is empty>" per row, joined with "\n".
std::string LinksTSVText(const std::vector<FileLinkRow>& rows);

}  // namespace site
