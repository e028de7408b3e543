// web/web_client.h
// One admitted connection, served by one worker thread: the request is read whole (bounded in
// size and time), console messages are handed to the console link, and a browser request is
// decoded, checked against the access list and the logon mode, routed to its page and
// answered with the page, a redirect to the logon page or an error page.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vlzt {

// What the listener hands to a new worker; the worker owns it.
struct WebWorkerStart {
  std::string peer;         // the client's IP address
  uint32_t connection = 0;  // the accepted connection
};

// Worker thread body: serves the connection, closes it and gives its place back.
void ProcessWebClientMessage(std::unique_ptr<WebWorkerStart> start);

}  // namespace vlzt
