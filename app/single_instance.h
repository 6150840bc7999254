#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace site {
class Client;
}
namespace store {
class Store;
}
namespace upload {
class Service;
}

// One running copy per user, and what later copies may ask of it: present the window, or upload files
// on its queue (the command line's hand-over: never two queues over one task database). The lock is
// process-wide: taken by the start-up routine, released by the quit sequence and the shutdown hook,
// and by the system when the process ends.
namespace app {

enum class InstanceRole {
    Window,       // the window or the harness: presents itself, serves hand-overs
    CommandLine,  // `korvex upload` running its own queue: has no window, serves hand-overs
};

// Takes the lock: false when this process now holds it, true when another copy does.
utils::Result<bool> CheckSingleInstance(InstanceRole role = InstanceRole::Window);
// What this copy does when a later one asks it to come forward (present the window).
void SetActivateHandler(std::function<void()> handler);
// Asks the running copy to present its window; every failure is silent. True when the running copy is
// a command-line run, which has no window to present.
bool ActivateExistingInstance();
// Blocks until no copy holds the lock (without taking it).
void WaitUntilLockFree();
// Asks the command-line run that holds the lock to make way for a window (platform::kYieldVerb);
// true when it agreed.
bool AskCommandLineToYield();
// Whether a window asked this command-line run to make way (then its uploads go to the window);
// ClearYield forgets the request once it has been followed.
bool YieldRequested();
void ClearYield();
// Gives the lock up; harmless when not held. Hand-overs still running are ended first.
void ReleaseLock();

// ---- The sign-in state, shared with the command line.

// `korvex login` and `korvex logout` change the saved session of the active profile, then send this
// request: the running copy reads the saved session again, calls the handler below, and answers one
// JSON line {"type": "session", "logged_in", "username"} ("busy" while it serves no requests).
inline constexpr std::string_view kSessionVerb = "session";
// What this copy does after it read the saved session again (the window tells its page).
void SetSessionChangedHandler(std::function<void(const utils::json& state)> handler);
// Asks the running copy, if any, to read the saved session again: its answer; nullopt when no copy
// runs; an error when one runs but could not be told.
utils::Result<std::optional<utils::json>> AnnounceSessionChange();

// ---- Uploads handed over by the command line.

// The request's first line, then one JSON line:
//   {"paths": [absolute local paths, files or folders], "folder": "" | "<folder id>" | "<a/remote/path>",
//    "whole_folders": false, "retries": 0, "profile": "", "taken_over": false}
// With "whole_folders" folders are taken whole (the depth limit still applies) instead of the window's
// 100 files; "retries" is how often an upload that failed transiently (a broken connection, a 5xx
// reply) is tried again, resuming on the site, with growing pauses; a "profile" other than this copy's
// active one is refused (the files would go to another account); "taken_over" (a command that made
// way for this window) shows a desktop notice of where its uploads went. Answered by JSON lines, in this
// order:
//   {"type": "note", "text", "skipped_dirs", "skipped_names", "truncated"}
//                                                  what the folder limits left out (when anything)
//   {"type": "files", "files": [{"path", "name", "size"} with "id", "error" or "waiting": true]}
//                                                  every file of the expansion, in order; a waiting
//                                                  file joins the queue when it has room
//   {"type": "queue_full", "capacity", "waiting"}  files wait for room (after "files", when any)
//   {"type": "queued", "index", "id"} or {"type": "refused", "index", "error"}
//                                                  a waiting file (its place in "files") joined or not
//   {"type": "progress", "id", "progress"}         percent, as the task's row has it
//   {"type": "retry", "id", "attempt", "delay_ms", "error"}
//                                                  a transient failure, tried again after the pause
//   {"type": "done", "id", "task": <UploadTask>} or {"type": "failed", "id", "error"} (with
//                                                  "transient": true and "attempts" when retries ran out)
//   {"type": "end"}
// or {"type": "error", "error"} when the request as a whole is refused. A connection that ends before
// "end" means the running copy quit: its unfinished uploads resume on the next queue run.
inline constexpr std::string_view kUploadVerb = "upload";

// The queue that serves hand-overs: this copy's upload service, task store and site client.
struct UploadHost {
    upload::Service* uploads = nullptr;
    store::Store* store = nullptr;
    site::Client* client = nullptr;
};

// From now on hand-overs run on `host` (which must outlive StopServingUploads).
void ServeUploads(UploadHost host);
// Refuses new hand-overs; with `finishRunning` waits until the running ones have seen their files
// finish, otherwise ends them at once (the queue is about to stop). Returns when none runs.
void StopServingUploads(bool finishRunning);
// Something happened on the queue (an upload event): running hand-overs look at their tasks now
// rather than at their next regular look.
void NoteUploadActivity();

// One hand-over request run on `host`: messages go to `send` (false when the receiver has gone);
// `gone` says whether to give up watching. The command line runs its own uploads through this too.
void RunUploadRequest(const UploadHost& host, const utils::json& request,
                      const std::function<bool(const utils::json&)>& send, const std::function<bool()>& gone);

}  // namespace app
