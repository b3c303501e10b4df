// What may lie where the card module goes and is no regular file: a FIFO,
// a folder, a socket, and links to a FIFO and to a character device. Each
// comes with the reason the HSM bridge gives for it (what follows
// "./libnrvp11_SAM.so: "), given at once: the module check looks at the
// path before anything opens it.
//
// A loader that opened the FIFO anyway would wait for a writer for ever.
// FifoRelease is the watchdog of a case that may meet such a loader: after
// a grace time it opens the FIFO for writing and closes it again, which
// ends the wait (the reader then finds an empty file), so that the case
// fails on what it was told instead of hanging.
#pragma once

#include <locale.h>

#include "DamagedCardModules.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct OddModuleFile {
    enum class Kind { Fifo, Folder, Socket, LinkToFifo, LinkToDevice };
    std::string name;
    Kind kind;
    std::string reason;
};

// The reasons are worded in the environment's locale, which every suite
// and the programs take at start.
inline std::vector<OddModuleFile> oddModuleFiles()
{
    using Kind = OddModuleFile::Kind;
    const locale_t environment = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    const std::string isADirectory = environment ? ::strerror_l(EISDIR, environment) : std::strerror(EISDIR);
    if (environment)
        ::freelocale(environment);
    return {
        {"FIFO", Kind::Fifo, "not a regular file (a FIFO)"},
        // The loader's own words for a folder, as before the check.
        {"folder", Kind::Folder, damagedcardmodules::loaderWords("cannot read file data") + ": " + isADirectory},
        {"socket", Kind::Socket, "not a regular file (a socket)"},
        {"link to a FIFO", Kind::LinkToFifo, "not a regular file (a symbolic link to a FIFO)"},
        {"link to /dev/zero", Kind::LinkToDevice, "not a regular file (a symbolic link to a character device)"},
    };
}

namespace oddmodulefiles {

// The FIFO a link of the table leads to, beside the module's name.
inline const char* const kFifoTarget = "module.fifo";

} // namespace oddmodulefiles

// Puts `file` at "libnrvp11_SAM.so" in the working folder (where the bridge
// looks for the module), after removing what was there; a socket keeps its
// descriptor in `*socket` until the caller closes it. Empty on success, else
// why it could not be made.
inline std::string makeOddModuleFile(const OddModuleFile& file, int* socketDescriptor)
{
    using Kind = OddModuleFile::Kind;
    const char* const name = "libnrvp11_SAM.so";
    ::unlink(name);
    ::rmdir(name);
    ::unlink(oddmodulefiles::kFifoTarget);
    int result = 0;
    switch (file.kind) {
    case Kind::Fifo:
        result = ::mkfifo(name, 0600);
        break;
    case Kind::Folder:
        result = ::mkdir(name, 0700);
        break;
    case Kind::Socket: {
        // Bound by its name in the working folder: a sockaddr holds no more
        // than 108 bytes, which a long temporary folder would overrun.
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, name);
        result = descriptor < 0 ? -1 : ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (result != 0 && descriptor >= 0) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
        } else if (result == 0) {
            *socketDescriptor = descriptor;
        }
        break;
    }
    case Kind::LinkToFifo:
        result = ::mkfifo(oddmodulefiles::kFifoTarget, 0600);
        if (result == 0)
            result = ::symlink(oddmodulefiles::kFifoTarget, name);
        break;
    case Kind::LinkToDevice:
        result = ::symlink("/dev/zero", name);
        break;
    }
    return result == 0 ? std::string() : file.name + " cannot be made: " + std::strerror(errno);
}

// While it lives, and once `grace` has passed, keeps ending any wait of a
// reader that opened the FIFO at `path` (links followed; a file of another
// kind, or none, is left alone). `path` is best absolute.
class FifoRelease {
public:
    explicit FifoRelease(std::string path, std::chrono::seconds grace = std::chrono::seconds(20))
        : path_(std::move(path)), thread_([this, grace] { run(grace); })
    {
    }
    ~FifoRelease()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

    // Whether a reader had to be released: something opened the FIFO and
    // waited on it.
    bool released() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    void run(std::chrono::seconds grace)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (woken_.wait_for(lock, grace, [this] { return done_; }))
            return;
        while (!done_) {
            // Without a reader this open fails at once (ENXIO) and waits on
            // nothing; with one it succeeds and the close gives the reader
            // the end of the file.
            struct stat seen {};
            const int descriptor = ::stat(path_.c_str(), &seen) == 0 && S_ISFIFO(seen.st_mode)
                ? ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)
                : -1;
            if (descriptor >= 0) {
                ::close(descriptor);
                released_ = true;
            }
            woken_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
        }
    }

    std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    bool released_ = false;
    std::thread thread_;
};
