#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"

// Turning the paths a user hands over (picked files, dropped files and folders, pasted paths, one
// picked folder) into the files to upload, with the fixed limits that keep a folder upload manageable,
// and the extension rule by which the queue admits files.
namespace utils {

inline constexpr int64_t kFolderFileLimit = 100;    // files taken from folders in one expansion
inline constexpr int64_t kFolderDepthLimit = 3;     // the picked folder is level 1
inline constexpr size_t kSkippedNamesKept = 6;      // names of skipped deep directories remembered
inline constexpr size_t kSkippedNamesShown = 5;     // ... of which the note shows this many
inline constexpr size_t kFlatPathLimit = 2000;      // paths returned by ExpandLocalPaths
inline constexpr size_t kFolderSegmentBytes = 255;  // longer folder names are cut

// One file to enqueue.
struct LocalEntry {
    std::string Path;     // the cleaned local path
    std::string RelPath;  // for files found in a picked folder: "<folder name>/<path below it>"; else ""

    friend bool operator==(const LocalEntry&, const LocalEntry&) = default;
};

// What one picked folder yields.
struct FolderExpansion {
    std::vector<LocalEntry> Entries;
    int64_t SkippedDirs = 0;                // directories left out for depth
    bool Truncated = false;                 // the 100-file limit was hit
    std::vector<std::string> SkippedNames;  // up to six last segments of skipped directories
};

// The whole expansion of a list of paths, with the note that tells the user what was left out.
struct PathExpansion {
    std::vector<LocalEntry> Entries;
    std::string Note;  // empty when nothing was left out
    // What the note says, for callers that word it themselves.
    int64_t SkippedDirs = 0;
    bool Truncated = false;
    std::vector<std::string> SkippedNames;
};

// The last part of a local path, by this system's separators (Windows reads "\\" as well as "/"): what
// a file is called wherever it lies. Trailing separators are passed over; a root stays as it is.
std::string FileNameOf(std::string_view path);

// Lexical cleaning as the platform's path rules have it: repeated separators, "." and ".." resolved,
// no trailing separator; "" becomes ".".
std::string CleanPath(std::string_view path);

// Whether `path` can name a file on this system. A NUL never can: the system would read the name
// only up to it, so "notes.txt\0.png" would pass the extension rule and open "notes.txt". Windows
// names cannot hold the other control characters (U+0001 to U+001F) either. The expansions below
// take no such path, wherever it came from.
bool NameablePath(std::string_view path);
// For the paths handed over from outside (the page, a picked folder, the clipboard, the command line):
// fails with "路径含有控制字符，无法添加：<path>" (its control characters shown as \xNN) for the
// first path that cannot name a file.
Status CheckNameablePaths(const std::vector<std::string>& paths);

// The files of one folder: at most 100, at most three directory levels counted from the folder, with
// version-control and dependency folders, junk names and hidden files left out.
FolderExpansion ExpandFolderWithLimits(std::string_view folder, int64_t fileLimit = kFolderFileLimit);
std::string FormatDirUploadLimit(int64_t skippedDirs, bool truncated, const std::vector<std::string>& names);
// Files given directly are taken as they are (hidden ones too); folders share one budget of 100 files
// (the command line, which uploads whole folders in successive batches, gives a larger one).
PathExpansion ExpandPathsForUpload(const std::vector<std::string>& paths,
                                   int64_t folderBudget = kFolderFileLimit);
// A flat list of at most 2,000 files, no depth limit and no relative paths.
std::vector<std::string> ExpandLocalPaths(const std::vector<std::string>& paths);

// The extension rule of the queue: an empty list allows everything; otherwise the path's extension
// (lower-cased) must be listed (entries with or without the dot, any case) or the list must hold "*".
// A file without an extension is refused by a non-empty list.
bool extAllowed(std::string_view path, const std::vector<std::string>& allowed);

// ".DS_Store", "Thumbs.db", "desktop.ini", "__MACOSX" in any case, surrounding blanks ignored.
bool isJunkName(std::string_view name);
// The name without "\" and "/", trimmed; "" for "", "." and ".."; cut to at most 255 bytes (on a
// UTF-8 character boundary).
std::string cleanPathPart(std::string_view name);
// The directory part of a relative path ("a/b/c.jpg" -> "a/b"); "" without a "/".
std::string dirOfRel(std::string_view rel);
// The number of non-empty segments ("\" counts as "/").
int64_t dirDepth(std::string_view path);

}  // namespace utils
