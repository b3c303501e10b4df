#include "RecordText.h"

#include <climits>
#include <limits>

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>

#include "HiddenNames.h"

namespace {

// The record's text. One line per fact, its fields separated by one blank;
// paths percent-encoded (no blank, line feed or NUL; "/" kept as it is),
// absolute, hidden names in their target's folder; numbers in decimal,
// times in nanoseconds, an inode of 0 for no file:
//
//   quillon-run 6                       the version mark
//   T <target> <file>                   a temporary file beside the target, named before it is made
//   F <target> <folder>                 an image tool's folder beside the target, named before it is made
//   I <device> <inode> <hidden>         the file or folder a T or F line's name got once made
//   P <old device> <old inode> <old size> <old mtime> <old XXH3-128, or "-" where the target held no
//     regular file or its bytes could not be read whole>
//     <new device> <new inode> <new size> <new mtime> <new XXH3-128>
//     <folder device> <folder inode> <folder birth time> <folder file system>
//     <target> <temporary> <aside>
//                                       (one line) what a target holds and what takes its place; every
//                                       P line is written and synced at once, before the first rename
//   end <16 hexadecimal digits>         FNV-1a of every byte before it, rewritten with each line added
//
// T, F and I lines come first (an I line after the line that named its
// file), then the P lines, each target once. A digest is 32 lowercase
// hexadecimal digits. The folder's birth time (statx) is 0 where its file
// system gives none; its file system is statfs' f_fsid, its first word the
// low 32 bits of the number, its second the high ones, 0 where none.
//
// Version 5, the release before: a P line without the folder's birth time
// and file system,
//   P <old device inode size mtime> <old XXH3-128 or "-"> <new device inode size mtime> <new XXH3-128>
//     <folder device inode> <target> <temporary> <aside>
// Version 4, the one before: a P line without the old file's digest,
//   P <old device inode size mtime> <new device inode size mtime> <new XXH3-128> <folder device inode>
//     <target> <temporary> <aside>
// Version 3, the one before: a P line with the old file's ctime after
// its mtime and no digest,
//   P <old device inode size mtime ctime> <new device inode size mtime> <folder device inode> <target> <temporary> <aside>
// and after the P lines "C <place> <ctime>", the change time the new file of
// the place-th P line (from 0) got once in its place, in the order of the
// places.
// Version 2: no C lines; a P line without the old file's
// ctime and the folder:
//   P <old device inode size mtime> <new device inode size mtime> <target> <temporary> <aside>
// Version 1, the first: no F, I or C lines and no end mark;
//   P <had an old file: 0 or 1> <old inode> <new inode> <target> <temporary> <aside>
// and then a line "placing" once every P line was written; a last line
// without its line feed is one the run was writing when it ended.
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
    static constexpr int kOld = 1, kOldDigest = 5, kNew = 6, kDigest = 10, kFolderDevice = 11, kFolderInode = 12,
                         kFolderBorn = 13, kFolderFileSystem = 14, kTarget = 15, kTemporary = 16, kAside = 17,
                         kFields = 18;
};
// Version 5: no folder birth time or file system, the paths two places
// earlier.
struct PlaceLine5 {
    static constexpr int kTarget = 13, kTemporary = 14, kAside = 15, kFields = 16;
};
// Version 4: no old digest, every later field one place earlier.
struct PlaceLine4 {
    static constexpr int kOld = 1, kNew = 5, kDigest = 9, kFolderDevice = 10, kFolderInode = 11, kTarget = 12,
                         kTemporary = 13, kAside = 14, kFields = 15;
};
// Version 3: the old file's change time, then the new file's identity; the
// rest as in version 4.
struct PlaceLine3 {
    static constexpr int kOldChanged = 5, kNew = 6;
};
struct PlacedLine3 {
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
// The bytes of a digest (ContentDigest).
constexpr int kDigestBytes = 16;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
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

QByteArray identityFields(const FileIdentity& identity)
{
    return number(qulonglong(identity.device)) + ' ' + number(qulonglong(identity.inode)) + ' '
        + number(qulonglong(identity.size)) + ' ' + number(qulonglong(identity.modifiedNs));
}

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

// No digest: the old file's field where the target held no regular file.
const QByteArray kNoDigest = "-";

// A digest as the writer spells it: 32 lowercase hexadecimal digits.
bool digestField(const QByteArray& text, QByteArray& digest)
{
    if (text.size() != 2 * kDigestBytes)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    digest = QByteArray::fromHex(text);
    return digest.size() == kDigestBytes;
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

bool identityFields(const QList<QByteArray>& fields, int from, FileIdentity& identity)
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

} // namespace

struct RecordText::Lines::State {
    State(int version, RecordText::Record& record) : version_(version), record_(record) {}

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
            return version_ == 3 && placed(fields);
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

