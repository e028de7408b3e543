// web/web_access.h
// The client address access list of the web server (values Address1, Address2 ... below
// WebAccess): an address may use the server when it begins with one of the entries.
#pragma once
#include <string>

namespace vlzt {

// Mode 0: 1 when `peer` may use the web server (it begins with an entry of the WebAccess
// list, or the list is empty), else 0. Mode 1: forgets the list (read again on the next
// check) and returns 0.
int CheckWebAccessFromClient(int mode, const std::string& peer);

}  // namespace vlzt
