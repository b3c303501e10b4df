#include "SetOutcomes.h"

#include <mutex>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <sys/stat.h>

#include "TerminationRequests.h"

namespace {

// Names given per folder, and folders given, in one group of the words.
constexpr int kNamedPerFolder = 3;
constexpr int kFolders = 4;

std::mutex notedMutex;
// The targets of the run's sets, each once, in the order first noted.
std::vector<SetOutcomes::Target> noted;
QHash<QString, std::size_t> notedIndex;

using Holds = SetOutcomes::Holds;

// The head of each group, singular and plural, in the order the groups are
// said.
struct Group {
    Holds holds;
    const char* one;
    const char* several;
};
constexpr Group kGroups[] = {
    {Holds::New, "the new file is in place", "the new files are in place"},
    {Holds::NewEarlierHidden, "the new file is in place, its earlier file under a hidden name beside it",
     "the new files are in place, their earlier files under hidden names beside them"},
    {Holds::EarlierHidden, "no file is in its place, its earlier file under a hidden name beside it",
     "no file is in their places, their earlier files under hidden names beside them"},
    {Holds::Earlier, "the earlier file is kept", "the earlier files are kept"},
    {Holds::Nothing, "no file is there, as before the run", "no files are there, as before the run"},
};

// "a", "a and b", "a, b and c".
QString joined(const QStringList& items)
{
    if (items.size() < 2)
        return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
        + items.last();
}

// A target's name as the words give it: its file name, with the hidden
// name of its earlier file where it has one (the hidden file's whole path
// where it is in another folder).
QString nameOf(const SetOutcomes::Target& target)
{
    const QFileInfo info(target.path);
    if (target.earlier.isEmpty())
        return info.fileName();
    const QFileInfo earlier(target.earlier);
    const QString where = earlier.absolutePath() == info.absolutePath() ? earlier.fileName() : target.earlier;
    return info.fileName() + QStringLiteral(" (earlier file ") + where + QLatin1Char(')');
}

// The targets of one group, by folder in the order first met: the first
// few names of each of the first few folders, the rest counted.
QString listed(const std::vector<const SetOutcomes::Target*>& targets)
{
    QStringList folders;
    QHash<QString, QStringList> names;
    QHash<QString, int> counts;
    for (const SetOutcomes::Target* target : targets) {
        const QString folder = QFileInfo(target->path).absolutePath();
        if (!counts.contains(folder))
            folders << folder;
        if (++counts[folder] <= kNamedPerFolder)
            names[folder] << nameOf(*target);
    }
    QStringList parts;
    int further = 0;
    for (int i = 0; i < folders.size(); ++i) {
        const QString& folder = folders[i];
        if (i >= kFolders) {
            further += counts[folder];
            continue;
        }
        QStringList items = names[folder];
        if (counts[folder] > items.size())
            items << QStringLiteral("%1 more").arg(counts[folder] - items.size());
        parts << joined(items) + QStringLiteral(" in ") + folder;
    }
    if (further > 0) {
        const int otherFolders = static_cast<int>(folders.size()) - kFolders;
        parts << QStringLiteral("and %1 more in %2 other %3")
                     .arg(further)
                     .arg(otherFolders)
                     .arg(otherFolders == 1 ? QStringLiteral("folder") : QStringLiteral("folders"));
    }
    return parts.join(QStringLiteral(", "));
}

bool holdsFile(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

SetOutcomes::Target SetOutcomes::asBefore(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return held(absolute, holdsFile(absolute) ? Holds::Earlier : Holds::Nothing);
}

SetOutcomes::Target SetOutcomes::held(const QString& path, Holds holds, const QString& earlier)
{
    Target target;
    target.path = QFileInfo(path).absoluteFilePath();
    target.holds = holds;
    target.earlier = earlier.isEmpty() ? QString() : QFileInfo(earlier).absoluteFilePath();
    return target;
}

void SetOutcomes::note(const std::vector<Target>& set)
{
    const std::lock_guard<std::mutex> lock(notedMutex);
    for (const Target& target : set) {
        const auto at = notedIndex.constFind(target.path);
        if (at == notedIndex.cend()) {
            notedIndex.insert(target.path, noted.size());
            noted.push_back(target);
            continue;
        }
        // Left as it was before this write: what an earlier set of the run
        // made of it stands.
        if (target.holds != Holds::Earlier && target.holds != Holds::Nothing)
            noted[*at] = target;
    }
    TerminationRequests::sayOfSets(words(noted));
}

void SetOutcomes::forget()
{
    const std::lock_guard<std::mutex> lock(notedMutex);
    if (noted.empty())
        return;
    noted.clear();
    notedIndex.clear();
    TerminationRequests::sayOfSets(QString());
}

bool SetOutcomes::partPutBack(const std::vector<Target>& set)
{
    bool kept = false;
    bool fresh = false;
    for (const Target& target : set) {
        if (target.holds == Holds::NewEarlierHidden || target.holds == Holds::EarlierHidden)
            return true;
        kept = kept || target.holds == Holds::Earlier || target.holds == Holds::Nothing;
        fresh = fresh || target.holds == Holds::New;
    }
    return kept && fresh;
}

QString SetOutcomes::words(const std::vector<Target>& targets)
{
    QStringList groups;
    for (const Group& group : kGroups) {
        std::vector<const Target*> members;
        for (const Target& target : targets) {
            if (target.holds == group.holds)
                members.push_back(&target);
        }
        if (members.empty())
            continue;
        groups << QString::fromLatin1(members.size() == 1 ? group.one : group.several) + QStringLiteral(": ")
                + listed(members);
    }
    return groups.join(QStringLiteral("; "));
}
