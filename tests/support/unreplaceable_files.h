// What may stand where the program replaces one of its small files and must be left as it is:
// links to anything but a regular file of this user's, and what isn't a regular file in the file's
// own place. For the settings file, the autostart entry and the install id alike. POSIX only.
#pragma once

#include "test_files.h"

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace test_support {

struct UnreplaceableFile {
    const char* name;
    // Device nodes and other users' files can be made by root only; as anyone else the case is
    // left out (the old writer couldn't have reached them either).
    bool needsRoot;
    // Makes the thing at `path`; anything it links to goes in `elsewhere`, a folder of its own.
    std::function<void(const fs::path& path, const fs::path& elsewhere)> make;
};

inline std::vector<UnreplaceableFile> unreplaceableFiles()
{
    constexpr uid_t kNobody = 65534;
    const auto fifo = [](const fs::path& p) {
        if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("no FIFO at " + p.string());
    };
    // The kernel's null device, made afresh: a real device node that nothing else uses.
    const auto nullDevice = [](const fs::path& p) {
        if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) throw std::runtime_error("no node at " + p.string());
    };
    return {
        {"a dangling link", false, [](const fs::path& p, const fs::path& e) { fs::create_symlink(e / "none", p); }},
        {"a link to a FIFO", false, [=](const fs::path& p, const fs::path& e) {
             fifo(e / "fifo");
             fs::create_symlink(e / "fifo", p);
         }},
        {"a link to a folder", false, [](const fs::path& p, const fs::path& e) {
             fs::create_directory(e / "folder");
             fs::create_symlink(e / "folder", p);
         }},
        {"a link to itself", false, [](const fs::path& p, const fs::path&) { fs::create_symlink(p.filename(), p); }},
        {"a link to a device", true, [=](const fs::path& p, const fs::path& e) {
             nullDevice(e / "null");
             fs::create_symlink(e / "null", p);
         }},
        {"a link through a link to another user's file", true, [=](const fs::path& p, const fs::path& e) {
             writeFile(e / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
             if (::chown((e / "passwd").c_str(), kNobody, kNobody) != 0) throw std::runtime_error("no chown");
             fs::create_symlink(e / "passwd", e / "hop");
             fs::create_symlink(e / "hop", p);
         }},
        {"a FIFO in its place", false, [=](const fs::path& p, const fs::path&) { fifo(p); }},
        {"a device in its place", true, [=](const fs::path& p, const fs::path&) { nullDevice(p); }},
    };
}

// What stands at `path` and at every step of its links: type, owner, mode, inode, a link's text and
// a regular file's bytes (a FIFO or a device isn't read). Equal before and after: left as it was.
inline std::string fileFingerprint(const fs::path& path)
{
    std::string print;
    fs::path step = path;
    for (int hop = 0; hop < 8; ++hop) {
        struct stat info {};
        if (::lstat(step.c_str(), &info) != 0) return print + "none";
        print += std::to_string(info.st_mode) + "/" + std::to_string(info.st_uid) + "/" + std::to_string(info.st_ino);
        if (S_ISREG(info.st_mode)) return print + ":" + readFile(step);
        if (!S_ISLNK(info.st_mode)) return print;
        const fs::path target = fs::read_symlink(step);
        print += " -> " + target.string() + "; ";
        step = target.is_absolute() ? target : step.parent_path() / target;
    }
    return print;
}

// The names in a folder, to show that no temporary file was left.
inline std::vector<std::string> folderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace test_support
