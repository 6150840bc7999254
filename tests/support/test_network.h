#pragma once

#include <string>

// A network namespace joined to this one by a veth pair, 198.51.100.1 here and 198.51.100.2 inside: a
// documentation address that the download rules allow, reachable only from this machine. Servers
// started inside it stand for hosts on the internet. Needs root (`ip netns`). Linux only: the Windows
// build leaves it out, as it does the tests that use it.
namespace testsupport {

// Test processes that run in parallel take turns (a lock file), since the addresses are the same; the
// namespace is removed when the object goes, whatever the test did, and leftovers of a crashed earlier
// run are removed first.
class TestNetwork {
  public:
    TestNetwork();
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    bool up() const { return up_; }
    const std::string& nsAddress() const { return nsAddr_; }

    // Moves the calling thread into the namespace.
    bool enter() const;

  private:
    std::string name_, peer_;
    std::string hostAddr_ = "198.51.100.1", nsAddr_ = "198.51.100.2";
    int lockFd_ = -1;
    bool up_ = false;
};

}  // namespace testsupport
