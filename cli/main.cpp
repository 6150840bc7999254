// korvex: the command-line uploader, on the same core as the window (configuration, data directory,
// site profile, sealed session and task database).
//
//   korvex upload [--folder ID|PATH] [--format FORMAT] [--json] [--clipboard] [--name NAME]
//                 [--from-file LIST|-] [--quiet] [--no-progress] [PATH|-]...
//   korvex links [--failed|--all] [--format FORMAT] [--json]
//   korvex status [--json]
//   korvex login [--user NAME | --email ADDRESS] [--password-stdin] [--view]
//   korvex logout
//   korvex help [COMMAND]
//
// Exit status: 0 success, 1 when something failed (a file that did not upload, a refused sign-in),
// 2 for usage errors. Test builds (KORVEX_CLI_TEST_OPTIONS) also take --site-url URL, as the harness.

#include <CLI/CLI.hpp>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "app/utils/config/config.h"
#include "app/utils/config/profiles.h"
#include "app/utils/core/version.h"
#include "app/utils/urlrules/urlrules.h"
#include "cli/account.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "cli/upload.h"

namespace {

// Kept apart from 1, so that a script can tell a wrong command line from an upload or sign-in that
// failed.
constexpr int kUsage = 2;

// Shared by upload and links. The option writes straight into the given string, which must
// therefore outlive the parse.
void addFormat(CLI::App& command, std::string& format) {
    command.add_option("--format", format, "Link format (default: the window's default link format setting)")
        ->check(CLI::IsMember(cli::LinkFormats(), CLI::ignore_case))
        ->transform([](std::string value) {
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF, which a plain char can hold.
            for (char& c : value)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return value;
        });
}

#ifdef KORVEX_CLI_TEST_OPTIONS
void addTestOptions(CLI::App& app, std::string& siteURL) {
    // An empty group name keeps the option out of the help text.
    app.add_option("--site-url", siteURL, "The site to talk to (test builds only)")->group("");
}
// False means a usage error whose message has been printed; an option that was not given changes
// nothing and is true.
bool applyTestOptions(const std::string& siteURL) {
    if (siteURL.empty()) return true;
    utils::Result<utils::ParsedURL> parsed = utils::ParseURL(siteURL);
    // Parsing alone is not enough, since the host name is needed for the domain override below.
    if (!parsed || parsed->Hostname().empty()) {
        std::fprintf(stderr, "korvex: --site-url is not an absolute URL: %s\n", siteURL.c_str());
        return false;
    }
    // Address and domain are replaced together, so that both describe the same site.
    utils::OverrideSiteURL(siteURL);
    utils::OverrideSiteDomain(parsed->Hostname());
    return true;
}
#else
// Stand in with the same signatures, so main calls both functions without conditions of its own.
// Without the option, --site-url is an unknown argument and a usage error.
void addTestOptions(CLI::App&, std::string&) {}
bool applyTestOptions(const std::string&) {
    return true;
}
#endif

CLI::App* findCommand(CLI::App& app, const std::string& name) {
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
        if (command->get_name() == name) return command;
    return nullptr;
}

// The first word that is not an option, when it names no command (CLI11's own message for it speaks of
// unexpected arguments).
std::optional<std::string> unknownCommand(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--site-url" || word == "--profile") {
            ++i;
            continue;
        }
        if (word.starts_with("-")) continue;
        if (findCommand(app, word) != nullptr) return std::nullopt;
        return word;
    }
    return std::nullopt;
}

// --profile: the profile of that name or id is the active one for this run; false (said) when none is.
bool useProfile(const std::string& wanted) {
    std::string names;
    for (const utils::SiteProfile& p : utils::ListProfiles()) {
        if (p.ID == wanted || p.Name == wanted) {
            utils::OverrideActiveProfile(p.ID);
            return true;
        }
        names += (names.empty() ? "" : ", ") + p.Name;
    }
    std::fprintf(stderr, "%s\n",
                 cli::Format("korvex: no site profile \"{}\" (profiles: {})",
                             "korvex：没有站点配置“{}”（现有：{}）", {wanted, names})
                     .c_str());
    return false;
}

