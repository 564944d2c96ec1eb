#pragma once
// Thread-safety: any thread (each call starts its own process or reads files afresh).

#include <map>
#include <string>
#include <vector>

// Drives the real encoder-sim program on a folder and reads the simulated encoder's files, for
// tests of the library and of its callers.

struct EncoderSimResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs `encoder-sim --dir <folder> <args...>`.
EncoderSimResult runEncoderSim(const std::string& folder, const std::vector<std::string>& args);

// Like runEncoderSim, but a test fails (with the tool's output) unless it exits with 0.
void encoderSim(const std::string& folder, const std::vector<std::string>& args);

// `encoder-sim status` as a map from key to value.
std::map<std::string, std::string> encoderStatus(const std::string& folder);

// The lines of the folder's EncoderSim.log.
std::vector<std::string> journalLines(const std::string& folder);
