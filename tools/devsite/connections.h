#pragma once

#include <memory>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

// What serving connections needs from the system: one implementation per system
// (connections_posix.cpp, connections_win32.cpp), chosen in CMake.
namespace devsite {

// The server for plain HTTP, made so that DropConnection can find the connection of a request.
std::unique_ptr<httplib::Server> MakePlainServer();

// Makes the server's listening socket its port's only one: a second simulator on a taken port fails to
// start instead of sharing the port and splitting a client's requests (the library's default allows
// that). A port left in TIME_WAIT by a stopped server can still be listened on again at once.
void ListenAlone(httplib::Server& server);

// Readies the thread that runs the accept loop (its workers inherit what it sets): a write to a
// connection that the client, or a Drop fault, closed must fail instead of ending the process.
void PrepareServerThread();

// Shuts the request's connection down under the server, so that the client sees it end without a
// reply; the server's own later write then fails and it closes the socket. False when the
// connection could not be found.
bool DropConnection(const httplib::Request& req);

}  // namespace devsite
