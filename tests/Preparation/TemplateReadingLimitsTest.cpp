// What reading a template may not do: follow addresses that the template
// names during the schema check, or build a tree of any depth.
#include "PrepGenCertifDA.h"
#include "TemplateFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

namespace {

// The checks run in the test's own process, not in a forked child: a child
// inherits the locks that the process's other threads (the network
// access's bearer thread, which polls on its own) hold at the fork, never
// released in the child, where a check may then wait forever. Instead, each
// address a check could follow answers at once and counts who came, so a
// check that followed one ends (and the test fails on the count) rather
// than blocking.

// A thread that waits for the next visitor (`wait` returns its descriptor,
// or -1), closes it at once and counts it, until it is stopped: `release`
// then ends or satisfies the wait that is under way.
class Doorkeeper {
public:
    void start(std::function<int()> wait)
    {
        thread_ = std::thread([this, wait] {
            for (;;) {
                const int visitor = wait();
                if (visitor >= 0)
                    close(visitor);
                if (stopping_)
                    break;
                if (visitor >= 0)
                    ++visits_;
                else if (errno != EINTR)
                    break;
            }
        });
    }
    void stop(const std::function<void()>& release)
    {
        if (!thread_.joinable())
            return;
        stopping_ = true;
        release();
        thread_.join();
    }
    int visits() const { return visits_; }

private:
    std::atomic<bool> stopping_{false};
    std::atomic<int> visits_{0};
    std::thread thread_;
};

// A loopback listener that closes every connection at once and counts them.
class ClosingListener {
public:
    ClosingListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        keeper_.start([this] { return accept(fd_, nullptr, nullptr); });
    }
    ~ClosingListener()
    {
        keeper_.stop([this] { shutdown(fd_, SHUT_RDWR); }); // wakes the waiting accept
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return keeper_.visits(); }

private:
    int fd_ = -1;
    int port_ = 0;
    Doorkeeper keeper_;
};

// A FIFO whose writing end is opened again and again and closed at once:
// every reader that opens it meets the end of the file instead of waiting
// for data, and is counted.
class ClosingFifo {
public:
    explicit ClosingFifo(const QString& path) : path_(QFile::encodeName(path))
    {
        if (mkfifo(path_.constData(), 0600) != 0)
            return;
        made_ = true;
        keeper_.start([this] { return open(path_.constData(), O_WRONLY); }); // waits for a reader
    }
    ~ClosingFifo()
    {
        // A reader of the test's own lets the waiting open return; it stays
        // open until the thread has ended.
        int reader = -1;
        keeper_.stop([this, &reader] { reader = open(path_.constData(), O_RDONLY | O_NONBLOCK); });
        if (reader >= 0)
            close(reader);
    }
    bool made() const { return made_; }
    int opens() const { return keeper_.visits(); }

private:
    QByteArray path_;
    bool made_ = false;
    Doorkeeper keeper_;
};

QByteArray withSchemaHint(const QByteArray& body, const QString& address)
{
    QByteArray text = QByteArray(kDeclarationLine) + body;
    const QByteArray hint = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\""
        + address.toUtf8() + "\" xsi:schemaLocation=\"urn:x " + address.toUtf8() + "\"";
    text.insert(text.indexOf("<Root") + 5, hint);
    return text;
}

class TemplateReadingLimits : public TemplateTest {};

TEST_F(TemplateReadingLimits, SchemaCheckFollowsNoAddressOfTheTemplate)
{
    ClosingListener listener;
    ASSERT_GT(listener.port(), 0);
    const QString fifoPath = dir.filePath(QStringLiteral("schema.fifo"));
    ClosingFifo fifo(fifoPath);
    ASSERT_TRUE(fifo.made());
    // The schema location hints are lists split at blanks, and the scratch
    // folder's path may hold one: the file URL is percent-encoded and the
    // plain name is relative to the templates, which lie beside the FIFO.
    const QString addresses[] = {QStringLiteral("http://127.0.0.1:%1/x.xsd").arg(listener.port()),
                                 QString::fromLatin1(QUrl::fromLocalFile(fifoPath).toEncoded()),
                                 QFileInfo(fifoPath).fileName()};

    const QByteArray ulk = "<Root><Obdata><Data><Name>A</Name></Data></Obdata></Root>\n";
    const QByteArray mcuboot = "<Root><McubootFormat><GlobalParam/><Output><Name>O</Name></Output></McubootFormat></Root>\n";
    const QByteArray certificate = "<Root><issuer_key><Key>k.pem</Key></issuer_key></Root>\n";
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        const QString ulkPath = write(withSchemaHint(ulk, address), QStringLiteral("ulk.xml"));
        const QString mcubootPath = write(withSchemaHint(mcuboot, address), QStringLiteral("mcuboot.xml"));
        const QString certificatePath = write(withSchemaHint(certificate, address), QStringLiteral("cert.xml"));
        // The templates are valid against the program's own schemas.
        EXPECT_TRUE(Ulkey().xmlValid(ulkPath, ulkSchema()));
        EXPECT_TRUE(Ulkey().xmlValid(mcubootPath, mcubootSchema()));
        EXPECT_TRUE(PrepGenCertifDA().xmlValid(certificatePath));
        EXPECT_EQ(listener.connections(), 0);
        EXPECT_EQ(fifo.opens(), 0);
    }
}

