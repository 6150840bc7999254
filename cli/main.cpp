// korvex: the command-line uploader, on the same core as the window (configuration, data directory,
// site profile, sealed session and task database).
//
//   korvex upload [--folder ID|PATH] [--format FORMAT] [--json] [--clipboard] [PATH|-]...
//   korvex links [--failed|--all] [--format FORMAT] [--json]
//   korvex status [--json]
//   korvex login [--user NAME | --email ADDRESS] [--password-stdin] [--view]
//   korvex logout
//
// Exit status: 0 success, 1 when something failed (a file that did not upload, a refused sign-in),
// 2 for usage errors. Test builds (KORVEX_CLI_TEST_OPTIONS) also take --site-url URL, as the harness.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "app/utils/config/config.h"
#include "app/utils/core/version.h"
#include "app/utils/urlrules/urlrules.h"
#include "cli/account.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "cli/upload.h"

namespace {

constexpr int kUsage = 2;

void addFormat(CLI::App& command, std::string& format) {
    command.add_option("--format", format, "Link format (default: the window's default link format setting)")
        ->check(CLI::IsMember(cli::LinkFormats(), CLI::ignore_case))
        ->transform([](std::string value) {
            for (char& c : value)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return value;
        });
}

#ifdef KORVEX_CLI_TEST_OPTIONS
void addTestOptions(CLI::App& app, std::string& siteURL) {
    app.add_option("--site-url", siteURL, "The site to talk to (test builds only)")->group("");
}
bool applyTestOptions(const std::string& siteURL) {
    if (siteURL.empty()) return true;
    utils::Result<utils::ParsedURL> parsed = utils::ParseURL(siteURL);
    if (!parsed || parsed->Hostname().empty()) {
        std::fprintf(stderr, "korvex: --site-url is not an absolute URL: %s\n", siteURL.c_str());
        return false;
    }
    utils::OverrideSiteURL(siteURL);
    utils::OverrideSiteDomain(parsed->Hostname());
    return true;
}
#else
void addTestOptions(CLI::App&, std::string&) {}
bool applyTestOptions(const std::string&) {
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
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
    std::string siteURL;
    addTestOptions(app, siteURL);

    cli::UploadOptions upload;
    CLI::App* uploadCmd = app.add_subcommand(
        "upload",
        "Upload files and folders (a folder as on the window: at most 100 files, 3 levels); "
        "prints one link per file, in the order given");
    uploadCmd->add_option("paths", upload.paths, "Files or folders; - reads one image from standard input");
    uploadCmd->add_option("--folder", upload.folder,
                          "Target folder on the site: its id, or a path such as shop/2024 "
                          "(created where missing)");
    addFormat(*uploadCmd, upload.format);
    uploadCmd->add_flag("--json", upload.json, "One JSON record per file instead of links");
    uploadCmd->add_flag("--clipboard", upload.clipboard, "Also upload the clipboard's image or copied files");

    cli::LinksOptions links;
    CLI::App* linksCmd = app.add_subcommand("links", "Links of finished uploads, newest first");
    linksCmd->add_flag("--failed", links.failed, "Failed uploads with their errors instead");
    linksCmd->add_flag("--all", links.all, "Every upload with its status")->excludes("--failed");
    addFormat(*linksCmd, links.format);
    linksCmd->add_flag("--json", links.json, "One JSON record per upload");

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

    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kUsage;
    }
    if (uploadCmd->parsed() && upload.paths.empty() && !upload.clipboard) {
        std::fprintf(stderr, "korvex upload: nothing to upload (give paths, - or --clipboard)\n%s",
                     uploadCmd->help().c_str());
        return kUsage;
    }
    if (!applyTestOptions(siteURL)) return kUsage;
    utils::LoadConfig();

    if (uploadCmd->parsed()) return cli::RunUpload(upload);
    if (linksCmd->parsed()) return cli::RunLinks(links);
    if (statusCmd->parsed()) return cli::RunStatus(status);
    if (loginCmd->parsed()) return cli::RunLogin(login);
    if (logoutCmd->parsed()) return cli::RunLogout();
    return kUsage;
}
