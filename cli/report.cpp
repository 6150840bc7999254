#include "cli/report.h"

#include <algorithm>
#include <cinttypes>

#include "app/site/links.h"
#include "app/utils/files/dirs_system.h"
#include "app/utils/files/file_io.h"
#include "app/utils/files/paths.h"

namespace cli {
namespace {

constexpr std::chrono::milliseconds kRedraw{100};
constexpr int kBarWidth = 24;

// The link of the upload link formats: the direct one, or the external one when there is none.
std::string mainLink(const LinkFields& l) {
    return l.directLink.empty() ? l.externalLink : l.directLink;
}

std::string sizeText(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof(buf), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return buf;
}

bool separator(char c) {
    return utils::kSeparators.find(c) != std::string_view::npos;
}

bool within(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (separator(folder.back()) || separator(path[folder.size()])));
}

}  // namespace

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
    if (format == "tsv") return l.name + "\t" + link;
    if (format == "csv") return site::csvEscape(l.name) + "," + site::csvEscape(link);
    return link;
}

Report::Report(ReportOptions options, std::vector<std::string> inputs)
    : options_(std::move(options)), inputs_(std::move(inputs)) {
    for (std::string& in : inputs_)
        in = utils::CleanPath(in);
}

size_t Report::inputOf(const std::string& path) const {
    const std::string clean = utils::CleanPath(path);
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (within(clean, inputs_[i])) return i;
    return inputs_.size();
}

void Report::Refuse(size_t inputIndex, const std::string& path, const std::string& error) {
    files_.push_back({.path = path,
                      .name = utils::PathText(utils::FsPath(path).filename()),
                      .size = 0,
                      .inputIndex = inputIndex,
                      .taskID = 0,
                      .progress = 0,
                      .state = FileResult::State::Failed,
                      .error = error,
                      .task = {}});
}

void Report::takeFiles(const utils::json& files) {
    for (const utils::json& f : files) {
        const std::string path = f.value("path", "");
        auto known = std::ranges::find_if(files_, [&](const FileResult& r) { return r.path == path; });
        FileResult* r = nullptr;
        if (known != files_.end() && listed_) {
            r = &*known;  // handed over again after the running copy quit
        } else {
            r = &files_.emplace_back();
            r->path = path;
            r->name = f.value("name", "");
            r->size = f.value("size", int64_t{0});
            r->inputIndex = inputOf(path);
        }
        r->taskID = f.value("id", int64_t{0});
        if (r->taskID == 0) {
            r->state = FileResult::State::Failed;
            r->error = f.value("error", "");
        }
    }
    if (!listed_) std::ranges::stable_sort(files_, {}, &FileResult::inputIndex);
    listed_ = true;
    byTask_.clear();
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].taskID != 0 && files_[i].state == FileResult::State::Pending)
            byTask_[files_[i].taskID] = i;
}

FileResult* Report::byTask(const utils::json& message) {
    auto it = byTask_.find(message.value("id", int64_t{0}));
    return it == byTask_.end() ? nullptr : &files_[it->second];
}

bool Report::Take(const utils::json& message) {
    const std::string type = message.value("type", "");
    if (type == "note") {
        clearBar();
        std::fprintf(options_.err, "korvex: %s\n", message.value("text", "").c_str());
    } else if (type == "files") {
        takeFiles(message.value("files", utils::json::array()));
    } else if (FileResult* r =
                   type == "progress" || type == "done" || type == "failed" ? byTask(message) : nullptr) {
        if (type == "progress") {
            r->progress = message.value("progress", int64_t{0});
        } else if (type == "done") {
            r->state = FileResult::State::Done;
            r->progress = 100;
            r->task = message.value("task", utils::json::object());
        } else {
            r->state = FileResult::State::Failed;
            r->error = message.value("error", "");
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
    if (!listed_ && requestError_.empty()) return;
    while (printed_ < files_.size() && files_[printed_].state != FileResult::State::Pending)
        printResult(files_[printed_++]);
}

void Report::Finish(const std::string& unfinishedError) {
    for (FileResult& r : files_) {
        if (r.state != FileResult::State::Pending) continue;
        r.state = FileResult::State::Failed;
        r.error = requestError_.empty() ? unfinishedError : requestError_;
    }
    listed_ = true;
    flush();
    clearBar();
    if (!requestError_.empty() && files_.empty())
        std::fprintf(options_.err, "korvex: %s\n", requestError_.c_str());
    std::fflush(options_.out);
}

void Report::printResult(const FileResult& r) {
    clearBar();
    const bool done = r.state == FileResult::State::Done;
    const auto field = [&r](const char* key) { return r.task.is_object() ? r.task.value(key, "") : ""; };
    const LinkFields links{r.name, field("direct_link"), field("external_link")};
    if (options_.json) {
        utils::json record = {{"path", r.path}, {"name", r.name}, {"status", done ? "done" : "failed"}};
        if (done) {
            record["link"] = FormatUploadLink(links, options_.format);
            record["direct_link"] = links.directLink;
            record["external_link"] = links.externalLink;
            record["file_id"] = field("remote_id");
        } else {
            record["error"] = r.error;
        }
        std::fprintf(options_.out, "%s\n", utils::DumpJSON(record).c_str());
    } else if (done) {
        std::fprintf(options_.out, "%s\n", FormatUploadLink(links, options_.format).c_str());
    }
    if (!done) std::fprintf(options_.err, "korvex: %s: %s\n", r.path.c_str(), r.error.c_str());
    if (done && !options_.progressBar) std::fprintf(options_.err, "uploaded %s\n", r.name.c_str());
    std::fflush(options_.out);
}

void Report::drawBar(bool force) {
    if (!options_.progressBar || !listed_ || files_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    double total = 0, done = 0;
    size_t finished = 0;
    for (const FileResult& r : files_) {
        total += static_cast<double>(r.size);
        done += static_cast<double>(r.size) * static_cast<double>(r.progress) / 100.0;
        if (r.state != FileResult::State::Pending) ++finished;
    }
    const double fraction = total > 0 ? done / total : static_cast<double>(finished) / files_.size();
    const int filled = static_cast<int>(fraction * kBarWidth);
    const double seconds = std::chrono::duration<double>(now - started_).count();
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(options_.err, "\r\033[K[%s] %zu/%zu files  %s / %s  %s/s", bar.c_str(), finished,
                 files_.size(), sizeText(done).c_str(), sizeText(total).c_str(),
                 sizeText(seconds > 0 ? done / seconds : 0).c_str());
    std::fflush(options_.err);
    barShown_ = true;
}

void Report::clearBar() {
    if (!barShown_) return;
    std::fprintf(options_.err, "\r\033[K");
    std::fflush(options_.err);
    barShown_ = false;
}

std::vector<std::string> Report::Unfinished() const {
    std::vector<std::string> paths;
    for (const FileResult& r : files_)
        if (r.state == FileResult::State::Pending) paths.push_back(r.path);
    return paths;
}

bool Report::AnyFailed() const {
    return !requestError_.empty() || std::ranges::any_of(files_, [](const FileResult& r) {
        return r.state != FileResult::State::Done;
    });
}

}  // namespace cli
