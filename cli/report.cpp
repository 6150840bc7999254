#include "cli/report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "app/site/links.h"
#include "app/utils/files/dirs_system.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"
#include "cli/messages.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRedraw{100};
// The queue's refusal of a request without a session.
constexpr std::string_view kNotSignedIn = "未登录";
// The speed is the bytes sent over about this long.
constexpr std::chrono::seconds kSpeedWindow{5};
// The bar itself gets at least this many columns, else it is left out; the current file's name at
// least kMinName and at most kMaxName.
constexpr int kMinBar = 6;
constexpr int kMinName = 8;
constexpr int kMaxName = 32;

// The link of the upload link formats: the direct one, or the external one when there is none.
std::string mainLink(const LinkFields& l) {
    return l.directLink.empty() ? l.externalLink : l.directLink;
}

// A speed in few columns: "980K/s", "1.2M/s".
std::string rateText(double bytesPerSecond) {
    const char* units[] = {"B", "K", "M", "G"};
    size_t unit = 0;
    while (bytesPerSecond >= 1000 && unit + 1 < std::size(units)) {
        bytesPerSecond /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof(buf), bytesPerSecond < 10 && unit > 0 ? "%.1f%s/s" : "%.0f%s/s", bytesPerSecond,
                  units[unit]);
    return buf;
}

std::string durationText(double seconds) {
    const auto s = static_cast<long long>(std::ceil(seconds));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof(buf), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof(buf), "%lld:%02lld", s / 60, s % 60);
    return buf;
}

bool separator(char c) {
    return utils::kSeparators.find(c) != std::string_view::npos;
}

bool within(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (separator(folder.back()) || separator(path[folder.size()])));
}

// The columns a character takes on a terminal: two for the wide East Asian ranges, else one.
int charColumns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The UTF-8 text cut to at most `columns` terminal columns (with "…" when cut); control characters
// (a tab or line feed in a name) are shown as "?" so that the line stays one line.
std::string fitColumns(std::string_view text, int columns, int& used) {
    std::string out;
    used = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t c = lead < 0x80 ? lead : lead & (0x3F >> (len - 1));
        for (size_t k = 1; k < len && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const int w = charColumns(c);
        if (used + w > columns) {
            while (!out.empty() && used + 1 > columns) {
                // Drop the last character to make room for the ellipsis.
                size_t back = out.size() - 1;
                while (back > 0 && (static_cast<unsigned char>(out[back]) & 0xC0) == 0x80)
                    --back;
                used -= charColumns(static_cast<unsigned char>(out[back]) >= 0xE0 ? 0x3000 : 'a');
                out.resize(back);
            }
            if (columns > 0) {
                out += "…";
                ++used;
            }
            return out;
        }
        if (c < 0x20 || c == 0x7F)
            out += '?';
        else
            out.append(text.substr(i, len));
        used += w;
        i += len;
    }
    return out;
}

}  // namespace

// The names --format accepts. A name added here also needs a branch in FormatUploadLink, where
// unknown names give the plain link.
const std::vector<std::string>& LinkFormats() {
    static const std::vector<std::string> formats = {"url",  "direct", "external", "markdown", "md",
                                                     "html", "bbcode", "tsv",      "csv"};
    return formats;
}

std::string FormatUploadLink(const LinkFields& l, std::string_view format) {
    const std::string link = mainLink(l);
    if (format == "markdown" || format == "md" || format == "html")
        return site::FormatLink({l.directLink, l.externalLink, l.name}, format);
    if (format == "external") return l.externalLink.empty() ? link : l.externalLink;
    if (format == "bbcode") return "[img]" + link + "[/img]";
    if (format == "tsv") return site::tsvField(l.name) + "\t" + site::tsvField(link);
    if (format == "csv") return site::csvEscape(l.name) + "," + site::csvEscape(link);
    return link;
}

utils::json RecordJSON(const FileRecord& r, std::string_view format) {
    const bool done = r.status == "done";
    utils::json record = {{"path", r.path},
                          {"name", r.name},
                          {"status", r.status},
                          {"link", done ? FormatUploadLink(r.links, format) : ""},
                          {"direct_link", r.links.directLink},
                          {"external_link", r.links.externalLink},
                          {"file_id", r.fileID},
                          {"error", BackendText(r.error)}};
    if (!r.errorCode.empty()) record["error_code"] = r.errorCode;
    return record;
}

// The inputs are cleaned in the same way as the paths in inputOf, because the two are compared as
// text.
Report::Report(ReportOptions options, std::vector<std::string> inputs)
    : options_(std::move(options)), inputs_(std::move(inputs)) {
    for (std::string& in : inputs_)
        in = utils::CleanPath(in);
}

