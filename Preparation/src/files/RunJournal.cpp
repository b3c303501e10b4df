#include "RunJournal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DisplayMng.h"
#include "HiddenNames.h"
#include "UserFolders.h"

namespace {

// The record's text. One line per fact, its fields separated by one blank;
// paths percent-encoded (no blank, line feed or NUL; "/" kept as it is),
// absolute, hidden names in their target's folder; numbers in decimal,
// times in nanoseconds, an inode of 0 for no file:
//
//   quillon-run 3                       the version mark
//   T <target> <file>                   a temporary file beside the target, named before it is made
//   F <target> <folder>                 an image tool's folder beside the target, named before it is made
//   I <device> <inode> <hidden>         the file or folder a T or F line's name got once made
//   P <old device> <old inode> <old size> <old mtime> <old ctime>
//     <new device> <new inode> <new size> <new mtime>
//     <folder device> <folder inode> <target> <temporary> <aside>
//                                       (one line) what a target holds and what takes its place; every
//                                       P line is written and synced at once, before the first rename
//   C <place> <ctime>                   the change time the new file of the place-th P line (from 0)
//                                       got once in its place, written right after its rename
//   end <16 hexadecimal digits>         FNV-1a of every byte before it, rewritten with each line added
//
// T, F and I lines come first, then the P lines, then the C lines in the
// order of their places.
//
// Version 2, the release before: no C lines; a P line without the old
// file's ctime and the folder:
//   P <old device inode size mtime> <new device inode size mtime> <target> <temporary> <aside>
// Version 1, the one before: no F, I or C lines and no end mark;
//   P <had an old file: 0 or 1> <old inode> <new inode> <target> <temporary> <aside>
// and then a line "placing" once every P line was written; a last line
// without its line feed is one the run was writing when it ended.
const QByteArray kHeader = "quillon-run 3\n";
const QByteArray kHeader2 = "quillon-run 2\n";
const QByteArray kHeader1 = "quillon-run 1\n";
const QByteArray kAnyHeader = "quillon-run ";
const QByteArray kPlacing1 = "placing";
const QByteArray kEnd = "end ";
// "end " and sixteen hexadecimal digits of the checksum.
constexpr int kEndLength = 4 + 16 + 1;

// The fields of each kind of line, by position.
struct HiddenLine {
    static constexpr int kTarget = 1, kPath = 2, kFields = 3;
};
struct MadeLine {
    static constexpr int kDevice = 1, kInode = 2, kPath = 3, kFields = 4;
};
struct PlaceLine {
    static constexpr int kOld = 1, kOldChanged = 5, kNew = 6, kFolderDevice = 10, kFolderInode = 11, kTarget = 12,
                         kTemporary = 13, kAside = 14, kFields = 15;
};
struct PlacedLine {
    static constexpr int kPlace = 1, kChanged = 2, kFields = 3;
};
struct PlaceLine2 {
    static constexpr int kOld = 1, kNew = 5, kTarget = 9, kTemporary = 10, kAside = 11, kFields = 12;
};
struct PlaceLine1 {
    static constexpr int kHadOld = 1, kOldInode = 2, kNewInode = 3, kTarget = 4, kTemporary = 5, kAside = 6,
                         kFields = 7;
};
// Four fields of an identity (device, inode, size, mtime), read in order.
constexpr int kIdentityFields = 4;

const char kPrefix[] = "run-";
const char kSuffix[] = ".journal";
const char kSetAside[] = ".damaged";
// How many set-aside records the state folder keeps, the newest.
constexpr int kSetAsideKept = 4;

// The record's own name draws from the hidden names' letters.
constexpr const char (&kAlphabet)[sizeof HiddenNames::kAlphabet] = HiddenNames::kAlphabet;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// FNV-1a over `bytes`, continued from `sum`: a record cut short or altered
// no longer matches the sum its end mark holds. The mark guards against
// damage, not against the user who owns the folder.
quint64 checksum(quint64 sum, const QByteArray& bytes)
{
    for (const char c : bytes) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 1099511628211ULL;
    }
    return sum;
}
constexpr quint64 kChecksumStart = 14695981039346656037ULL;

