#pragma once

// The request to stop korvex-devsite, as this system makes it: SIGINT or SIGTERM
// (stop_request_posix.cpp); Ctrl+C, Ctrl+Break or the console closing (stop_request_win32.cpp).
namespace devsite {

// Takes the stop requests over; called before any thread starts, so that they reach
// WaitForStopRequest instead of ending the process on the spot.
void HoldStopRequests();

// Returns once a stop request came; the caller then cleans up and ends the process.
void WaitForStopRequest();

}  // namespace devsite