// A template, linked template or schema that is a FIFO (or a folder, or a
// device) is refused at once, never read: a FIFO would keep the read
// waiting for a writer for good. The checks run in the test's own process
// (see above why not in a child); the FIFO's writing end opens and closes
// again and again, so a check that read it would meet the end of the file
// instead of blocking, and fail on the message it then gives.
TEST_F(TemplateReadingLimits, TemplatesAndSchemasThatAreNoRegularFilesAreRefusedAtOnce)
{
    const QString fifo = dir.filePath(QStringLiteral("template.xml"));
    ClosingFifo fifoWriter(fifo);
    ASSERT_TRUE(fifoWriter.made());
    const QString folder = dir.filePath(QStringLiteral("folder.xml"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString sound = write(QByteArray(kDeclarationLine)
                                    + "<Root><McubootFormat><GlobalParam/><Output><Name>O</Name></Output>"
                                      "</McubootFormat></Root>\n",
                                QStringLiteral("sound.xml"));

    for (const QString& odd : {fifo, folder, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(odd.toStdString());
        const std::wstring notRead =
            L"The template file " + odd.toStdWString() + L" is not a regular file; it is not read";
        const struct {
            const char* entry;
            std::function<bool()> check;
            std::wstring message; // empty: refused without a word of its own
        } entries[] = {
            {"ULK template", [&] { return Ulkey().xmlValid(odd, ulkSchema()); }, notRead},
            {"MCUboot template", [&] { return Ulkey().xmlValid(odd, mcubootSchema()); }, notRead},
            {"certificate template", [&] { return PrepGenCertifDA().xmlValid(odd); }, notRead},
            {"template parse", [&] { return Ulkey().parseTemplateXML(odd); }, {}},
            {"certificate parse", [&] { return PrepGenCertifDA().parseTemplateXML(odd); }, {}},
            {"linked template", [&] { return Ulkey().openXMLLink(odd); }, {}},
            {"schema", [&] { return Ulkey().xmlValid(sound, odd); },
             L"The XML Template file \"" + odd.toStdWString()
                 + L"\" is missing! Please check your Quillon installation folder."},
        };
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.entry);
            captured.clear();
            EXPECT_FALSE(entry.check());
            if (entry.message.empty())
                EXPECT_TRUE(captured.reports().empty());
            else
                EXPECT_EQ(captured.reports(), std::vector<CapturedMessage>{errorMessage(entry.message)});
        }
    }
    // The same template as a regular file passes.
    captured.clear();
    EXPECT_TRUE(Ulkey().xmlValid(sound, mcubootSchema()));
    EXPECT_TRUE(captured.reports().empty());
}

// Root and its first element stand above `depth` nested elements.
QByteArray nested(const char* first, int depth)
{
    return QByteArray(kDeclarationLine) + "<Root><" + first + ">" + QByteArray("<a>").repeated(depth)
        + QByteArray("</a>").repeated(depth) + "</" + first + "></Root>\n";
}

TEST_F(TemplateReadingLimits, DeepNestingIsRefusedBeforeATreeIsBuilt)
{
    const QString deep = write(nested("McubootFormat", 100000), QStringLiteral("deep.xml"));
    const std::vector<CapturedMessage> refusal{
        errorMessage(L"XML document " + deep.toStdWString() + L" nests elements deeper than 256 levels")};

    Ulkey key;
    EXPECT_FALSE(key.xmlValid(deep, mcubootSchema()));
    EXPECT_EQ(captured.reports(), refusal);
    captured.clear();
    EXPECT_FALSE(key.parseTemplateXML(deep));
    EXPECT_FALSE(key.document);
    EXPECT_EQ(captured.reports(), refusal);
    captured.clear();
    EXPECT_FALSE(key.openXMLLink(deep));
    EXPECT_EQ(captured.reports(), refusal);
    captured.clear();
    PrepGenCertifDA certificate;
    EXPECT_FALSE(certificate.xmlValid(deep));
    EXPECT_EQ(captured.reports(), refusal);
    captured.clear();
    EXPECT_FALSE(certificate.parseTemplateXML(deep));
    EXPECT_EQ(captured.reports(), refusal);

    // The bound itself: 256 levels with Root and its first element.
    captured.clear();
    EXPECT_TRUE(key.parseTemplateXML(write(nested("McubootFormat", 254), QStringLiteral("bound.xml"))));
    EXPECT_FALSE(key.parseTemplateXML(write(nested("McubootFormat", 255), QStringLiteral("over.xml"))));
    EXPECT_EQ(captured.reports().size(), 1u);
}

// Root and its first element, which carries `count` attributes.
QByteArray withAttributes(const char* first, int count)
{
    QByteArray attributes;
    for (int i = 0; i < count; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    return QByteArray(kDeclarationLine) + "<Root><" + first + attributes + "/></Root>\n";
}

// The XML readers compare each attribute of a tag with every earlier one: an
// element with tens of thousands of attributes would keep them busy for
// seconds or minutes. It is refused by a count in one pass before any
// reader meets it, wherever a document is read.
TEST_F(TemplateReadingLimits, ElementWithTooManyAttributesIsRefusedBeforeItIsRead)
{
    for (const int count : {257, 20000, 80000}) {
        SCOPED_TRACE(count);
        const QString many = write(withAttributes("McubootFormat", count), QStringLiteral("many.xml"));
        const std::vector<CapturedMessage> refusal{
            errorMessage(L"XML document " + many.toStdWString() + L" has an element with more than 256 attributes")};
        const struct {
            const char* entry;
            std::function<bool()> check;
        } entries[] = {
            {"MCUboot template", [&] { return Ulkey().xmlValid(many, mcubootSchema()); }},
            {"template parse", [&] { return Ulkey().parseTemplateXML(many); }},
            {"linked template", [&] { return Ulkey().openXMLLink(many); }},
            {"certificate template", [&] { return PrepGenCertifDA().xmlValid(many); }},
            {"certificate parse", [&] { return PrepGenCertifDA().parseTemplateXML(many); }},
        };
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.entry);
            captured.clear();
            EXPECT_FALSE(entry.check());
            EXPECT_EQ(captured.reports(), refusal);
        }
    }

    // The bound itself: 256 attributes are read.
    captured.clear();
    Ulkey key;
    EXPECT_TRUE(key.parseTemplateXML(write(withAttributes("McubootFormat", 256), QStringLiteral("bound.xml"))));
    EXPECT_TRUE(captured.reports().empty());
}