QByteArray endMark(quint64 sum)
{
    return kEnd + QByteArray::number(sum, 16).rightJustified(16, '0') + '\n';
}

// A path as one field of a line: no blank, no line feed, no NUL.
QByteArray field(const QString& path)
{
    return encoded(path).toPercentEncoding("/");
}

QByteArray number(qulonglong value)
{
    return QByteArray::number(value);
}

QByteArray identityFields(const RunJournal::Identity& identity)
{
    return number(qulonglong(identity.device)) + ' ' + number(qulonglong(identity.inode)) + ' '
        + number(qulonglong(identity.size)) + ' ' + number(qulonglong(identity.modifiedNs));
}

// The longest line a P line of version 3 can be: its numbers and the
// C line that follows it, without the paths.
constexpr int kPlaceNumbersLength = 2 + 11 * 21 + 2 + 21 + 21;

// The folder part of an absolute path as the writers build hidden names
// beside it, and the name in it.
QString folderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString namePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the open folder or record `fd` must not be trusted; empty when it may.
QString untrusted(int fd, bool folder)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return reasonOf(errno);
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return folder ? QStringLiteral("it is not a folder") : QStringLiteral("it is not a regular file");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("other users may write to it");
    return QString();
}

// Why `path` could not be opened, with a symbolic link named as such.
QString openFailure(int dirFd, const QByteArray& name, int error)
{
    struct stat info {};
    if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return QStringLiteral("it is a symbolic link");
    return reasonOf(error);
}

