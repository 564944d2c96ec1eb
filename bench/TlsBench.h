#pragma once
// Thread-safety: one controlling thread; it starts and joins its own client threads.

#include <chrono>
#include <string>

// The cost of TLS: a server of its own (copied from `programFolder` into `work`, a certificate
// made with openssl, both its plain and its TLS listener on) is measured with ReadCard requests,
// each on a new connection and then all on kept connections, over TLS and plain TCP in the same
// run; the TLS figures are printed with their ratio to the plain ones. False when the server
// could not be prepared or started (the reason on standard error).
bool runTlsBench(const std::string& programFolder, const std::string& work,
                 std::chrono::milliseconds duration);
