#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/json.h"

// What `korvex upload` shows while its files upload and when they finish: one result per argument and
// file, in the order of the command line, as a link in the chosen format (or a JSON record) on
// standard output; failures on standard error; a progress bar on a terminal, plain lines otherwise.
namespace cli {

// The link formats of the command line, and the text of one finished file in one of them.
const std::vector<std::string>& LinkFormats();
struct LinkFields {
    std::string name;
    std::string directLink;
    std::string externalLink;
};
std::string FormatUploadLink(const LinkFields& links, std::string_view format);

// The JSON record of one file, the same keys for `upload --json` and `links --json`.
struct FileRecord {
    std::string path;
    std::string name;
    std::string status;  // "done", "failed", or a queue status ("waiting", "queued", "uploading")
    LinkFields links;
    std::string fileID;
    std::string error;
    std::string errorCode;  // a stable code beside the text, for failures
};
utils::json RecordJSON(const FileRecord& record, std::string_view format);

// The outcome of one file.
struct FileResult {
    std::string path;
    std::string name;
    int64_t size = 0;
    int64_t taskID = 0;
    int64_t progress = 0;
    enum class State { Pending, Done, Failed } state = State::Pending;
    bool queued = false;  // in the queue (or waiting for room there): counts on the bar
    std::string error;
    std::string errorCode;
    utils::json task;  // the finished task's row
};

struct ReportOptions {
    std::string format;
    bool json = false;
    bool progressBar = false;  // redraw one line on standard error (it is a terminal)
    bool quiet = false;        // no progress lines, no notes: links and failures only
    int columns = 80;          // the terminal's width, for the bar
    FILE* out = stdout;
    FILE* err = stderr;
};

// Consumes the messages of one upload request (app/single_instance.h) and prints as results arrive.
class Report {
  public:
    // `inputs`: the command line's paths, absolute. Every argument gets the lines of its files: a path
    // given twice prints its link twice, a folder the links of its files in walking order.
    Report(ReportOptions options, std::vector<std::string> inputs);

    // An argument that never reached the queue (missing, unreadable input).
    void Refuse(size_t inputIndex, const std::string& error, const std::string& code);
    // One message; false once the request has ended ("end" or "error").
    bool Take(const utils::json& message);
    // A line of its own on standard error (not with --quiet).
    void Note(const std::string& text) { note(text); }
    // Prints everything not yet printed (an upload cut short counts as failed) and ends the bar.
    void Finish(const std::string& unfinishedError);

    // The files not finished yet (a retry hands these over again).
    std::vector<std::string> Unfinished() const;
    bool AnyFailed() const;
    // What the folder limits left out (folders deeper than the limit), "" when nothing.
    const std::string& LeftOut() const { return leftOut_; }
    const std::string& RequestError() const { return requestError_; }
    size_t Uploaded() const;

  private:
    bool isRefused(size_t file) const;
    void takeFiles(const utils::json& files);
    void takeNote(const utils::json& message);
    FileResult* byTask(const utils::json& message);
    void buildLines();
    void flush();
    void printResult(const FileResult& r);
    void note(const std::string& text);
    void drawBar(bool force);
    void clearBar();
    std::string barLine(std::chrono::steady_clock::time_point now);

    ReportOptions options_;
    std::vector<std::string> inputs_;
    std::map<size_t, size_t> refused_;  // argument -> its file
    std::vector<FileResult> files_;     // unique files: refused arguments, then the request's list
    std::vector<size_t> request_;       // the current request's list -> files_
    std::map<int64_t, size_t> byTask_;
    std::vector<size_t> lines_;  // files_ index per output line, in argument order
    size_t printed_ = 0;
    bool listed_ = false;
    bool ended_ = false;
    bool barShown_ = false;
    std::optional<size_t> current_;  // the file the bar names
    std::string requestError_;
    std::string leftOut_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
    // (time, bytes done) of the last seconds, for the speed.
    std::deque<std::pair<std::chrono::steady_clock::time_point, double>> samples_;
};

}  // namespace cli
