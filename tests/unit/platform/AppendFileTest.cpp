#include "platform/AppendFile.h"

#include "TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

// The name asked for may change between records (a new day's log): each record goes to the file
// named with it, and going back to an earlier name appends to that file again.
TEST(AppendFile, eachRecordGoesToTheFileItsNameLeadsTo) {
    TempFolder folder;
    AppendFile file(true);
    EXPECT_TRUE(file.append(folder.file("a.log"), "1\n"));
    EXPECT_TRUE(file.append(folder.file("b.log"), "2\n"));
    EXPECT_TRUE(file.append(folder.file("a.log"), "3\n"));
    EXPECT_EQ(readFile(folder.file("a.log")), "1\n3\n");
    EXPECT_EQ(readFile(folder.file("b.log")), "2\n");
}

// A name that cannot be opened fails that record only; the next one is tried afresh.
TEST(AppendFile, missingFolderFailsUntilItExists) {
    TempFolder folder;
    AppendFile file(false);
    const std::string name = folder.file("later/x.log");
    EXPECT_TRUE(file.append(folder.file("x.log"), "kept\n"));
    EXPECT_FALSE(file.append(name, "lost\n"));
    std::filesystem::create_directory(folder.file("later"));
    EXPECT_TRUE(file.append(name, "written\n"));
    EXPECT_EQ(readFile(name), "written\n");
    EXPECT_EQ(readFile(folder.file("x.log")), "kept\n");
}
