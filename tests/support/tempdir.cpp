/*
 * Gives each test a folder of its own, named by tag, process id and a per-process counter, under
 * ULVO_TEST_TMP or else the system temp folder's ulvo-tests. The folder is emptied before use and
 * removed when the object goes. The free functions read and write whole files in binary mode and
 * list a folder's names.
 */
#include "support/tempdir.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir(const std::string& tag)
{
    // Shared by every TempDir in the process and atomic, so two made at once, even on different
    // threads, still get different counts; the pid keeps other processes apart.
    static std::atomic<int> counter{0};
    const char* base = std::getenv("ULVO_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path() / "ulvo-tests";
    path_ = root / (tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Clears anything a run with the same pid and count left behind; this overload throws if it
    // cannot.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    // The error_code overload, so a folder that cannot be removed never throws from the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> fileNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so the names are sorted to compare them reliably.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testsupport
