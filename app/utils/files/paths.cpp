#include "app/utils/files/paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "app/utils/core/encoding.h"
#include "app/utils/files/dirs.h"
#include "app/utils/files/dirs_system.h"
#include "app/utils/files/file_io.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

// The separators this system reads (kSeparators: Windows takes "/" as well as "\\", while a POSIX
// name may hold a "\\" of its own), and the one it writes.
char separator() {
    return kSeparators.front();
}

bool isSeparator(char c) {
    return kSeparators.find(c) != std::string_view::npos;
}

constexpr std::array<std::string_view, 3> kNeverEntered = {".git", "node_modules", ".svn"};
constexpr std::array<std::string_view, 4> kJunkNames = {".ds_store", "thumbs.db", "desktop.ini", "__macosx"};

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string slashes(std::string_view s) {
    std::string out(s);
    std::ranges::replace(out, '\\', '/');
    return out;
}

std::string_view trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

std::string_view baseName(std::string_view path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A root ("/", "C:\\") already ends in a separator.
bool endsInSeparator(std::string_view path) {
    return !path.empty() && isSeparator(path.back());
}

std::string joinPath(const std::string& dir, std::string_view name) {
    return endsInSeparator(dir) ? dir + std::string(name) : PathIn(dir, name);
}

// The drive or network share that starts a Windows path ("C:", "\\\\server\\share"), with this system's
// separators; "" elsewhere. Nothing above it can be reached by "..".
std::string volumeOf(std::string_view path) {
    if (separator() == '/') return "";
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return std::string(path.substr(0, 2));
    if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return "";
    const size_t server = path.find_first_of(kSeparators, 2);
    if (server == std::string_view::npos || server + 1 >= path.size() || isSeparator(path[server + 1]))
        return "";
    std::string volume(path.substr(0, path.find_first_of(kSeparators, server + 1)));
    std::ranges::replace(volume, '/', separator());
    return volume;
}

bool neverEntered(std::string_view name) {
    return std::ranges::find(kNeverEntered, name) != kNeverEntered.end();
}

enum class FileKind { Missing, File, Directory, Other };

// Follows links, as a file picked through a link means its target.
FileKind kindOf(const std::string& path) {
    if (!NameablePath(path)) return FileKind::Missing;
    std::error_code ec;
    const fs::file_status st = fs::status(FsPath(path), ec);
    if (ec || !fs::exists(st)) return FileKind::Missing;
    if (fs::is_directory(st)) return FileKind::Directory;
    // Pipes, sockets and devices are never uploads: reading one could block the queue for good.
    return fs::is_regular_file(st) ? FileKind::File : FileKind::Other;
}

struct WalkEntry {
    std::string path;  // below the walked root, joined from the cleaned root
    std::string name;
    bool dir = false;  // a real directory; links to directories are not entered (no cycles)
};
enum class Step { Enter, Skip, Stop };
using Visit = std::function<Step(const WalkEntry&)>;

// Depth first, the entries of each directory in lexical order; a directory is entered when its own
// visit answers Enter. Unreadable directories and entries are passed over. False once stopped.
bool walkDir(const std::string& dir, const Visit& visit) {
    std::vector<WalkEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(FsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statErr;
        const fs::file_status st = it->symlink_status(statErr);
        if (statErr) continue;
        const std::string name = PathText(it->path().filename());
        entries.push_back({joinPath(dir, name), name, fs::is_directory(st)});
    }
    std::ranges::sort(entries, {}, &WalkEntry::name);
    for (const WalkEntry& e : entries) {
        const Step step = visit(e);
        if (step == Step::Stop) return false;
        if (e.dir && step == Step::Enter && !walkDir(e.path, visit)) return false;
    }
    return true;
}

// The path of `path` below `root` with "/" separators ("" for the root itself).
std::string relativeTo(const std::string& root, const std::string& path) {
    if (path.size() <= root.size()) return "";
    std::string rel = path.substr(endsInSeparator(root) ? root.size() : root.size() + 1);
    std::ranges::replace(rel, separator(), '/');
    return rel;
}

void rememberName(std::vector<std::string>& names, std::string_view path) {
    const std::string name(baseName(trimSlashes(slashes(path))));
    if (name.empty() || names.size() >= kSkippedNamesKept) return;
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
}

class FolderWalk {
  public:
    FolderWalk(std::string root, std::string top, int64_t fileLimit)
        : root_(std::move(root)), top_(std::move(top)), fileLimit_(fileLimit) {}

    FolderExpansion run() {
        walkDir(root_, [this](const WalkEntry& e) { return visit(e); });
        return std::move(out_);
    }

  private:
    Step visit(const WalkEntry& e) {
        if (e.dir) {
            if (neverEntered(e.name) || isJunkName(e.name)) return Step::Skip;
            if (dirDepth(top_ + "/" + relativeTo(root_, e.path)) > kFolderDepthLimit) {
                noteTooDeep(e.path);
                return Step::Skip;
            }
            return Step::Enter;
        }
        if (isJunkName(e.name) || e.name.starts_with(".")) return Step::Skip;
        const std::string rel = relativeTo(root_, e.path);
        if (rel.empty() || rel == "." || rel.starts_with("../") || rel.find("/../") != std::string::npos)
            return Step::Skip;
        const std::string b = top_ + "/" + std::string(trimSlashes(rel));
        if (dirDepth(dirOfRel(b)) > kFolderDepthLimit) {
            noteTooDeep(dirOfRel(b));
            return Step::Skip;
        }
        if (kindOf(e.path) != FileKind::File) return Step::Skip;
        if (static_cast<int64_t>(out_.Entries.size()) >= fileLimit_) {
            out_.Truncated = true;
            return Step::Stop;
        }
        out_.Entries.push_back({CleanPath(e.path), b});
        return Step::Skip;
    }

    void noteTooDeep(std::string_view path) {
        ++out_.SkippedDirs;
        rememberName(out_.SkippedNames, path);
    }

    const std::string root_;
    const std::string top_;
    const int64_t fileLimit_;
    FolderExpansion out_;
};

}  // namespace

