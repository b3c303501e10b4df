#include "RunJournal.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kHeader = "quillon-run 1\n";
const QByteArray kPlacing = "placing\n";
const char kSuffix[] = ".journal";

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// A path as one field of a line: no blank, no line feed.
QByteArray field(const QString& path)
{
    return encoded(path).toPercentEncoding("/");
}

QString pathOf(const QByteArray& field)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(field));
}

void syncFolder(const QString& folder)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The whole content of `fd`, from its start.
QByteArray readAll(int fd)
{
    QByteArray content;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return content;
        content.append(buffer, static_cast<int>(got));
        at += got;
    }
}

RunJournal::Record parse(const QByteArray& content)
{
    RunJournal::Record record;
    if (!content.startsWith(kHeader))
        return record;
    std::vector<RunJournal::Place> places;
    // A line cut short by the end of the run is not read.
    const QList<QByteArray> lines = content.mid(kHeader.size()).split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() == 3 && fields[0] == "T") {
            record.targets.push_back(pathOf(fields[1]));
            record.temporaries.push_back(pathOf(fields[2]));
        } else if (fields.size() == 7 && fields[0] == "P") {
            RunJournal::Place place;
            place.hadOld = fields[1] == "1";
            place.oldInode = static_cast<ino_t>(fields[2].toULongLong());
            place.newInode = static_cast<ino_t>(fields[3].toULongLong());
            place.target = pathOf(fields[4]);
            place.temporary = pathOf(fields[5]);
            place.aside = pathOf(fields[6]);
            places.push_back(place);
        } else if (lines[i] + '\n' == kPlacing) {
            // Only a record that reached its marker was on disk before the
            // first place was taken.
            record.places = places;
            record.placing = !places.empty();
        }
    }
    return record;
}

} // namespace

RunJournal::~RunJournal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString RunJournal::folder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return QString();
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/Quillon");
}

bool RunJournal::open()
{
    const QString where = folder();
    if (where.isEmpty() || !QDir().mkpath(where))
        return false;
    // The folder is the user's own, whoever made it.
    struct stat info {};
    if (::lstat(encoded(where).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0077) != 0)
        ::chmod(encoded(where).constData(), 0700);
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        QString name = QStringLiteral("/run-%1-").arg(::getpid());
        for (int i = 0; i < 8; ++i)
            name += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
        path_ = where + name + QLatin1String(kSuffix);
        fd_ = ::open(encoded(path_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        return false;
    // Held until the journal is removed: a journal whose lock can be taken
    // is one of a run that ended.
    if (::flock(fd_, LOCK_EX) != 0 || !append(kHeader)) {
        finish();
        return false;
    }
    return true;
}

bool RunJournal::append(const QByteArray& line)
{
    const char* data = line.constData();
    qint64 left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

void RunJournal::noteTemporary(const QString& target, const QString& temporary)
{
    if (fd_ >= 0)
        append("T " + field(target) + ' ' + field(temporary) + '\n');
}

bool RunJournal::notePlaces(const std::vector<Place>& places)
{
    if (fd_ < 0)
        return false;
    QByteArray lines;
    for (const Place& place : places) {
        lines += "P " + QByteArray(place.hadOld ? "1" : "0") + ' ' + QByteArray::number(qulonglong(place.oldInode))
                 + ' ' + QByteArray::number(qulonglong(place.newInode)) + ' ' + field(place.target) + ' '
                 + field(place.temporary) + ' ' + field(place.aside) + '\n';
    }
    lines += kPlacing;
    // The record and its name in the folder are on disk before any target
    // changes.
    if (!append(lines) || ::fsync(fd_) != 0)
        return false;
    syncFolder(folder());
    return true;
}

void RunJournal::finish()
{
    if (fd_ < 0)
        return;
    ::unlink(encoded(path_).constData());
    ::close(fd_);
    fd_ = -1;
}

std::vector<RunJournal::Ended> RunJournal::endedRuns()
{
    std::vector<Ended> ended;
    const QString where = folder();
    if (where.isEmpty())
        return ended;
    const QStringList names = QDir(where).entryList({QStringLiteral("run-*") + QLatin1String(kSuffix)}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        Ended run;
        run.path = where + QLatin1Char('/') + name;
        run.fd = ::open(encoded(run.path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (run.fd < 0)
            continue;
        if (::flock(run.fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(run.fd);
            continue;
        }
        // Removed by its run between the listing and the lock.
        struct stat opened {};
        struct stat named {};
        if (::fstat(run.fd, &opened) != 0 || ::lstat(encoded(run.path).constData(), &named) != 0
            || opened.st_ino != named.st_ino) {
            ::close(run.fd);
            continue;
        }
        run.record = parse(readAll(run.fd));
        ended.push_back(std::move(run));
    }
    return ended;
}

void RunJournal::discard(Ended& ended)
{
    if (ended.fd < 0)
        return;
    ::unlink(encoded(ended.path).constData());
    ::close(ended.fd);
    ended.fd = -1;
}

void RunJournal::release(Ended& ended)
{
    if (ended.fd < 0)
        return;
    ::close(ended.fd);
    ended.fd = -1;
}

std::vector<QString> RunJournal::namedFiles()
{
    std::vector<QString> named;
    const QString where = folder();
    if (where.isEmpty())
        return named;
    const QStringList names = QDir(where).entryList({QStringLiteral("run-*") + QLatin1String(kSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const int fd = ::open(encoded(where + QLatin1Char('/') + name).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        const Record record = parse(readAll(fd));
        ::close(fd);
        named.insert(named.end(), record.temporaries.begin(), record.temporaries.end());
        for (const Place& place : record.places) {
            named.push_back(place.temporary);
            named.push_back(place.aside);
        }
    }
    return named;
}
