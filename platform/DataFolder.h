#pragma once
// Thread-safety: useFolderOption on the main thread before anything else runs; dataFolder from
// any thread afterwards.

#include <string>

// The folder that holds the files a program works on (Option.ini, Client.mdb, the daily logs,
// the simulated encoder's state). It is the program folder unless "--folder DIR" names another
// one, or an installation names one (installedDataFolder); the program folder stays where the
// executables and the encoder library are.
std::string dataFolder();

// The name of the file beside the executables in which an installation names its programs'
// data folder (the Debian package names the service's folder there, so that the tools work on
// the service's files without --folder). A build folder has no such file.
inline constexpr const char* kInstalledDataFolderFile = "default-data-folder";

// The data folder that the installation names: the first line of kInstalledDataFolderFile in the
// program folder, made absolute with its trailing separator; empty without that file or line.
std::string installedDataFolder();

// Takes "--folder DIR" (or "--folder=DIR") out of the arguments. With it, DIR becomes the data
// folder (made absolute, with its trailing separator) and ENCODER_SIM_DIR is set to it, so that
// the encoder library keeps its state there too. Without it, the folder that the installation
// names (if any) is taken the same way. A folder that does not exist or cannot be written is
// refused before anything is opened: the message goes to standard error, prefixed with the
// program's name, and false is returned (the program then exits with 1). With neither nothing
// changes.
bool useFolderOption(int& argc, char** argv);

// The check behind useFolderOption: an empty text when `folder` is a folder in which this process
// may create files, otherwise the reason.
std::string folderProblem(const std::string& folder);
