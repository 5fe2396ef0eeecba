// Temporary folders and whole files, for the tests and the probes on every system. The POSIX-only
// helpers are in test_support_posix.h. Failures throw std::runtime_error: a test then fails at the
// line that couldn't have its file, and a probe stops with the reason.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// A fresh, empty folder of this user's only, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("corvane-test." + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(candidate, error)) path_ = candidate;  // false: it was there already
        }
        if (path_.empty()) throw std::runtime_error("no temporary folder");
        // Some tests make it a runtime folder, which the programs they run accept only as 0700.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// The file's bytes; empty when there is no such file.
inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces the file's bytes, making its folder first.
inline void writeFile(const fs::path& path, const std::string& bytes)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) throw std::runtime_error("couldn't write " + path.string());
}

// The samples of a raw float file in the machine's byte order (parec --raw --format=float32le);
// a piece of a sample at the end is left out.
inline std::vector<float> readRawFloats(const fs::path& path)
{
    const std::string bytes = readFile(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

inline void writeRawFloats(const fs::path& path, const std::vector<float>& samples)
{
    writeFile(path, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
}

}  // namespace test_support
