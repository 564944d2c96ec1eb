/*
 * Runs the encoder-sim program as a child process through the shell and turns what it prints into
 * values tests can check. runEncoderSim single-quotes every part of the command, merges standard
 * error into standard output, reads all output through a pipe and keeps the exit code. encoderSim
 * and encoderStatus build on it and assert on that code, and encoderStatus also splits the output
 * into key=value pairs. journalLines reads the folder's EncoderSim.log directly, without starting
 * the program.
 */
#include "EncoderSimTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

// Wraps text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so the program receives it as one word with blanks and quotes intact; for example ab'c
// becomes 'ab'\''c'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace

EncoderSimResult runEncoderSim(const std::string& folder, const std::vector<std::string>& args) {
    std::string command = quoted(ENCODER_SIM_PATH) + " --dir " + quoted(folder);
    for (const std::string& arg : args) {
        command += " " + quoted(arg);
    }
    // Standard error joins standard output, so the tool's complaints travel with the output
    // attached to failed assertions.
    command += " 2>&1";
    EncoderSimResult result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // If the pipe could not be opened, the result keeps exitCode -1 and empty output.
        return result;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // A child that ended by a signal reports -1 instead of an exit code.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void encoderSim(const std::string& folder, const std::vector<std::string>& args) {
    const EncoderSimResult result = runEncoderSim(folder, args);
    // ASSERT_EQ in a void helper returns only from the helper, so the calling test keeps running
    // after a failure.
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

std::map<std::string, std::string> encoderStatus(const std::string& folder) {
    const EncoderSimResult result = runEncoderSim(folder, {"status"});
    // EXPECT_EQ is used because gtest's fatal assertions need a void function; on failure the map
    // is still built from whatever the tool printed.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> status;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first '=' splits the line, so a value may contain '='; lines without '=' are
        // skipped, and a repeated key keeps its last value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            status[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return status;
}

std::vector<std::string> journalLines(const std::string& folder) {
    // A missing log gives an empty list, because getline fails at once on a stream that did not
    // open.
    std::ifstream file(folder + "/EncoderSim.log", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}
