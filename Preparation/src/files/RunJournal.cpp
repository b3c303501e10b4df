#include "RunJournal.h"

#include <atomic>
#include <cerrno>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include "DisplayMng.h"
#include "SystemReason.h"

namespace {

// The end mark after the last line.
constexpr qint64 kEndLength = 4 + 16 + 1;

} // namespace

RunJournal::~RunJournal()
{
    finish();
}

bool RunJournal::open(QString* reason)
{
    finish();
    fd_ = RecordStore::create(dirFd_, name_, reason);
    if (fd_ < 0)
        return false;
    endAt_ = 0;
    sum_ = RecordText::kChecksumStart;
    written_ = Record();
    written_.version = RecordText::kVersion;
    order_.reset(new RecordText::Lines(RecordText::kVersion, written_));
    // The version mark is no line of the body: written as it is.
    const QByteArray header = RecordText::header();
    const quint64 sum = RecordText::checksum(sum_, header);
    const QByteArray bytes = header + RecordText::endMark(sum);
    if (::pwrite(fd_, bytes.constData(), std::size_t(bytes.size()), 0) != bytes.size()) {
        const int error = errno != 0 ? errno : EIO;
        finish();
        if (reason)
            *reason = RecordStore::folder() + QStringLiteral(": ") + systemReason(error);
        return false;
    }
    endAt_ = header.size();
    sum_ = sum;
    return true;
}

bool RunJournal::append(const QByteArray& lines)
{
    if (fd_ < 0)
        return false;
    // Every line in order, or none written: a refused line is a fault of
    // the caller that the record must not carry to the next start.
    for (int at = 0; at < lines.size();) {
        const int end = lines.indexOf('\n', at);
        if (end < 0 || !order_->take(lines.mid(at, end - at)))
            return false;
        at = end + 1;
    }
    // The new lines and a new end mark go over the old mark in one write:
    // whatever moment the run ends at, the record on disk is whole up to a
    // mark that matches it.
    const quint64 sum = RecordText::checksum(sum_, lines);
    const QByteArray bytes = lines + RecordText::endMark(sum);
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    off_t at = static_cast<off_t>(endAt_);
    while (left > 0) {
        const ssize_t written = ::pwrite(fd_, data, static_cast<size_t>(left), at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        left -= written;
        at += written;
    }
    endAt_ += lines.size();
    sum_ = sum;
    return true;
}

bool RunJournal::noteTemporary(const QString& target, const QString& temporary)
{
    return append(RecordText::temporaryLine(target, temporary));
}

bool RunJournal::noteFolder(const QString& target, const QString& folder)
{
    return append(RecordText::folderLine(target, folder));
}

bool RunJournal::noteMade(const QString& path, const Identity& identity)
{
    return identity.present() && append(RecordText::madeLine(path, identity));
}

bool RunJournal::notePlaces(const std::vector<Place>& places, QString* reason)
{
    if (fd_ < 0)
        return false;
    QByteArray lines;
    for (const Place& place : places)
        lines += RecordText::placeLine(place);
    // A record that a start would not read is no record.
    if (endAt_ + lines.size() + kEndLength > RecordStore::kLargestRecord) {
        if (reason)
            *reason = RecordStore::folder()
                + QStringLiteral(": the record of so many files would be larger than 1 MiB");
        return false;
    }
    // The record and its name in the folder are on disk before any target
    // changes.
    errno = 0;
    if (!append(lines) || ::fsync(fd_) != 0 || ::fsync(dirFd_) != 0) {
        if (reason)
            *reason = RecordStore::folder() + QStringLiteral(": ")
                + (errno != 0 ? systemReason(errno) : QStringLiteral("the places were noted out of order"));
        return false;
    }
    return true;
}

void RunJournal::sayNoRecord(const QString& reason)
{
    static std::atomic<bool> said{false};
    if (reason.isEmpty() || said.exchange(true))
        return;
    const QByteArray text = reason.toUtf8();
    DisplayMng::getInstance()->logMessage(Warning,
                                          L"No intent record can be kept in %s: a run killed while its files take their places is not put back whole by the next start",
                                          text.constData());
}

void RunJournal::finish()
{
    if (fd_ >= 0) {
        ::unlinkat(dirFd_, QFile::encodeName(name_).constData(), 0);
        ::close(fd_);
        fd_ = -1;
    }
    if (dirFd_ >= 0) {
        ::close(dirFd_);
        dirFd_ = -1;
    }
    order_.reset();
}
