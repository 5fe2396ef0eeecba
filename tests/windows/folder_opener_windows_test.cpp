// "Open folder" on Windows: the shell's "open" (under Wine its explorer, on the prefix's own display).
#include "folder_opener.h"

#include "test_files.h"

#include <gtest/gtest.h>

namespace {

TEST(OpenFolderWindows, TrueForAFolderFalseForOneThatIsNotThere)
{
    const test_support::TempFolder folder;
    EXPECT_TRUE(openFolder(folder.path()));
    EXPECT_FALSE(openFolder(folder / "not there"));
}

}  // namespace