    bool hidden(const QList<QByteArray>& fields, bool folder)
    {
        if (fields.size() != HiddenLine::kFields || (folder && version_ < 2))
            return false;
        RecordText::Hidden hidden;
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
        FileIdentity& identity = record_.hidden[std::size_t(*at)].identity;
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
        RecordText::Place place;
        if (version_ >= 5) {
            // Versions 5 and 6 differ only in what follows the folder's
            // device and inode: its birth time and file system, or the paths.
            const bool folderNoted = version_ >= 6;
            const int count = folderNoted ? PlaceLine::kFields : PlaceLine5::kFields;
            const int target = folderNoted ? PlaceLine::kTarget : PlaceLine5::kTarget;
            const int temporary = folderNoted ? PlaceLine::kTemporary : PlaceLine5::kTemporary;
            const int aside = folderNoted ? PlaceLine::kAside : PlaceLine5::kAside;
            qulonglong folderDevice = 0;
            qulonglong folderInode = 0;
            qulonglong folderBorn = 0;
            const QByteArray& oldDigest = fields.size() == count ? fields[PlaceLine::kOldDigest] : QByteArray();
            if (fields.size() != count || !identityFields(fields, PlaceLine::kOld, place.old)
                || (oldDigest != kNoDigest && (!place.old.present() || !digestField(oldDigest, place.oldDigest)))
                || !identityFields(fields, PlaceLine::kNew, place.fresh)
                || !digestField(fields[PlaceLine::kDigest], place.digest)
                || !numberField(fields[PlaceLine::kFolderDevice], folderDevice)
                || !numberField(fields[PlaceLine::kFolderInode], folderInode)
                || (folderNoted
                    && (!numberField(fields[PlaceLine::kFolderBorn], folderBorn)
                        || !numberField(fields[PlaceLine::kFolderFileSystem], place.folder.fileSystem)))
                || !pathField(fields[target], place.target) || !pathField(fields[temporary], place.temporary)
                || !pathField(fields[aside], place.aside))
                return false;
            place.folder.device = static_cast<dev_t>(folderDevice);
            place.folder.inode = static_cast<ino_t>(folderInode);
            place.folder.bornNs = static_cast<qint64>(folderBorn);
        } else if (version_ >= 3) {
            // Versions 3 and 4 differ only in what follows the old file's
            // identity: its change time and then the new file's identity, or
            // the new file's identity and then its digest.
            qulonglong folderDevice = 0;
            qulonglong folderInode = 0;
            const bool digested = version_ >= 4;
            if (fields.size() != PlaceLine4::kFields || !identityFields(fields, PlaceLine4::kOld, place.old)
                || (digested ? !identityFields(fields, PlaceLine4::kNew, place.fresh)
                          || !digestField(fields[PlaceLine4::kDigest], place.digest)
                             : !numberField(fields[PlaceLine3::kOldChanged], place.old.changedNs)
                          || !identityFields(fields, PlaceLine3::kNew, place.fresh))
                || !numberField(fields[PlaceLine4::kFolderDevice], folderDevice)
                || !numberField(fields[PlaceLine4::kFolderInode], folderInode)
                || !pathField(fields[PlaceLine4::kTarget], place.target)
                || !pathField(fields[PlaceLine4::kTemporary], place.temporary)
                || !pathField(fields[PlaceLine4::kAside], place.aside))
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
        if (fields.size() != PlacedLine3::kFields || !numberField(fields[PlacedLine3::kPlace], index)
            || !numberField(fields[PlacedLine3::kChanged], changed) || changed == 0 || index >= record_.places.size()
            || (lastPlaced_ >= 0 && index <= qulonglong(lastPlaced_)))
            return false;
        lastPlaced_ = qint64(index);
        record_.places[std::size_t(index)].placedChangedNs = changed;
        return true;
    }

    int version_;
    RecordText::Record& record_;
    QHash<QString, int> hiddenAt_;
    QSet<QString> placedTargets_;
    std::vector<RecordText::Place> pending1_;
    bool placing1_ = false;
    qint64 lastPlaced_ = -1;
};


RecordText::Lines::Lines(int version, Record& record) : state_(new State(version, record)) {}

RecordText::Lines::~Lines() = default;

bool RecordText::Lines::take(const QByteArray& line)
{
    return state_->read(line);
}

QByteArray RecordText::header()
{
    return kAnyHeader + QByteArray::number(kVersion) + '\n';
}

QByteArray RecordText::temporaryLine(const QString& target, const QString& temporary)
{
    return "T " + field(target) + ' ' + field(temporary) + '\n';
}

QByteArray RecordText::folderLine(const QString& target, const QString& folder)
{
    return "F " + field(target) + ' ' + field(folder) + '\n';
}

QByteArray RecordText::madeLine(const QString& path, const FileIdentity& identity)
{
    return "I " + number(qulonglong(identity.device)) + ' ' + number(qulonglong(identity.inode)) + ' ' + field(path)
        + '\n';
}

QByteArray RecordText::placeLine(const Place& place)
{
    return "P " + identityFields(place.old) + ' ' + (place.oldDigest.isEmpty() ? kNoDigest : place.oldDigest.toHex())
        + ' ' + identityFields(place.fresh) + ' ' + place.digest.toHex() + ' '
        + number(qulonglong(place.folder.device)) + ' ' + number(qulonglong(place.folder.inode)) + ' '
        + number(qulonglong(place.folder.bornNs)) + ' ' + number(place.folder.fileSystem) + ' ' + field(place.target)
        + ' ' + field(place.temporary) + ' ' + field(place.aside) + '\n';
}

quint64 RecordText::checksum(quint64 sum, const QByteArray& bytes)
{
    // FNV-1a: a record cut short or altered no longer matches the sum its
    // end mark holds. The mark guards against damage, not against the user
    // who owns the folder.
    for (const char c : bytes) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 1099511628211ULL;
    }
    return sum;
}

QByteArray RecordText::endMark(quint64 sum)
{
    return kEnd + QByteArray::number(sum, 16).rightJustified(16, '0') + '\n';
}

RecordText::Parsed RecordText::parse(const QByteArray& content, Record& record)
{
    record = Record();
    // "quillon-run <digit>\n": the versions this program reads.
    const int headerSize = kAnyHeader.size() + 2;
    if (!content.startsWith(kAnyHeader))
        return Parsed::Damaged;
    const char mark = content.size() >= headerSize ? content.at(kAnyHeader.size()) : '\0';
    if (content.size() < headerSize || mark < '1' || mark > '0' + kVersion || content.at(headerSize - 1) != '\n')
        return Parsed::UnknownFormat;
    record.version = mark - '0';
    // Up to the end mark (versions 2 and later), which must hold the sum of
    // everything before it; version 1 up to its last whole line.
    int bodyEnd = content.lastIndexOf('\n') + 1;
    bool whole = true;
    if (record.version >= 2) {
        const int endAt = content.size() - kEndLength;
        whole = endAt >= headerSize && content.endsWith('\n') && content.at(endAt - 1) == '\n'
            && content.mid(endAt) == endMark(checksum(kChecksumStart, content.left(endAt)));
        if (whole)
            bodyEnd = endAt;
        else if (bodyEnd > 0 && content.mid(content.lastIndexOf('\n', bodyEnd - 2) + 1).startsWith(kEnd))
            bodyEnd = content.lastIndexOf('\n', bodyEnd - 2) + 1;
    }
    Lines lines(record.version, record);
    for (int at = headerSize; at < bodyEnd;) {
        const int end = content.indexOf('\n', at);
        if (!lines.take(content.mid(at, end - at))) {
            whole = false;
            break;
        }
        at = end + 1;
    }
    return whole ? Parsed::Whole : Parsed::Damaged;
}