void Report::Refuse(size_t inputIndex, const std::string& error, const std::string& code) {
    FileResult r;
    r.path = inputIndex < inputs_.size() ? inputs_[inputIndex] : "";
    r.name = utils::FileNameOf(r.path);
    r.state = FileResult::State::Failed;
    r.error = error;
    r.errorCode = code;
    refused_[inputIndex] = files_.size();
    files_.push_back(std::move(r));
}

bool Report::isRefused(size_t file) const {
    return std::ranges::any_of(refused_, [file](const auto& entry) { return entry.second == file; });
}

void Report::takeFiles(const utils::json& files) {
    request_.clear();
    for (const utils::json& f : files) {
        const std::string path = f.value("path", "");
        size_t index = files_.size();
        for (size_t i = 0; listed_ && i < files_.size(); ++i)
            if (files_[i].path == path && !isRefused(i)) index = i;  // handed over again: a new task
        if (index == files_.size()) {
            FileResult& added = files_.emplace_back();
            added.path = path;
            added.name = f.value("name", "");
            added.size = f.value("size", int64_t{0});
        }
        FileResult& r = files_[index];
        request_.push_back(index);
        r.taskID = f.value("id", int64_t{0});
        r.queued = r.taskID != 0 || f.value("waiting", false);
        if (!r.queued) {
            r.state = FileResult::State::Failed;
            r.error = f.value("error", "");
            r.errorCode = "refused";
        }
    }
    if (!listed_) buildLines();
    listed_ = true;
    byTask_.clear();
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].taskID != 0 && files_[i].state == FileResult::State::Pending)
            byTask_[files_[i].taskID] = i;
}

// Every argument's files in the order given: a refused argument its one line, a file or folder the
// files of the list below it (a file named twice, or also inside a folder given, has a line for each).
void Report::buildLines() {
    lines_.clear();
    std::vector<bool> used(files_.size(), false);
    for (size_t in = 0; in < inputs_.size(); ++in) {
        if (auto it = refused_.find(in); it != refused_.end()) {
            lines_.push_back(it->second);
            used[it->second] = true;
            continue;
        }
        const size_t before = lines_.size();
        for (size_t f = 0; f < files_.size(); ++f) {
            if (isRefused(f) || !within(utils::CleanPath(files_[f].path), inputs_[in])) continue;
            lines_.push_back(f);
            used[f] = true;
        }
        if (lines_.size() > before) continue;
        // Nothing came of the argument: an empty folder, or only what the folder rules leave out.
        FileResult r;
        r.path = inputs_[in];
        r.name = utils::FileNameOf(r.path);
        r.state = FileResult::State::Failed;
        r.error = Text("nothing to upload here (empty, or only hidden, system or too deeply nested files)",
                       "没有可上传的文件（为空，或只有隐藏文件、系统文件或层级过深的文件）");
        r.errorCode = "nothing_to_upload";
        lines_.push_back(files_.size());
        files_.push_back(std::move(r));
        used.push_back(true);
    }
    for (size_t f = 0; f < used.size(); ++f)
        if (!used[f]) lines_.push_back(f);
}

void Report::takeNote(const utils::json& message) {
    const utils::json names = message.value("skipped_names", utils::json::array());
    const int64_t count = message.value("skipped_dirs", int64_t{0});
    if (count <= 0 && names.empty()) {
        note(message.value("text", ""));
        return;
    }
    std::string list;
    for (const utils::json& n : names) {
        if (!n.is_string()) continue;
        list += (list.empty() ? "" : ", ") + n.get<std::string>();
    }
    leftOut_ = Format("{} folder(s) deeper than 3 levels left out: {}", "{} 个超过 3 层的目录未上传：{}",
                      {std::to_string(std::max<int64_t>(count, static_cast<int64_t>(names.size()))), list});
    if (count > static_cast<int64_t>(names.size())) leftOut_ += Text(", …", "等");
}

// Null for an id that is not pending in the index. The pointer holds only until files_ grows
// again.
FileResult* Report::byTask(const utils::json& message) {
    auto it = byTask_.find(message.value("id", int64_t{0}));
    return it == byTask_.end() ? nullptr : &files_[it->second];
}