// Only attributes count: an equals sign in a value, a comment, a character
// data section, a processing instruction or a document type declaration is
// none, and a template with the attributes real ones carry is read.
TEST_F(TemplateReadingLimits, EqualsSignsOutsideTagsAreNoAttributes)
{
    const QByteArray signs = QByteArray("x=").repeated(300);
    const QByteArray sound = QByteArray(kDeclarationLine) + "<!DOCTYPE Root [ <!ENTITY e \"" + signs
        + "\"> <!-- \" ' > " + signs + " --> ]>\n"
          "<Root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"x.xsd\">"
          "<!-- " + signs + " --><?pi " + signs + "?>"
          "<McubootFormat note='" + signs + "' other=\"" + signs + "\"><GlobalParam><Command><![CDATA[" + signs
        + "<a b=c>]]></Command></GlobalParam><Output><Name>O</Name></Output></McubootFormat></Root>\n";
    Ulkey key;
    EXPECT_TRUE(key.parseTemplateXML(write(sound, QStringLiteral("sound.xml"))));
    EXPECT_TRUE(captured.reports().empty());
    EXPECT_EQ(key.globalCommand, QString::fromLatin1(signs + "<a b=c>"));
    EXPECT_TRUE(Ulkey().xmlValid(sampleTemplate("mcuboot-template.xml"), mcubootSchema()));
    EXPECT_TRUE(captured.reports().empty());
}

} // namespace
