// The suite's own user folders (see SuiteUserFolders.h).
#include "SuiteUserFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SuiteUserFolders::kVariable;

[[noreturn]] void refuse(const std::string& what, int error)
{
    std::fprintf(stderr, "The test process cannot make its own user folders: %s: %s\n", what.c_str(),
                 std::strerror(error));
    std::_Exit(125);
}

// Whether `path` is a folder of this user's that only this user may enter:
// the folder a suite's process made for itself.
bool ownPrivateFolder(const char* path)
{
    struct stat info {};
    return path != nullptr && path[0] == '/' && ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

// Removes `name` below the open folder `parent`, whatever a test left
// there: folders it closed to itself are opened first, files of other users
// (root's tests give some to nobody) go as any name does. A symbolic link
// goes as a name, never followed; nothing on another file system than
// `device` (a disk a test mounted there and left) is entered.
void removeBelow(int parent, const char* name, dev_t device)
{
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    if (info.st_dev != device)
        return;
    if ((info.st_mode & 0700) != 0700)
        ::fchmodat(parent, name, 0700, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* folder = ::fdopendir(fd)) {
            while (const dirent* entry = ::readdir(folder)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    removeBelow(::dirfd(folder), entry->d_name, device);
            }
            ::closedir(folder);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

class Folders {
public:
    Folders()
    {
        if (ownPrivateFolder(std::getenv(kVariable)))
            return;
        const char* temporary = std::getenv("TMPDIR");
        std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        std::string made = base + "/quillon-suite-XXXXXX";
        if (::mkdtemp(made.data()) == nullptr)
            refuse(made, errno);
        root_ = made;
        owner_ = ::getpid();
        for (const char* name : {"home", "runtime"}) {
            const std::string folder = root_ + '/' + name;
            if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0)
                refuse(folder, errno);
        }
        const std::string home = root_ + "/home";
        const std::string runtime = root_ + "/runtime";
        if (::setenv("HOME", home.c_str(), 1) != 0 || ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) != 0
            || ::setenv(kVariable, root_.c_str(), 1) != 0)
            refuse("the environment", errno);
        for (const char* variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            ::unsetenv(variable);
    }
    ~Folders()
    {
        // Only the process that made the folder removes it, not a child
        // forked from it that ends through exit().
        if (root_.empty() || ::getpid() != owner_)
            return;
        const std::string::size_type slash = root_.rfind('/');
        const std::string parent = slash == 0 ? "/" : root_.substr(0, slash);
        const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::stat(root_.c_str(), &info) == 0)
            removeBelow(fd, root_.c_str() + slash + 1, info.st_dev);
        if (fd >= 0)
            ::close(fd);
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

private:
    std::string root_;  // empty in a process that kept the folders it was given
    pid_t owner_ = 0;
};

const Folders folders;

} // namespace