bool Report::Take(const utils::json& message) {
    const std::string type = message.value("type", "");
    if (type == "note") {
        takeNote(message);
    } else if (type == "files") {
        takeFiles(message.value("files", utils::json::array()));
    } else if (type == "queue_full") {
        note(Format("the upload queue is full (at most {} tasks): {} file(s) wait for room",
                    "上传队列已满（最多 {} 个）：{} 个文件等待空位",
                    {std::to_string(message.value("capacity", int64_t{0})),
                     std::to_string(message.value("waiting", int64_t{0}))}));
    } else if (type == "queued" || type == "refused") {
        const auto index = message.value("index", size_t{0});
        if (index < request_.size()) {
            FileResult& r = files_[request_[index]];
            if (type == "queued") {
                r.taskID = message.value("id", int64_t{0});
                byTask_[r.taskID] = request_[index];
            } else {
                r.state = FileResult::State::Failed;
                r.queued = false;
                r.error = message.value("error", "");
                r.errorCode = "refused";
            }
        }
    } else if (FileResult* r = type == "progress" || type == "done" || type == "failed" || type == "retry"
                                   ? byTask(message)
                                   : nullptr) {
        current_ = static_cast<size_t>(r - files_.data());
        if (type == "progress") {
            r->progress = message.value("progress", int64_t{0});
        } else if (type == "retry") {
            r->progress = 0;
            note(Format("{}: {}; trying again in {} s (attempt {})", "{}：{}；{} 秒后重试（第 {} 次）",
                        {r->name, message.value("error", ""),
                         std::to_string(message.value("delay_ms", 0) / 1000.0).substr(0, 3),
                         std::to_string(message.value("attempt", 0) + 1)}));
        } else if (type == "done") {
            r->state = FileResult::State::Done;
            r->progress = 100;
            r->task = message.value("task", utils::json::object());
        } else {
            r->state = FileResult::State::Failed;
            r->error = message.value("error", "");
            r->errorCode = "upload_failed";
            if (message.value("transient", false)) {
                r->errorCode = "network";
                r->error += Format(" (tried {} times; run the same command again to resume the upload)",
                                   "（已尝试 {} 次；再次运行同一命令即可续传）",
                                   {std::to_string(message.value("attempts", 1))});
            }
        }
    } else if (type == "end") {
        ended_ = true;
    } else if (type == "error") {
        ended_ = true;
        requestError_ = message.value("error", "");
    }
    flush();
    drawBar(type == "files");
    return !ended_;
}

void Report::flush() {
    if (!listed_) return;
    while (printed_ < lines_.size() && files_[lines_[printed_]].state != FileResult::State::Pending)
        printResult(files_[lines_[printed_++]]);
}

void Report::Finish(const std::string& unfinishedError) {
    for (FileResult& r : files_) {
        if (r.state != FileResult::State::Pending) continue;
        r.state = FileResult::State::Failed;
        r.error = requestError_.empty() ? unfinishedError : requestError_;
        r.errorCode = requestError_.empty() ? "interrupted" : "refused";
    }
    if (!listed_) {
        // The request was refused as a whole (not signed in, no such folder on the site): every
        // argument has a line, the ones refused here with their own reason.
        for (size_t in = 0; in < inputs_.size(); ++in) {
            if (auto it = refused_.find(in); it != refused_.end()) {
                lines_.push_back(it->second);
                continue;
            }
            FileResult r;
            r.path = inputs_[in];
            r.name = utils::FileNameOf(r.path);
            r.state = FileResult::State::Failed;
            r.error = requestError_.empty() ? unfinishedError : requestError_;
            r.errorCode = requestError_ == kNotSignedIn ? "not_signed_in"
                          : requestError_.empty()       ? "interrupted"
                                                        : "refused";
            lines_.push_back(files_.size());
            files_.push_back(std::move(r));
        }
        listed_ = true;
    }
    flush();
    clearBar();
    if (requestError_ == kNotSignedIn)
        std::fprintf(options_.err, "korvex: %s\n",
                     Text("not signed in: run korvex login", "未登录：请先运行 korvex login").c_str());
    if (!leftOut_.empty()) std::fprintf(options_.err, "korvex: %s\n", leftOut_.c_str());
    std::fflush(options_.out);
}

void Report::note(const std::string& text) {
    if (options_.quiet || text.empty()) return;
    clearBar();
    std::fprintf(options_.err, "korvex: %s\n", text.c_str());
}

