#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/json.h"

// What `korvex upload` shows while its files upload and when they finish: one result per file, in the
// order of the command line, as a link in the chosen format (or a JSON record) on standard output;
// failures on standard error; a progress bar on a terminal, plain lines otherwise.
namespace cli {

// The link formats of the command line, and the text of one finished file in one of them.
const std::vector<std::string>& LinkFormats();
struct LinkFields {
    std::string name;
    std::string directLink;
    std::string externalLink;
};
std::string FormatUploadLink(const LinkFields& links, std::string_view format);

// The outcome of one file.
struct FileResult {
    std::string path;
    std::string name;
    int64_t size = 0;
    size_t inputIndex = 0;  // which command-line argument it came from
    int64_t taskID = 0;
    int64_t progress = 0;
    enum class State { Pending, Done, Failed } state = State::Pending;
    std::string error;
    utils::json task;  // the finished task's row
};

struct ReportOptions {
    std::string format;
    bool json = false;
    bool progressBar = false;  // redraw one line on standard error (it is a terminal)
    FILE* out = stdout;
    FILE* err = stderr;
};

// Consumes the messages of one upload request (app/single_instance.h) and prints as results arrive.
class Report {
  public:
    // `inputs`: the command line's paths, absolute; a file's argument is the first that names it or a
    // folder holding it.
    Report(ReportOptions options, std::vector<std::string> inputs);

    // A file that never reached the queue (missing, unreadable input).
    void Refuse(size_t inputIndex, const std::string& path, const std::string& error);
    // One message; false once the request has ended ("end" or "error").
    bool Take(const utils::json& message);
    // Prints everything not yet printed (an upload cut short counts as failed) and ends the bar.
    void Finish(const std::string& unfinishedError);

    // The files not finished yet (a retry hands these over again).
    std::vector<std::string> Unfinished() const;
    bool Ended() const { return ended_; }
    bool AnyFailed() const;
    const std::string& RequestError() const { return requestError_; }

  private:
    void takeFiles(const utils::json& files);
    FileResult* byTask(const utils::json& message);
    void flush();
    void printResult(const FileResult& r);
    void drawBar(bool force);
    void clearBar();
    size_t inputOf(const std::string& path) const;

    ReportOptions options_;
    std::vector<std::string> inputs_;
    std::vector<FileResult> files_;  // ordered by argument once the list has arrived
    std::map<int64_t, size_t> byTask_;
    size_t printed_ = 0;
    bool listed_ = false;
    bool ended_ = false;
    bool barShown_ = false;
    std::string requestError_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace cli
