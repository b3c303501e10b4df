// What reading a template may not do: follow addresses that the template
// names during the schema check, or build a tree of any depth.
#include "PrepGenCertifDA.h"
#include "TemplateFixture.h"

#include <QDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace {

// Runs `check` in a child process; its result, or nothing when the child
// has not ended within `seconds` (it is then killed), so that a check that
// blocks fails the test instead of hanging it. The bound is far above a
// check's time (about a second under the sanitizers) because the suites run
// side by side on a loaded machine, where 30 s was once overrun.
constexpr int kChildSeconds = 120;

std::optional<bool> inChild(const std::function<bool()>& check, int seconds)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(check() ? 0 : 1);
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? std::optional<bool>(WEXITSTATUS(status) == 0) : std::nullopt;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// A loopback listener that answers nothing; it tells whether anybody
// connected.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    bool connected() const
    {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0)
            return false;
        close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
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
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    const QString fifo = dir.filePath(QStringLiteral("schema.fifo"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString addresses[] = {QStringLiteral("http://127.0.0.1:%1/x.xsd").arg(listener.port()),
                                 QUrl::fromLocalFile(fifo).toString(), fifo};

    const QByteArray ulk = "<Root><Obdata><Data><Name>A</Name></Data></Obdata></Root>\n";
    const QByteArray mcuboot = "<Root><McubootFormat><GlobalParam/><Output><Name>O</Name></Output></McubootFormat></Root>\n";
    const QByteArray certificate = "<Root><issuer_key><Key>k.pem</Key></issuer_key></Root>\n";
    for (const QString& address : addresses) {
        const QString ulkPath = write(withSchemaHint(ulk, address), QStringLiteral("ulk.xml"));
        const QString mcubootPath = write(withSchemaHint(mcuboot, address), QStringLiteral("mcuboot.xml"));
        const QString certificatePath = write(withSchemaHint(certificate, address), QStringLiteral("cert.xml"));
        // The templates are valid against the program's own schemas.
        EXPECT_EQ(inChild([&] { return Ulkey().xmlValid(ulkPath, ulkSchema()); }, kChildSeconds), true) << address.toStdString();
        EXPECT_EQ(inChild([&] { return Ulkey().xmlValid(mcubootPath, mcubootSchema()); }, kChildSeconds), true)
            << address.toStdString();
        EXPECT_EQ(inChild([&] { return PrepGenCertifDA().xmlValid(certificatePath); }, kChildSeconds), true)
            << address.toStdString();
        EXPECT_FALSE(listener.connected()) << address.toStdString();
    }
}

// A template, linked template or schema that is a FIFO (or a folder, or a
// device) is refused at once, never read: a FIFO would keep the read
// waiting for a writer for good. Each entry is run in a child process, so
// that one that blocks fails instead of hanging the suite.
TEST_F(TemplateReadingLimits, TemplatesAndSchemasThatAreNoRegularFilesAreRefusedAtOnce)
{
    const QString fifo = dir.filePath(QStringLiteral("template.xml"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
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
            EXPECT_EQ(inChild(entry.check, kChildSeconds), false);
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

} // namespace
