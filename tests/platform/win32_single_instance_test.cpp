/*
 * Plays several copies of the program inside one process, each a SingleInstance over a scratch
 * folder. A holder takes the lock with Acquire or AcquireServing and then answers requests through
 * callbacks, while other objects and threads reach it with SendActivate, Connect or WaitUntilFree.
 * Callbacks run while the test thread goes on, so they report through semaphores, promises and
 * atomics. These are declared before the holder they serve, so they are destroyed after it.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "platform/win32/instance_names.h"
#include "platform/win32/wide.h"

namespace {

using namespace std::chrono_literals;
using platform::InstanceChannel;
using platform::SingleInstance;

// A folder of one test: the lock's names come from the path, which need not exist.
std::string scratchDir() {
    // The process id separates test processes running at once, and the counter separates calls
    // within one process, so no two of them share a lock.
    static std::atomic<int> count{0};
    wchar_t temp[MAX_PATH + 1];
    // The returned length leaves out the terminator, and the path ends in a backslash, so the
    // folder name can follow directly.
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return platform::win32::Narrow(std::wstring_view(temp, n)) + "korvex-instance-" +
           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++);
}

// Counts the requests a running copy has seen; a test takes them as they come.
using Seen = std::counting_semaphore<64>;

// Takes count permits and gives up at the first that does not come within 10 seconds. The limit is
// per permit, not for the whole call, and permits taken before a timeout stay taken.
bool seen(Seen& requests, int count) {
    for (int i = 0; i < count; ++i)
        if (!requests.try_acquire_for(10s)) return false;
    return true;
}

TEST(Win32SingleInstance, ASecondCopySeesTheFirstAndAsksItToComeForward) {
    const std::string dir = scratchDir();
    Seen shown{0};
    SingleInstance first(dir);
    // False means that no other copy was running and this one now holds the lock; true means that
    // another holds it. An error equals neither, so it fails the check as well.
    ASSERT_EQ(first.Acquire([&] { shown.release(); }), false);
    EXPECT_TRUE(first.Held());

    SingleInstance second(dir);
    EXPECT_EQ(second.Acquire({}), true);
    EXPECT_FALSE(second.Held());
    // With a time limit the call waits for the holder's answer and returns it.
    EXPECT_EQ(SingleInstance::SendActivate(dir, 5s), "activated");
    EXPECT_TRUE(seen(shown, 1));
    // A copy that does not wait for the answer has closed its end before the request is read.
    EXPECT_EQ(SingleInstance::SendActivate(dir), "");
    EXPECT_TRUE(seen(shown, 1));
}

TEST(Win32SingleInstance, ACommandLineCopyAnswersWithItsRole) {
    const std::string dir = scratchDir();
    SingleInstance running(dir);
    SingleInstance::Requests requests;
    // Replaces the "activated" answer that a holder set up through Acquire gives.
    requests.activateAnswer = platform::kCommandLineAnswer;
    ASSERT_EQ(running.AcquireServing(std::move(requests)), false);
    EXPECT_EQ(SingleInstance::SendActivate(dir, 5s), platform::kCommandLineAnswer);
}

TEST(Win32SingleInstance, ReleaseFreesTheLockForTheNextCopy) {
    const std::string dir = scratchDir();
    SingleInstance first(dir), second(dir);
    ASSERT_EQ(first.Acquire({}), false);
    first.Release();
    // A second Release must do no harm.
    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(second.Acquire({}), false);
    // The same object may ask again after its release; here it finds the other copy in its place.
    EXPECT_EQ(first.Acquire({}), true);
    second.Release();
    // Without a holder the result is an error, unlike the empty answer of a request that was sent
    // without waiting.
    EXPECT_FALSE(SingleInstance::SendActivate(dir).has_value()) << "a request reached a released lock";
    EXPECT_EQ(first.Acquire({}), false);
}

TEST(Win32SingleInstance, FoldersHaveLocksOfTheirOwnWhateverTheirSpelling) {
    const std::string dir = scratchDir();
    SingleInstance a(dir), b(dir + "-other");
    ASSERT_EQ(a.Acquire({}), false);
    // Both locks are held at the same time, which shows that neither folder blocks the other.
    EXPECT_EQ(b.Acquire({}), false);

    std::string upper = dir;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string slashes = dir;
    for (char& c : slashes)
        if (c == '\\') c = '/';
    // Each spelling must lead to the lock that a already holds. The last one steps into a
    // subfolder the test never creates and back out, so the path has to be reduced without that
    // folder existing.
    for (const std::string& spelling : {dir + "\\", upper, slashes, dir + "\\sub\\.."}) {
        SingleInstance same(spelling);
        EXPECT_EQ(same.Acquire({}), true) << spelling;
    }
}

TEST(Win32SingleInstance, OtherRequestsAreHandedOverWithTheirConnection) {
    const std::string dir = scratchDir();
    std::promise<std::string> verbSeen;
    std::promise<bool> goneSeen;
    SingleInstance::Requests requests;
    requests.other = [&](const std::string& verb, InstanceChannel& channel) {
        // A promise takes one value only, so this handler can serve a single request; a second
        // would make set_value throw.
        verbSeen.set_value(verb);
        const std::optional<std::string> line = channel.ReadLine(1 << 20, 5s);
        (void)channel.WriteLine("got " + line.value_or("nothing"));
        // The asking copy hangs up: the read ends and the channel says so.
        const std::optional<std::string> more = channel.ReadLine(1024, 5s);
        // A missing line alone could also mean that the 5 seconds ran out. Gone tells the hang-up
        // apart from that.
        goneSeen.set_value(!more && channel.Gone());
    };
    SingleInstance running(dir);
    ASSERT_EQ(running.AcquireServing(std::move(requests)), false);
    {
        auto channel = SingleInstance::Connect(dir, "upload");
        ASSERT_TRUE(channel) << channel.error();
        // The line has 100004 characters, far below the handler's limit of 1048576, and must come
        // back whole with its ending in place.
        ASSERT_TRUE(channel->WriteLine(std::string(100000, 'x') + " end"));
        EXPECT_EQ(channel->ReadLine(1 << 20, 5s), "got " + std::string(100000, 'x') + " end");
        // The handler is still in its second read here, so the connection must count as open.
        // Leaving this scope destroys the channel, and that is the hang-up the handler waits for.
        EXPECT_FALSE(channel->Gone());
    }
    EXPECT_EQ(verbSeen.get_future().get(), "upload");
    EXPECT_TRUE(goneSeen.get_future().get());
}

TEST(Win32SingleInstance, ReleaseEndsTheRequestsStillRunning) {
    const std::string dir = scratchDir();
    Seen started{0};
    std::atomic<int> ended{0};
    SingleInstance::Requests requests;
    requests.other = [&](const std::string&, InstanceChannel& channel) {
        // Reports that the handler is running before it blocks, so the test can tell when all
        // eight places are in use.
        started.release();
        // Waits for ever unless the lock is given up.
        (void)channel.ReadLine(1024, std::chrono::milliseconds(-1));
        ++ended;
    };
    SingleInstance running(dir);
    ASSERT_EQ(running.AcquireServing(std::move(requests)), false);
    // Keeps the client ends open. If they closed, the handlers would end because of the hang-up
    // and the test would say nothing about Release.
    std::vector<InstanceChannel> clients;
    for (int i = 0; i < 8; ++i) {
        auto channel = SingleInstance::Connect(dir, "upload");
        ASSERT_TRUE(channel) << channel.error();
        clients.push_back(std::move(*channel));
    }
    // The ninth request may come only after all eight handlers have started; otherwise it could
    // get a place itself.
    ASSERT_TRUE(seen(started, 8));
    // Past the limit of requests at once, a request is turned away.
    auto extra = SingleInstance::Connect(dir, "upload");
    // Connecting still succeeds at the limit. The refusal arrives as a line on the channel.
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->ReadLine(64, 5s), "busy");

    running.Release();
    // Read straight after Release without any waiting, so Release has to return only once every
    // handler has finished.
    EXPECT_EQ(ended, 8);
    for (InstanceChannel& client : clients) {
        // The clients must see a closed connection, not a read that runs into its time limit.
        EXPECT_EQ(client.ReadLine(64, 5s), std::nullopt);
        EXPECT_TRUE(client.Gone());
    }
}

TEST(Win32SingleInstance, ManyCopiesAskingAtOnceAreAllAnswered) {
    const std::string dir = scratchDir();
    Seen shown{0};
    SingleInstance running(dir);
    ASSERT_EQ(running.Acquire([&] { shown.release(); }), false);
    // Each answer comes from a thread of its own, so the sixteen requests can overlap.
    std::vector<std::future<std::expected<std::string, std::string>>> answers;
    for (int i = 0; i < 16; ++i)
        answers.push_back(
            std::async(std::launch::async, [&] { return SingleInstance::SendActivate(dir, 10s); }));
    for (auto& answer : answers) {
        auto got = answer.get();
        // On failure the error text takes the place of the answer, so the test output shows the
        // reason.
        EXPECT_EQ(got.value_or(got.error()), "activated");
    }
    // Needs sixteen permits, so requests that arrive together must not be merged into fewer
    // callbacks.
    EXPECT_TRUE(seen(shown, 16));
}

TEST(Win32SingleInstance, WaitUntilFreeReturnsWhenTheHolderLetsGo) {
    const std::string dir = scratchDir();
    EXPECT_TRUE(SingleInstance::WaitUntilFree(dir)) << "a free lock is free at once";
    SingleInstance running(dir);
    ASSERT_EQ(running.Acquire({}), false);
    auto waited = std::async(std::launch::async, [&] { return SingleInstance::WaitUntilFree(dir); });
    // A timeout is the wanted result: after 200 ms the call is still waiting for the holder.
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
    running.Release();
    EXPECT_TRUE(waited.get());
    SingleInstance next(dir);
    // WaitUntilFree only waits. Had it kept what it waited for, this copy would find the lock
    // taken.
    EXPECT_EQ(next.Acquire({}), false) << "the waiting copy kept the lock";
}

TEST(Win32SingleInstance, TheLauncherHandOverIsRefusedWithAReason) {
    SingleInstance launcher(scratchDir());
    auto taken = launcher.AcquireForExec();
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("not supported on Windows"), std::string::npos) << taken.error();
    // The refusal must leave the lock untaken.
    EXPECT_FALSE(launcher.Held());
}

// Another user can make objects under our names first. Such an object must neither stop the
// client from starting nor receive its requests.
TEST(Win32SingleInstance, ObjectsOfAnotherOwnerAreNotTakenForARunningCopy) {
    const std::string dir = scratchDir();
    PSECURITY_DESCRIPTOR raw = nullptr;
    // The descriptor names the system account as owner but gives everyone full access. Opening the
    // objects is therefore not denied, and only their owner gives them away.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYD:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                                     &raw, nullptr));
    // Frees the descriptor at the end of the test. It has to outlive both create calls, since the
    // attributes hold only a pointer to it.
    const platform::win32::LocalPtr<void> foreign(raw);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), raw, FALSE};
    // The mutex is created unowned, so a check that looked only at whether it is free would accept
    // it. Creation fails for an account that may not assign this owner, and the test is then
    // skipped.
    const platform::win32::Handle mutex(
        CreateMutexW(&attributes, FALSE, platform::win32::InstanceMutexName(dir).c_str()));
    if (!mutex) GTEST_SKIP() << "this account cannot make an object owned by the system";
    const platform::win32::Handle pipe(CreateNamedPipeW(platform::win32::InstancePipeName(dir).c_str(),
                                                        PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                                                        &attributes));
    // A failed pipe is INVALID_HANDLE_VALUE and not null, so a plain null test would miss it.
    ASSERT_TRUE(platform::win32::Valid(pipe));

    SingleInstance copy(dir);
    auto taken = copy.Acquire({});
    // An error is required here: true would make the program believe that a copy is running and
    // give way to it.
    ASSERT_FALSE(taken) << "the planted lock passed for a running copy";
    EXPECT_NE(taken.error().find("belongs to another user"), std::string::npos) << taken.error();
    auto sent = SingleInstance::SendActivate(dir, 1s);
    ASSERT_FALSE(sent) << "a request went to the planted pipe";
    EXPECT_NE(sent.error().find("belongs to another user"), std::string::npos) << sent.error();
    // Must report the owner as well, not wait on the object or call the lock free.
    auto waited = SingleInstance::WaitUntilFree(dir);
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().find("belongs to another user"), std::string::npos) << waited.error();
}

// The listener is held inside the first activation; meanwhile a second copy connects, sends its
// request and is gone before the listener turns to it. Its request still counts.
TEST(Win32SingleInstance, TheRequestOfACopyThatHasAlreadyGoneIsStillServed) {
    const std::string dir = scratchDir();
    Seen shown{0};
    std::binary_semaphore proceed{0};
    std::atomic<int> calls{0};
    SingleInstance first(dir);
    ASSERT_EQ(first.Acquire([&] {
        // Signals before blocking, so the test knows that the listener is inside the callback.
        shown.release();
        // Only the first call blocks; the later one passes straight through.
        if (calls++ == 0) proceed.acquire();
    }),
              false);
    // Runs on another thread because it waits for an answer while the callback is being held.
    auto waiting = std::async(std::launch::async, [&] { return SingleInstance::SendActivate(dir, 10s); });
    // Takes the permit of the first activation, so the last check can only be met by the second
    // request.
    ASSERT_TRUE(seen(shown, 1));
    EXPECT_EQ(SingleInstance::SendActivate(dir), "");
    proceed.release();
    EXPECT_EQ(waiting.get(), "activated");
    EXPECT_TRUE(seen(shown, 1)) << "the request of the copy that had gone was lost";
}

}  // namespace