void Report::printResult(const FileResult& r) {
    clearBar();
    const bool done = r.state == FileResult::State::Done;
    const auto field = [&r](const char* key) { return r.task.is_object() ? r.task.value(key, "") : ""; };
    const LinkFields links{r.name, field("direct_link"), field("external_link")};
    if (options_.json) {
        const FileRecord record{.path = r.path,
                                .name = r.name,
                                .status = done ? "done" : "failed",
                                .links = links,
                                .fileID = field("remote_id"),
                                .error = done ? "" : r.error,
                                .errorCode = done ? "" : r.errorCode};
        std::fprintf(options_.out, "%s\n", utils::DumpJSON(RecordJSON(record, options_.format)).c_str());
    } else if (done) {
        std::fprintf(options_.out, "%s\n", FormatUploadLink(links, options_.format).c_str());
    }
    if (!done) std::fprintf(options_.err, "korvex: %s: %s\n", r.path.c_str(), BackendText(r.error).c_str());
    if (done && !options_.progressBar && !options_.quiet)
        std::fprintf(options_.err, "%s\n", Format("uploaded {}", "已上传 {}", {r.name}).c_str());
    std::fflush(options_.out);
}

std::string Report::barLine(Clock::time_point now) {
    double total = 0, done = 0;
    size_t count = 0, finished = 0;
    for (const FileResult& r : files_) {
        if (!r.queued) continue;
        ++count;
        total += static_cast<double>(r.size);
        done += static_cast<double>(r.size) * static_cast<double>(r.progress) / 100.0;
        if (r.state != FileResult::State::Pending) ++finished;
    }
    samples_.emplace_back(now, done);
    while (samples_.size() > 2 && now - samples_.front().first > kSpeedWindow)
        samples_.pop_front();
    const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    const double speed = seconds > 0.2 ? (done - samples_.front().second) / seconds : 0;

    // Pieces in the order they give way when the terminal is narrow: the time left, then the speed;
    // the bar keeps a few cells, the current file's name at least kMinName columns.
    std::vector<std::string> extras = {std::to_string(finished) + "/" + std::to_string(count)};
    if (speed > 0) extras.push_back(rateText(speed));
    if (speed > 0 && total > done) extras.push_back("ETA " + durationText((total - done) / speed));
    // The last column is left free: writing into it makes some terminals wrap the line.
    const int width = std::max(options_.columns - 1, 1);
    const auto extrasWidth = [&extras] {
        int n = 0;
        for (const std::string& e : extras)
            n += static_cast<int>(e.size()) + 1;
        return n;
    };
    int nameRoom = width - (kMinBar + 2) - extrasWidth() - 1;
    while (current_ && nameRoom < kMinName && extras.size() > 1) {
        extras.pop_back();
        nameRoom = width - (kMinBar + 2) - extrasWidth() - 1;
    }
    std::string name;
    int nameUsed = 0;
    if (current_ && nameRoom >= kMinName)
        name = " " + fitColumns(files_[*current_].name, std::min(nameRoom, kMaxName), nameUsed);
    const int cells = width - 2 - extrasWidth() - (name.empty() ? 0 : nameUsed + 1);
    std::string line;
    if (cells >= kMinBar) {
        const double fraction = total > 0 ? done / total : count ? static_cast<double>(finished) / count : 0;
        const int filled = std::clamp(static_cast<int>(fraction * cells), 0, cells);
        line = "[" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(cells - filled), '.') + "]";
    }
    line += " " + extras.front() + name;
    for (size_t i = 1; i < extras.size(); ++i)
        line += " " + extras[i];
    return line;
}

void Report::drawBar(bool force) {
    if (!options_.progressBar || options_.quiet || !listed_ || files_.empty()) return;
    const auto now = Clock::now();
    if (!force && now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    std::fprintf(options_.err, "\r\033[K%s", barLine(now).c_str());
    std::fflush(options_.err);
    barShown_ = true;
}

// Does nothing when no bar is on the line, so it can be called before any output.
void Report::clearBar() {
    if (!barShown_) return;
    std::fprintf(options_.err, "\r\033[K");
    std::fflush(options_.err);
    barShown_ = false;
}

// Has to be asked before Finish, which turns every pending file into a failed one and leaves this
// list empty.
std::vector<std::string> Report::Unfinished() const {
    std::vector<std::string> paths;
    for (const FileResult& r : files_)
        if (r.state == FileResult::State::Pending) paths.push_back(r.path);
    return paths;
}

bool Report::AnyFailed() const {
    return !requestError_.empty() || !leftOut_.empty() ||
           std::ranges::any_of(files_,
                               [](const FileResult& r) { return r.state != FileResult::State::Done; });
}

size_t Report::Uploaded() const {
    return static_cast<size_t>(std::ranges::count_if(
        files_, [](const FileResult& r) { return r.state == FileResult::State::Done; }));
}

}  // namespace cli
