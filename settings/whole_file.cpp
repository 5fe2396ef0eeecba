/*
 * Makes the missing folders above a path and judges success by the error code, since
 * create_directories also returns false when the folder already exists.
 */
#include "whole_file.h"

bool makeParentFolder(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error;
}