// Opens the state folder `where` for reading its records, under the rule
// it was made by (UserFolders): -1 with `why` empty when there is no
// folder (no record either), with `why` set when the folder must not be
// read.
int openTrustedFolder(const QString& where, QString& why)
{
    why.clear();
    UserFolders::Failure failure;
    const int fd = UserFolders::openExisting(where, &failure);
    if (fd < 0) {
        if (!failure.missing)
            why = failure.folder == where ? failure.reason : failure.text();
        return -1;
    }
    why = untrusted(fd, true);
    if (!why.isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The names of the folder `dirFd` that may be records, in order.
QStringList recordNames(int dirFd)
{
    QStringList names;
    const int listing = ::dup(dirFd);
    if (listing < 0)
        return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(kPrefix) && name.endsWith(kSuffix))
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// At most `limit` bytes of `fd` from its start.
QByteArray readUpTo(int fd, qint64 limit)
{
    QByteArray content;
    char buffer[16384];
    off_t at = 0;
    while (content.size() < limit) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(buffer, static_cast<int>(got));
        at += got;
    }
    return content;
}

bool numberField(const QByteArray& text, qulonglong& value)
{
    if (text.isEmpty() || text.size() > 20)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok;
}

bool numberField(const QByteArray& text, qint64& value)
{
    qulonglong read = 0;
    if (!numberField(text, read) || read > qulonglong(std::numeric_limits<qint64>::max()))
        return false;
    value = qint64(read);
    return true;
}

// An absolute, NUL-free path in the one spelling the writer gives it, no
// longer than the system takes (PATH_MAX, NAME_MAX a name): told before
// anything else is looked at, so that reading stays linear in the record.
bool pathField(const QByteArray& text, QString& path)
{
    if (text.isEmpty() || text.size() > 3 * PATH_MAX)
        return false;
    const QByteArray bytes = QByteArray::fromPercentEncoding(text);
    if (bytes.isEmpty() || bytes.size() >= PATH_MAX || bytes.at(0) != '/' || bytes.contains('\0'))
        return false;
    int name = 0;
    for (const char c : bytes) {
        name = c == '/' ? 0 : name + 1;
        if (name > NAME_MAX)
            return false;
    }
    if (bytes.toPercentEncoding("/") != text)
        return false;
    path = QFile::decodeName(bytes);
    return encoded(path) == bytes;
}

bool identityFields(const QList<QByteArray>& fields, int from, RunJournal::Identity& identity)
{
    qulonglong values[kIdentityFields] = {};
    for (int i = 0; i < kIdentityFields; ++i) {
        if (!numberField(fields[from + i], values[i]))
            return false;
    }
    identity.device = static_cast<dev_t>(values[0]);
    identity.inode = static_cast<ino_t>(values[1]);
    identity.size = static_cast<qint64>(values[2]);
    identity.modifiedNs = static_cast<qint64>(values[3]);
    return true;
}

bool isTemporaryOf(const QString& hidden, const QString& target)
{
    return folderPart(hidden) == folderPart(target) && HiddenNames::isFileOf(namePart(hidden), namePart(target));
}

bool isToolFolderOf(const QString& hidden, const QString& target)
{
    return folderPart(hidden) == folderPart(target) && HiddenNames::isFolderOf(namePart(hidden), namePart(target));
}

// Reads the lines of a record one by one, each checked against what came
// before it through hashes, so that the whole is linear in its size.
class LineReader {
public:
    LineReader(int version, RunJournal::Record& record) : version_(version), record_(record) {}

    bool read(const QByteArray& line)
    {
        const QList<QByteArray> fields = line.split(' ');
        const QByteArray& kind = fields[0];
        if (version_ == 1 && line == kPlacing1) {
            if (pending1_.empty() || placing1_)
                return false;
            placing1_ = true;
            record_.places = pending1_;
            return true;
        }
        if (placing1_)
            return false;
        if (kind == "C")
            return version_ >= 3 && placed(fields);
        if (!record_.places.empty() || !pending1_.empty())
            return kind == "P" && place(fields);
        if (kind == "T" || kind == "F")
            return hidden(fields, kind == "F");
        if (kind == "I")
            return version_ >= 2 && made(fields);
        if (kind == "P")
            return place(fields);
        return false;
    }

private:
    bool hidden(const QList<QByteArray>& fields, bool folder)
    {
        if (fields.size() != HiddenLine::kFields || (folder && version_ < 2))
            return false;
        RunJournal::Hidden hidden;
        hidden.folder = folder;
        if (!pathField(fields[HiddenLine::kTarget], hidden.target) || !pathField(fields[HiddenLine::kPath], hidden.path))
            return false;
        const bool form = folder ? isToolFolderOf(hidden.path, hidden.target) : isTemporaryOf(hidden.path, hidden.target);
        if (!form || hiddenAt_.contains(hidden.path))
            return false;
        hiddenAt_.insert(hidden.path, int(record_.hidden.size()));
        record_.hidden.push_back(hidden);
        return true;
    }

    bool made(const QList<QByteArray>& fields)
    {
        qulonglong device = 0;
        qulonglong inode = 0;
        QString path;
        if (fields.size() != MadeLine::kFields || !numberField(fields[MadeLine::kDevice], device)
            || !numberField(fields[MadeLine::kInode], inode) || inode == 0 || !pathField(fields[MadeLine::kPath], path))
            return false;
        const auto at = hiddenAt_.constFind(path);
        if (at == hiddenAt_.constEnd())
            return false;
        RunJournal::Identity& identity = record_.hidden[std::size_t(*at)].identity;
        if (identity.present())
            return false;
        identity.device = static_cast<dev_t>(device);
        identity.inode = static_cast<ino_t>(inode);
        return true;
    }

    bool place(const QList<QByteArray>& fields)
    {
        if (lastPlaced_ >= 0)
            return false;
        RunJournal::Place place;
        if (version_ >= 3) {
            qulonglong folderDevice = 0;
            qulonglong folderInode = 0;
            if (fields.size() != PlaceLine::kFields || !identityFields(fields, PlaceLine::kOld, place.old)
                || !numberField(fields[PlaceLine::kOldChanged], place.old.changedNs)
                || !identityFields(fields, PlaceLine::kNew, place.fresh)
                || !numberField(fields[PlaceLine::kFolderDevice], folderDevice)
                || !numberField(fields[PlaceLine::kFolderInode], folderInode)
                || !pathField(fields[PlaceLine::kTarget], place.target)
                || !pathField(fields[PlaceLine::kTemporary], place.temporary)
                || !pathField(fields[PlaceLine::kAside], place.aside))
                return false;
            place.folder.device = static_cast<dev_t>(folderDevice);
            place.folder.inode = static_cast<ino_t>(folderInode);
        } else if (version_ == 2) {
            if (fields.size() != PlaceLine2::kFields || !identityFields(fields, PlaceLine2::kOld, place.old)
                || !identityFields(fields, PlaceLine2::kNew, place.fresh)
                || !pathField(fields[PlaceLine2::kTarget], place.target)
                || !pathField(fields[PlaceLine2::kTemporary], place.temporary)
                || !pathField(fields[PlaceLine2::kAside], place.aside))
                return false;
        } else {
            qulonglong oldInode = 0;
            qulonglong newInode = 0;
            const QByteArray& hadOld = fields.size() == PlaceLine1::kFields ? fields[PlaceLine1::kHadOld] : QByteArray();
            if (fields.size() != PlaceLine1::kFields || (hadOld != "0" && hadOld != "1")
                || !numberField(fields[PlaceLine1::kOldInode], oldInode)
                || !numberField(fields[PlaceLine1::kNewInode], newInode)
                || !pathField(fields[PlaceLine1::kTarget], place.target)
                || !pathField(fields[PlaceLine1::kTemporary], place.temporary)
                || !pathField(fields[PlaceLine1::kAside], place.aside))
                return false;
            // Inodes alone: what version 1 noted.
            place.old.inode = hadOld == "1" ? static_cast<ino_t>(oldInode) : 0;
            place.fresh.inode = static_cast<ino_t>(newInode);
        }
        const auto noted = hiddenAt_.constFind(place.temporary);
        if (!place.fresh.present() || noted == hiddenAt_.constEnd()
            || record_.hidden[std::size_t(*noted)].folder || record_.hidden[std::size_t(*noted)].target != place.target
            || !isTemporaryOf(place.aside, place.target) || place.aside == place.temporary
            || placedTargets_.contains(place.target))
            return false;
        placedTargets_.insert(place.target);
        if (version_ == 1)
            pending1_.push_back(place);
        else
            record_.places.push_back(place);
        return true;
    }

    bool placed(const QList<QByteArray>& fields)
    {
        qulonglong index = 0;
        qint64 changed = 0;
        if (fields.size() != PlacedLine::kFields || !numberField(fields[PlacedLine::kPlace], index)
            || !numberField(fields[PlacedLine::kChanged], changed) || changed == 0 || index >= record_.places.size()
            || (lastPlaced_ >= 0 && index <= qulonglong(lastPlaced_)))
            return false;
        lastPlaced_ = qint64(index);
        record_.places[std::size_t(index)].placedChangedNs = changed;
        return true;
    }

    int version_;
    RunJournal::Record& record_;
    QHash<QString, int> hiddenAt_;
    QSet<QString> placedTargets_;
    std::vector<RunJournal::Place> pending1_;
    bool placing1_ = false;
    qint64 lastPlaced_ = -1;
};

// Renames the record `name` of `dirFd` to a name the start ignores; the
// name it got, or empty when it could not be moved.
QString setAsideName(int dirFd, const QString& name)
{
    for (int n = 1; n <= 16; ++n) {
        const QString aside = n == 1 ? name + QLatin1String(kSetAside)
                                     : name + QStringLiteral(".%1").arg(n) + QLatin1String(kSetAside);
        if (::renameat2(dirFd, encoded(name).constData(), dirFd, encoded(aside).constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

// Keeps the newest `kSetAsideKept` set-aside records of the folder, only
// names of the program's own making, regular files of this user.
void boundSetAside(int dirFd)
{
    const int listing = ::dup(dirFd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    ::rewinddir(dir);
    std::vector<std::pair<qint64, QByteArray>> found;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(kPrefix) || !name.endsWith(kSetAside) || !name.contains(kSuffix))
            continue;
        struct stat info {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid())
            continue;
        found.emplace_back(qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (std::size_t i = kSetAsideKept; i < found.size(); ++i)
        ::unlinkat(dirFd, found[i].second.constData(), 0);
}

QByteArray line(const char* text, const QString& a, const QString& b, const QString& c = QString())
{
    return (c.isNull() ? QString::fromUtf8(text).arg(a, b) : QString::fromUtf8(text).arg(a, b, c)).toUtf8();
}

} // namespace

namespace {

RunJournal::Identity identityOf(const struct stat& info)
{
    RunJournal::Identity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return identity;
}

} // namespace

RunJournal::Identity RunJournal::Identity::ofOpen(int fd)
{
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 ? identityOf(info) : Identity();
}

RunJournal::Identity RunJournal::Identity::at(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(encoded(path).constData(), &info) == 0 ? identityOf(info) : Identity();
}

RunJournal::Identity RunJournal::Identity::through(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::stat(encoded(path).constData(), &info) == 0 ? identityOf(info) : Identity();
}

RunJournal::Parsed RunJournal::parse(const QByteArray& content, Record& record)
{
    record = Record();
    if (content.startsWith(kHeader))
        record.version = 3;
    else if (content.startsWith(kHeader2))
        record.version = 2;
    else if (content.startsWith(kHeader1))
        record.version = 1;
    else
        return content.startsWith(kAnyHeader) ? Parsed::UnknownFormat : Parsed::Damaged;
    // Up to the end mark (versions 2 and 3), which must hold the sum of
    // everything before it; version 1 up to its last whole line.
    int bodyEnd = content.lastIndexOf('\n') + 1;
    bool whole = true;
    if (record.version >= 2) {
        const int endAt = content.size() - kEndLength;
        whole = endAt >= kHeader.size() && content.endsWith('\n') && content.at(endAt - 1) == '\n'
            && content.mid(endAt) == endMark(checksum(kChecksumStart, content.left(endAt)));
        if (whole)
            bodyEnd = endAt;
        else if (bodyEnd > 0 && content.mid(content.lastIndexOf('\n', bodyEnd - 2) + 1).startsWith(kEnd))
            bodyEnd = content.lastIndexOf('\n', bodyEnd - 2) + 1;
    }
    LineReader reader(record.version, record);
    for (int at = kHeader.size(); at < bodyEnd;) {
        const int end = content.indexOf('\n', at);
        if (!reader.read(content.mid(at, end - at))) {
            whole = false;
            break;
        }
        at = end + 1;
    }
    return whole ? Parsed::Whole : Parsed::Damaged;
}

RunJournal::~RunJournal()
{
    finish();
}

namespace {

// Where the journals are kept: "$XDG_STATE_HOME/Quillon" when that names an
// absolute folder, else "<home>/.local/state/Quillon" when the home folder
// may be used (UserFolders); `why` says why there is none.
struct StateFolder {
    QString base;      // an existing folder the state folder lies below
    QString relative;  // the folders below it, made when missing
    QString where;     // the state folder, for messages
    QString why;       // empty when the state folder may be opened
};

StateFolder stateFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return {state, QStringLiteral("Quillon"), state + QStringLiteral("/Quillon"), QString()};
    const QString value = qEnvironmentVariable("HOME");
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {QString(), QString(), QString(), QStringLiteral("neither XDG_STATE_HOME nor HOME names a folder")};
    const QString relative = QStringLiteral(".local/state/Quillon");
    UserFolders::Failure failure;
    const QString home = UserFolders::home(&failure);
    if (home.isEmpty())
        return {QString(), QString(), QDir::cleanPath(value + QLatin1Char('/') + relative), failure.text()};
    return {home, relative, home + QLatin1Char('/') + relative, QString()};
}

} // namespace

QString RunJournal::folder()
{
    // No home folder of this user's, no records of this user's to read.
    const StateFolder state = stateFolder();
    return state.why.isEmpty() ? state.where : QString();
}

bool RunJournal::open(QString* reason)
{
    const StateFolder state = stateFolder();
    const QString& where = state.where;
    const auto fail = [&](const QString& why) {
        if (reason)
            *reason = (where.isEmpty() ? QStringLiteral("$XDG_STATE_HOME/Quillon") : where) + QStringLiteral(": ") + why;
        return false;
    };
    if (!state.why.isEmpty())
        return fail(state.why);
    UserFolders::Failure failure;
    dirFd_ = UserFolders::open(state.base, state.relative, &failure);
    if (dirFd_ < 0)
        return fail(failure.folder == where ? failure.reason : failure.text());
    // A folder that others may write to is left as it is, and no record is
    // kept in it: made owner-only here, it would have the next start act on
    // the records others may have put into it.
    const QString why = untrusted(dirFd_, true);
    if (!why.isEmpty()) {
        finish();
        return fail(why);
    }
    // The user's own folder that others may only read is closed to them:
    // the records name the user's files.
    struct stat info {};
    if (::fstat(dirFd_, &info) == 0 && (info.st_mode & 0077) != 0)
        ::fchmod(dirFd_, 0700);
    int error = 0;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        QString random;
        for (int i = 0; i < 8; ++i)
            random += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
        name_ = QLatin1String(kPrefix) + QString::number(::getpid()) + QLatin1Char('-') + random
            + QLatin1String(kSuffix);
        fd_ = ::openat(dirFd_, encoded(name_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        error = errno;
        if (fd_ < 0 && error != EEXIST)
            break;
    }
    if (fd_ < 0) {
        finish();
        return fail(reasonOf(error));
    }
    // Held until the journal is removed: a journal whose lock can be taken
    // is one of a run that ended.
    endAt_ = 0;
    sum_ = kChecksumStart;
    if (::flock(fd_, LOCK_EX) != 0 || !append(kHeader)) {
        error = errno;
        finish();
        return fail(reasonOf(error));
    }
    return true;
}

bool RunJournal::append(const QByteArray& lines)
{
    // The new lines and a new end mark go over the old mark in one write:
    // whatever moment the run ends at, the record on disk is whole up to a
    // mark that matches it.
    const quint64 sum = checksum(sum_, lines);
    const QByteArray bytes = lines + endMark(sum);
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

void RunJournal::noteTemporary(const QString& target, const QString& temporary)
{
    if (fd_ >= 0)
        append("T " + field(target) + ' ' + field(temporary) + '\n');
}

void RunJournal::noteFolder(const QString& target, const QString& folder)
{
    if (fd_ >= 0)
        append("F " + field(target) + ' ' + field(folder) + '\n');
}

void RunJournal::noteMade(const QString& path, const Identity& identity)
{
    if (fd_ >= 0 && identity.present())
        append("I " + number(qulonglong(identity.device)) + ' ' + number(qulonglong(identity.inode)) + ' '
               + field(path) + '\n');
}

bool RunJournal::notePlaces(const std::vector<Place>& places, QString* reason)
{
    if (fd_ < 0)
        return false;
    QByteArray lines;
    for (const Place& place : places) {
        lines += "P " + identityFields(place.old) + ' ' + number(qulonglong(place.old.changedNs)) + ' '
            + identityFields(place.fresh) + ' ' + number(qulonglong(place.folder.device)) + ' '
            + number(qulonglong(place.folder.inode)) + ' ' + field(place.target) + ' ' + field(place.temporary) + ' '
            + field(place.aside) + '\n';
    }
    // A record that a start would not read is no record, with the C line
    // each place adds once in place.
    if (endAt_ + lines.size() + qint64(places.size()) * kPlaceNumbersLength + kEndLength > kLargestRecord) {
        if (reason)
            *reason = folder() + QStringLiteral(": the record of so many files would be larger than 1 MiB");
        return false;
    }
    // The record and its name in the folder are on disk before any target
    // changes.
    if (!append(lines) || ::fsync(fd_) != 0 || ::fsync(dirFd_) != 0) {
        if (reason)
            *reason = folder() + QStringLiteral(": ") + reasonOf(errno);
        return false;
    }
    return true;
}

void RunJournal::notePlaced(int index, const Identity& inPlace)
{
    // Not synced: after a power cut that loses it the place is not taken
    // for the run's, and the set is left as it is, both versions in view.
    if (fd_ >= 0 && inPlace.present() && inPlace.changedNs != 0)
        append("C " + number(qulonglong(index)) + ' ' + number(qulonglong(inPlace.changedNs)) + '\n');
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
        ::unlinkat(dirFd_, encoded(name_).constData(), 0);
        ::close(fd_);
        fd_ = -1;
    }
    if (dirFd_ >= 0) {
        ::close(dirFd_);
        dirFd_ = -1;
    }
}

RunJournal::Found RunJournal::endedRuns()
{
    Found found;
    const QString where = folder();
    if (where.isEmpty())
        return found;
    QString why;
    const int dirFd = openTrustedFolder(where, why);
    if (dirFd < 0) {
        if (!why.isEmpty())
            found.notes << line("The records of stopped runs in %1 are not read: %2", where, why);
        return found;
    }
    for (const QString& name : recordNames(dirFd)) {
        const QString path = where + QLatin1Char('/') + name;
        const QByteArray encodedName = encoded(name);
        // Never waits: not on a FIFO in a record's place, nor on the lock
        // of a run still going.
        const int fd = ::openat(dirFd, encodedName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            found.notes << line("The record %1 of a stopped run is not read: %2", path,
                                openFailure(dirFd, encodedName, errno));
            continue;
        }
        const QString notOurs = untrusted(fd, false);
        if (!notOurs.isEmpty()) {
            ::close(fd);
            found.notes << line("The record %1 of a stopped run is not read: %2", path, notOurs);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Removed by its run between the listing and the lock.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0 || ::fstatat(dirFd, encodedName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        Ended run;
        run.path = path;
        run.fd = fd;
        // A record over the bound is not read at all.
        run.parsed = opened.st_size > kLargestRecord ? Parsed::Damaged
                                                     : parse(readUpTo(fd, kLargestRecord + 1), run.record);
        found.ended.push_back(std::move(run));
    }
    ::close(dirFd);
    return found;
}

void RunJournal::discard(Ended& ended)
{
    if (ended.fd < 0)
        return;
    // Only while the name still leads to the record that was read.
    struct stat opened {};
    struct stat named {};
    const QByteArray name = encoded(ended.path);
    if (::fstat(ended.fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && opened.st_ino == named.st_ino
        && opened.st_dev == named.st_dev)
        ::unlink(name.constData());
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

QString RunJournal::setAside(Ended& ended)
{
    if (ended.fd < 0)
        return QString();
    const QString where = folderPart(ended.path);
    QString why;
    const int dirFd = openTrustedFolder(where, why);
    QString aside;
    if (dirFd >= 0) {
        // Only while the name still leads to the record that was read.
        struct stat opened {};
        struct stat named {};
        const QByteArray name = encoded(namePart(ended.path));
        if (::fstat(ended.fd, &opened) == 0 && ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            if (opened.st_size > kLargestRecord)
                ::ftruncate(ended.fd, kLargestRecord);
            aside = setAsideName(dirFd, namePart(ended.path));
            if (!aside.isEmpty())
                boundSetAside(dirFd);
        }
        ::close(dirFd);
    }
    ::close(ended.fd);
    ended.fd = -1;
    return aside.isEmpty() ? QString() : where + QLatin1Char('/') + aside;
}

bool RunJournal::removeToolFolder(const QString& folder, const QString& imageName, const Identity& identity)
{
    const QByteArray name = encoded(folder);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The folder of an image tool's run that ended (its run held a lock on
    // it), made by this user, holding nothing but the image it was writing.
    bool removable = identity.present() && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && S_ISDIR(info.st_mode)
        && info.st_dev == identity.device && info.st_ino == identity.inode
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool holdsImage = false;
    if (removable) {
        const int listing = ::dup(fd);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0)
                ::close(listing);
            removable = false;
        }
        while (removable && dir) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const QByteArray entryName(entry->d_name);
            if (entryName == "." || entryName == "..")
                continue;
            struct stat image {};
            removable = entryName == encoded(imageName)
                && ::fstatat(fd, entry->d_name, &image, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(image.st_mode)
                && image.st_uid == ::geteuid() && image.st_nlink == 1;
            holdsImage = removable;
        }
        if (dir)
            ::closedir(dir);
    }
    if (removable && holdsImage)
        removable = ::unlinkat(fd, encoded(imageName).constData(), 0) == 0;
    ::close(fd);
    return removable && ::rmdir(name.constData()) == 0;
}
