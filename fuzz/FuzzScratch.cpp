/*
 * Gives the fuzz targets one way to end a run with a finding and a fresh scratch folder each;
 * makeScratchFolder falls back on fuzzFinding when no base takes one.
 */
#include "FuzzScratch.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void fuzzFinding(const char* target, const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %s: %.*s\n", target, what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

std::string makeScratchFolder(const char* target, const char* prefix) {
    const char* const bases[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        // Skips an unset TMPDIR and any base that is not writable, trying /dev/shm first.
        if (base == nullptr || ::access(base, W_OK) != 0) {
            continue;
        }
        std::string pattern = std::string(base) + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            return pattern + "/";
        }
    }
    fuzzFinding(target, "no scratch folder", "");
}
