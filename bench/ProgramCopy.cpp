/*
 * Copies each named file from one folder to the other, stopping at the first file that fails; the
 * error is reported on standard error and earlier copies are left in place.
 */
#include "ProgramCopy.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

bool copyProgramFiles(const std::string& from, const std::string& to,
                      std::initializer_list<const char*> files) {
    for (const char* file : files) {
        std::error_code error;
        std::filesystem::copy_file(from + file, to + file, error);
        if (error) {
            std::fprintf(stderr, "cannot copy %s%s: %s\n", from.c_str(), file,
                         error.message().c_str());
            return false;
        }
    }
    return true;
}
