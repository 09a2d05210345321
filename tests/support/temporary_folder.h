// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp),
// removed with everything in it when the object goes. mkdtemp names it, so
// test processes running side by side never share one, and no test name
// (with the slashes of a parameterised suite) ends up in the path.
//
//   kxtest::TemporaryFolder folder("kx-adapter");
//   std::ofstream(folder / "registry.reg") << ...;
#ifndef KXVEDRA_TESTS_SUPPORT_TEMPORARY_FOLDER_H
#define KXVEDRA_TESTS_SUPPORT_TEMPORARY_FOLDER_H

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace kxtest {

class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "kxtest") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "cannot make the folder " + pattern);
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_TEMPORARY_FOLDER_H