// What is wrong with the upload's arguments beyond what the parser checks; "" when nothing.
std::string uploadUsage(const cli::UploadOptions& u) {
    const auto dashes = std::ranges::count(u.paths, std::string("-"));
    if (u.paths.empty() && !u.clipboard && u.fromFile.empty())
        return cli::Text("nothing to upload (give paths, -, --from-file or --clipboard)",
                         "没有要上传的内容（请给出路径、-、--from-file 或 --clipboard）");
    if (dashes > 1)
        return cli::Text("- (standard input) can be given only once: it holds one image",
                         "- （标准输入）只能给出一次：它只含一张图片");
    if (dashes > 0 && u.fromFile == "-")
        return cli::Text("standard input cannot hold both an image (-) and the path list (--from-file -)",
                         "标准输入不能同时提供图片（-）和路径列表（--from-file -）");
    if (!u.name.empty() && dashes == 0)
        return cli::Text("--name names the image read from standard input: give - as well",
                         "--name 用于命名从标准输入读取的图片：请同时给出 -");
    if (!u.name.empty() && (u.name.find('/') != std::string::npos || u.name == "." || u.name == ".."))
        return cli::Text("--name takes a file name, not a path", "--name 只接受文件名，不接受路径");
    return "";
}

// The command itself: parses the arguments and runs the one named. Everything it opened (the task
// database, the lock and its listener, the site's connections, the terminal's settings) is closed
// when it returns.
int runCommand(int argc, char** argv) {
    const cli::StandardStreams streams;
    const std::vector<std::string> arguments = cli::Arguments(argc, argv);
    std::vector<const char*> args;
    for (const std::string& a : arguments)
        args.push_back(a.c_str());
    CLI::App app{
        "Korvex: upload images to the site from the command line, on the same account and task "
        "list as the window."};
    app.name("korvex");
    app.set_version_flag("--version", std::string("korvex ") + utils::kAppVersion);
    app.require_subcommand(1);
    app.footer(
        "\nWhile the window runs, uploads go through its queue and its sign-in; otherwise the command "
        "runs the queue itself. An upload cut short resumes when the same command runs again.\n\n"
        "Exit status: 0 when every file uploaded, 1 when something failed or was left out, 2 for usage "
        "errors, 130 when interrupted.\n\n"
        "Examples:\n"
        "  korvex login --user NAME\n"
        "  korvex upload --format markdown shots/*.png\n"
        "  some-screenshot-tool | korvex upload --name shot.png -\n"
        "  find . -name '*.jpg' | korvex upload --from-file -\n"
        "  korvex help upload");
    std::string siteURL;
    addTestOptions(app, siteURL);
    std::string profile;
    app.add_option("--profile", profile,
                   "The site profile (account) to use, by name or id (default: the window's active one)");

    cli::UploadOptions upload;
    CLI::App* uploadCmd = app.add_subcommand(
        "upload",
        "Upload files and whole folders (up to 3 folder levels, recreated on the site); prints one "
        "link per file, in the order given");
    uploadCmd->add_option("paths", upload.paths,
                          "Files or folders; - reads one image from standard input (once)");
    uploadCmd->add_option("--folder", upload.folder,
                          "Target folder on the site: its id, or a path such as shop/2024 "
                          "(created where missing)");
    addFormat(*uploadCmd, upload.format);
    uploadCmd->add_flag("--json", upload.json, "One JSON record per file instead of links");
    uploadCmd->add_flag("--clipboard", upload.clipboard, "Also upload the clipboard's image or copied files");
    uploadCmd->add_option("--name", upload.name, "The file name of the image read from standard input");
    uploadCmd->add_option("--from-file", upload.fromFile,
                          "Also upload the paths listed in this file, one a line (- reads them from "
                          "standard input)");
    uploadCmd->add_flag("-q,--quiet", upload.quiet, "Only links and failures: no progress, no notes");
    uploadCmd->add_flag("--no-progress", upload.noProgress, "No progress bar, even on a terminal");

    cli::LinksOptions links;
    CLI::App* linksCmd = app.add_subcommand("links", "Links of finished uploads, newest first");
    linksCmd->add_flag("--failed", links.failed, "Failed uploads with their errors instead");
    linksCmd->add_flag("--all", links.all, "Every upload with its status")->excludes("--failed");
    addFormat(*linksCmd, links.format);
    linksCmd->add_flag("--json", links.json, "One JSON record per upload (the keys of upload --json)");
    linksCmd->add_option("--limit", links.limit, "At most this many, newest first (0: every one)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);

    cli::StatusOptions status;
    CLI::App* statusCmd = app.add_subcommand("status", "Signed-in user, storage and the upload queue");
    statusCmd->add_flag("--json", status.json, "One JSON object");

    cli::LoginOptions login;
    CLI::App* loginCmd = app.add_subcommand("login",
                                            "Sign in: user name, password and picture captcha, or a code "
                                            "sent by e-mail");
    loginCmd->add_option("--user", login.username, "User name (asked when not given)");
    loginCmd->add_option("--email", login.email, "Sign in with a code sent to this address")
        ->excludes("--user");
    loginCmd->add_flag("--password-stdin", login.passwordStdin,
                       "Read the password as the first line of standard input");
    loginCmd->add_flag("--view", login.view, "Also open the captcha picture in the desktop's image viewer");

    CLI::App* logoutCmd = app.add_subcommand("logout", "Sign out and forget the saved session");

    std::vector<std::string> helpTopic;
    CLI::App* helpCmd = app.add_subcommand("help", "Help on the commands, or on one of them");
    helpCmd->add_option("command", helpTopic, "The command to explain");

    if (const std::optional<std::string> unknown = unknownCommand(app, argc, argv)) {
        std::fprintf(stderr, "%s\n",
                     cli::Format("korvex: unknown command \"{}\" (korvex help lists the commands)",
                                 "korvex：未知命令“{}”（korvex help 列出全部命令）", {*unknown})
                         .c_str());
        return kUsage;
    }

    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kUsage;
    }
    if (helpCmd->parsed()) {
        CLI::App* topic = helpTopic.empty() ? &app : findCommand(app, helpTopic.front());
        if (topic == nullptr) {
            std::fprintf(stderr, "%s\n",
                         cli::Format("korvex help: unknown command \"{}\"", "korvex help：未知命令“{}”",
                                     {helpTopic.front()})
                             .c_str());
            return kUsage;
        }
        std::printf("%s", topic->help().c_str());
        return 0;
    }
    if (uploadCmd->parsed()) {
        if (const std::string wrong = uploadUsage(upload); !wrong.empty()) {
            std::fprintf(stderr, "korvex upload: %s\n%s", wrong.c_str(), uploadCmd->help().c_str());
            return kUsage;
        }
    }
    if (!applyTestOptions(siteURL)) return kUsage;
    utils::LoadConfig();
    if (!profile.empty() && !useProfile(profile)) return kUsage;

    if (uploadCmd->parsed()) return cli::RunUpload(upload);
    if (linksCmd->parsed()) return cli::RunLinks(links);
    if (statusCmd->parsed()) return cli::RunStatus(status);
    if (loginCmd->parsed()) return cli::RunLogin(login);
    if (logoutCmd->parsed()) return cli::RunLogout();
    return kUsage;
}

}  // namespace

// What is left once the command has returned is output still in the standard streams' buffers (the
// log is written line by line, the session file and the task database are closed) and the teardown of
// globals and libraries, which frees only what the system takes back at exit: the streams are flushed
// and the process ends without it (0.7 ms of a 15 ms upload).
int main(int argc, char** argv) {
    const int code = runCommand(argc, argv);
    app::ReleaseLock();
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();  // the check that exit runs in AddressSanitizer builds
#endif
    std::_Exit(code);
}