bool NameablePath(std::string_view path) {
    // Windows (the system that reads "\\" as a separator) refuses every control character in a name.
    const unsigned char highest = separator() == '\\' ? 0x1F : 0x00;
    return std::ranges::none_of(path, [highest](char c) { return static_cast<unsigned char>(c) <= highest; });
}

Status CheckNameablePaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (NameablePath(path)) continue;
        std::string shown;
        for (const char c : path) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte != 0x7F) {
                shown += c;
                continue;
            }
            constexpr std::string_view kHex = "0123456789ABCDEF";
            shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        }
        return Fail("路径含有控制字符，无法添加：" + shown);
    }
    return {};
}

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const std::string volume = volumeOf(path);
    path.remove_prefix(volume.size());
    const bool rooted = !path.empty() && isSeparator(path.front());
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(kSeparators, start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = volume + (rooted ? std::string(1, separator()) : "");
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator();
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string FileNameOf(std::string_view path) {
    while (path.size() > 1 && endsInSeparator(path))
        path.remove_suffix(1);
    if (path.size() == 1) return std::string(path);
    return std::string(baseName(path));
}

bool isJunkName(std::string_view name) {
    const std::string lowered = lowerCase(trimSpace(name));
    return std::ranges::find(kJunkNames, lowered) != kJunkNames.end();
}

std::string cleanPathPart(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c != '/' && c != '\\') out += c;
    }
    out = std::string(trimSpace(out));
    if (out == "." || out == "..") return "";
    if (out.size() > kFolderSegmentBytes) {
        // Cut on a character boundary: half a UTF-8 sequence would make the name unreadable.
        size_t cut = kFolderSegmentBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

std::string dirOfRel(std::string_view rel) {
    const std::string s = slashes(rel);
    const std::string_view trimmed = trimSlashes(s);
    const size_t slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? "" : std::string(trimmed.substr(0, slash));
}

int64_t dirDepth(std::string_view path) {
    const std::string s = slashes(path);
    int64_t depth = 0;
    size_t start = 0;
    const std::string_view trimmed = trimSlashes(s);
    while (start <= trimmed.size()) {
        size_t end = trimmed.find('/', start);
        if (end == std::string_view::npos) end = trimmed.size();
        if (end > start) ++depth;
        start = end + 1;
    }
    return depth;
}

FolderExpansion ExpandFolderWithLimits(std::string_view folder, int64_t fileLimit) {
    const std::string root = CleanPath(trimSpace(folder));
    if (kindOf(root) != FileKind::Directory) return {};
    const std::string_view name = baseName(root);
    const std::string top = cleanPathPart(name);
    if (top.empty() || neverEntered(name) || isJunkName(name)) return {};
    return FolderWalk(root, top, fileLimit).run();
}

std::string FormatDirUploadLimit(int64_t skippedDirs, bool truncated, const std::vector<std::string>& names) {
    std::vector<std::string> sentences;
    if (skippedDirs > 0 || !names.empty()) {
        std::string s = "目录最多 3 层，已跳过更深层";
        for (size_t i = 0; i < names.size() && i < kSkippedNamesShown; ++i)
            s += (i == 0 ? "：" : "、") + names[i];
        sentences.push_back(std::move(s));
    }
    if (truncated) sentences.emplace_back("单次最多上传 100 个文件，其余请再传一次");
    std::string note;
    for (size_t i = 0; i < sentences.size(); ++i)
        note += (i == 0 ? "" : "。") + sentences[i];
    return note;
}

PathExpansion ExpandPathsForUpload(const std::vector<std::string>& paths, int64_t folderBudget) {
    PathExpansion out;
    int64_t budget = folderBudget;
    // Exact comparison: two names that differ only in case are two files here.
    std::set<std::string> seen;
    int64_t skippedDirs = 0;
    bool truncated = false;
    std::vector<std::string> names;
    for (const std::string& raw : paths) {
        const std::string_view trimmed = trimSpace(raw);
        if (trimmed.empty()) continue;
        const std::string path = CleanPath(trimmed);
        const FileKind kind = kindOf(path);
        if (kind == FileKind::Missing) continue;
        if (kind != FileKind::Directory) {
            if (isJunkName(baseName(path))) continue;
            if (seen.insert(path).second) out.Entries.push_back({path, ""});
            continue;
        }
        if (budget <= 0) {
            truncated = true;
            continue;
        }
        FolderExpansion folder = ExpandFolderWithLimits(path, budget);
        skippedDirs += folder.SkippedDirs;
        for (const std::string& name : folder.SkippedNames)
            rememberName(names, name);
        truncated = truncated || folder.Truncated;
        for (LocalEntry& entry : folder.Entries) {
            if (budget <= 0) {
                truncated = true;
                break;
            }
            --budget;
            if (seen.insert(entry.Path).second) out.Entries.push_back(std::move(entry));
        }
    }
    out.Note = FormatDirUploadLimit(skippedDirs, truncated, names);
    out.SkippedDirs = skippedDirs;
    out.Truncated = truncated;
    out.SkippedNames = std::move(names);
    return out;
}

std::vector<std::string> ExpandLocalPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto add = [&](const std::string& raw) {
        const std::string path = CleanPath(raw);
        if (path.empty() || path == ".") return;
        if (seen.insert(path).second) out.push_back(path);
    };
    for (const std::string& raw : paths) {
        if (out.size() >= kFlatPathLimit) break;
        const std::string_view trimmed = trimSpace(raw);
        if (trimmed.empty()) continue;
        const std::string path = CleanPath(trimmed);
        const FileKind kind = kindOf(path);
        if (kind == FileKind::Missing) continue;
        if (kind != FileKind::Directory) {
            add(path);
            continue;
        }
        if (neverEntered(baseName(path))) continue;
        walkDir(path, [&](const WalkEntry& e) {
            if (out.size() >= kFlatPathLimit) return Step::Stop;
            if (e.dir) return neverEntered(e.name) ? Step::Skip : Step::Enter;
            if (e.name.starts_with(".") || isJunkName(e.name)) return Step::Skip;
            if (kindOf(e.path) == FileKind::File) add(e.path);
            return out.size() >= kFlatPathLimit ? Step::Stop : Step::Skip;
        });
    }
    return out;
}

bool extAllowed(std::string_view path, const std::vector<std::string>& allowed) {
    if (allowed.empty()) return true;
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view after = path.substr(dot + 1);
    if (after.find_first_of("/\\") != std::string_view::npos || after.empty()) return false;
    const std::string ext = lowerCase(after);
    for (std::string_view entry : allowed) {
        if (entry.starts_with(".")) entry.remove_prefix(1);
        const std::string e = lowerCase(trimSpace(entry));
        if (e.empty()) continue;
        if (e == ext || e == "*") return true;
    }
    return false;
}

}  // namespace utils
