#pragma once
// Thread-safety: folderWriteProblem from any thread; setProcessEnvironment on the main thread
// before other threads run. Private to DataFolder: each platform has its own file
// (FolderAccessPosix.cpp, FolderAccessWindows.cpp).

#include <string>

// An empty text when this process may create files in the existing folder, otherwise the reason
// ("the folder '...' cannot be written (...)").
std::string folderWriteProblem(const std::string& folder);

// Sets a variable of this process's environment, for libraries that read it later.
void setProcessEnvironment(const char* name, const std::string& value);

// The characters that separate a path's names on this platform.
const char* folderSeparators();
