#pragma once
// Thread-safety: any thread.

#include <string>

// The folder of the running executable, with its trailing separator. Every program of the
// system keeps its files (Option.ini, Client.mdb, the logs, the encoder state) there.
std::string programFolder();
