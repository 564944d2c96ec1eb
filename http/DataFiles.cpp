/*
 * Takes the folder part of the loaded settings file's path, separator included, or dataFolder()
 * when unknown.
 */
#include "DataFiles.h"

#include "OptionUnit.h"
#include "platform/DataFolder.h"

std::string DataFiles::Folder() {
    if (Option != nullptr) {
        const std::size_t slash = Option->FileName.find_last_of("/\\");
        if (slash != std::string::npos) {
            return Option->FileName.substr(0, slash + 1);
        }
    }
    return dataFolder();
}
