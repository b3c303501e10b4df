// A folder that this process may not write into, for a while, within one
// test process (a page's write that fails for its folder): root, whom modes
// do not stop, acts as the effective user nobody, the folder open to others
// for reading and search meanwhile; another user takes the folder's write
// bits. The folder gets its mode back, and root its rights, when the object
// goes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include "OtherUser.h"

class ReadOnlyFolder {
public:
    // Readies `folder`; `reason()` says why it cannot be made read-only.
    explicit ReadOnlyFolder(const QString& folder) : name_(QFile::encodeName(folder))
    {
        struct stat status {};
        if (::stat(name_.constData(), &status) != 0) {
            reason_ = QStringLiteral("%1 cannot be looked at").arg(folder);
            return;
        }
        mode_ = status.st_mode & 07777;
        root_ = ::geteuid() == 0;
        if (!root_)
            return;
        reason_ = OtherUser::missing();
        if (!reason_.isEmpty())
            return;
        if (::chmod(name_.constData(), (mode_ & ~mode_t(022)) | 055) != 0) {
            reason_ = QStringLiteral("%1 cannot be opened to other users").arg(folder);
            return;
        }
        changed_ = true;
        reason_ = OtherUser::missing({folder + QStringLiteral("/file")});
        if (reason_.isEmpty() && OtherUser::reaches(folder, W_OK))
            reason_ = QStringLiteral("the user nobody may write %1").arg(folder);
    }
    ~ReadOnlyFolder()
    {
        if (acting_)
            (void)::seteuid(0);
        if (changed_)
            ::chmod(name_.constData(), mode_);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const QString& reason() const { return reason_; }

    // From here on the process may not write into the folder; false when
    // that could not be done.
    bool close()
    {
        if (!reason_.isEmpty())
            return false;
        if (root_) {
            acting_ = ::seteuid(OtherUser::uid()) == 0;
            return acting_;
        }
        changed_ = ::chmod(name_.constData(), mode_ & ~mode_t(0222)) == 0;
        return changed_;
    }

private:
    QByteArray name_;
    QString reason_;
    mode_t mode_ = 0;
    bool root_ = false;
    bool changed_ = false;
    bool acting_ = false;
};
